// The receiver's gate in front of rtpbin: two sources per port at a time (the
// one recorded and a newcomer), a quiet one giving its place up, and only
// named SSRCs when the SDP names them.
#include <gtest/gtest.h>

#include <vector>

#include "live/SsrcGate.h"

namespace {

TEST(SsrcGate, TwoSourcesAtATimeAndAQuietOneGivesItsPlaceUp) {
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
      // A restarted sender is seen from its first packet; the receiver
      // decides which of the two it records.
      {"a second source at once", {}, {{1, 0, true}, {2, 10, true}, {1, 20, true}, {2, 30, true}}},
      {"no third while two are live", {}, {{1, 0, true}, {2, 10, true}, {3, 20, false}, {3, 999, false}}},
      {"a quiet source gives its place up", {}, {{1, 0, true}, {2, 10, true}, {1, 1005, true}, {3, 1010, true},
                                                 {2, 1020, false}}},
      {"a flood of SSRCs", {}, {{1, 0, true}, {7, 1, true}, {8, 2, false}, {9, 3, false}, {1, 20, true},
                                {10, 500, false}, {1, 990, true}, {11, 1001, true}, {12, 1002, false}}},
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
