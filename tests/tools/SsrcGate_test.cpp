// The receiver's gate in front of rtpbin: one source per port at a time, a
// restarted sender taking over after a pause, and only named SSRCs when the
// SDP names them.
#include <gtest/gtest.h>

#include <vector>

#include "SsrcGate.h"

namespace {

TEST(SsrcGate, OneSourceAtATimeAndATakeOverOnlyAfterAPause) {
  struct Packet {
    u32 ssrc;
    u64 ms;
    bool passes;
  };
  struct Case {
    const char* what;
    std::vector<u32> named;
    std::vector<Packet> packets;
  } const kCases[] = {
      {"the first source is taken", {}, {{1, 0, true}, {1, 20, true}}},
      {"a stray SSRC while the source is live", {}, {{1, 0, true}, {2, 10, false}, {1, 20, true}, {2, 999, false}}},
      {"a restarted sender after a pause", {}, {{1, 0, true}, {2, 1000, true}, {1, 1010, false}, {2, 1020, true}}},
      {"a flood of SSRCs", {}, {{1, 0, true}, {7, 1, false}, {8, 2, false}, {9, 3, false}, {1, 20, true}}},
      {"only named SSRCs", {5, 6}, {{1, 0, false}, {5, 10, true}, {1, 2000, false}, {6, 2000, true}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SsrcGate gate(c.named);
    u64 refused = 0;
    for (const Packet& p : c.packets) {
      SCOPED_TRACE(testing::Message() << "SSRC " << p.ssrc << " at " << p.ms << " ms");
      EXPECT_EQ(p.passes, gate.Admit(p.ssrc, p.ms));
      refused += p.passes ? 0 : 1;
    }
    EXPECT_EQ(refused, gate.Refused());
  }
}

}  // namespace
