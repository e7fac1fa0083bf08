// The listen command's cutting of sample-codec byte streams into the
// recorder's frames: every frame at the time of its first byte, on the
// stream's frame grid, across losses and pauses.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "live/AudioFrameCutter.h"

namespace {

constexpr double kBytesPerMs = 8;  // G.711 and G.722 alike

// The byte a sender puts at RTP time `ms`: its place in the stream.
u8 ByteAt(double ms) { return static_cast<u8>(std::lround(ms * kBytesPerMs) % 251); }

struct Frame {
  double ms;
  std::vector<u8> data;
};

TEST(AudioFrameCutter, FramesKeepTheirTimeAndGridAcrossLossesAndPauses) {
  struct Case {
    const char* what;
    u32 frameBytes, frameMs;
    int silence;
    std::vector<int> lost;       // packets (20 ms, 160 bytes) that never arrive
    int pauseAfter;              // packets after this one come 700 ms later; -1: none
    std::vector<double> starts;  // the frames' times expected, in ms from the first packet
  } const kCases[] = {
      {"G.722, no loss", 288, 36, -1, {}, -1, {}},
      // Packet 7 carries 140-160 ms: frames 3 (108-144) and 4 (144-180) go;
      // frame 5 starts on the grid, 20 ms into packet 8.
      {"G.722, one packet lost", 288, 36, -1, {7}, -1, {0, 36, 72, 180, 216, 252}},
      {"G.722, two packets lost", 288, 36, -1, {7, 8}, -1, {0, 36, 72, 180, 216, 252}},
      {"G.711, one packet lost: silence fills it", 240, 30, 0xFF, {7}, -1, {0, 30, 60, 90, 120, 150, 180, 210, 240}},
      // A pause is no loss: the grid starts again at the first packet after it.
      {"G.722, a pause", 288, 36, -1, {}, 9, {0, 36, 72, 108, 144, 900, 936, 972, 1008}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioFrameCutter cutter(c.frameBytes, c.frameMs, c.silence);
    std::vector<Frame> frames;
    const double t0 = 1000.25;  // session time of the first packet
    for (int i = 0; i < 14; ++i) {
      const double ms = t0 + 20.0 * i + (c.pauseAfter >= 0 && i > c.pauseAfter ? 700 : 0);
      std::vector<u8> packet(160);
      for (size_t b = 0; b < packet.size(); ++b) packet[b] = ByteAt(ms + b / kBytesPerMs);
      bool lost = false;
      for (int l : c.lost) lost = lost || l == i;
      if (lost) continue;
      cutter.Push(ms, packet.data(), packet.size(), [&](double t, const u8* d, size_t n) {
        frames.push_back(Frame{t, std::vector<u8>(d, d + n)});
      });
    }
    ASSERT_FALSE(frames.empty());
    for (size_t k = 0; k < frames.size(); ++k) {
      const Frame& f = frames[k];
      SCOPED_TRACE(testing::Message() << "frame at " << f.ms - t0 << " ms");
      ASSERT_EQ(c.frameBytes, f.data.size());
      if (!c.starts.empty() && k < c.starts.size()) {
        EXPECT_NEAR(c.starts[k], f.ms - t0, 1e-6);
      } else if (c.pauseAfter < 0) {
        const double onGrid = std::fmod(f.ms - t0, c.frameMs);
        EXPECT_NEAR(0, std::min(onGrid, c.frameMs - onGrid), 1e-6);
      }
      // Each byte is the sender's byte of its time, or silence where a packet was lost.
      size_t wrong = 0;
      for (size_t b = 0; b < f.data.size(); ++b) {
        const double at = f.ms + b / kBytesPerMs;
        const int packet = static_cast<int>(std::floor((at - t0) / 20));
        bool inLoss = false;
        for (int l : c.lost) inLoss = inLoss || l == packet;
        const u8 want = inLoss ? static_cast<u8>(c.silence) : ByteAt(at);
        if (f.data[b] != want) ++wrong;
      }
      EXPECT_EQ(0u, wrong);
    }
    // Nothing after a frame that could have been completed is held back
    // beyond one frame's bytes.
    const double end = t0 + 20.0 * 14 + (c.pauseAfter >= 0 ? 700 : 0);
    EXPECT_GT(frames.back().ms + c.frameMs, end - c.frameMs - 1e-6);
  }
}

}  // namespace
