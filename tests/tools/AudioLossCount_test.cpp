// The live ingest's accounting of lost G.722 frames: frame times come from
// the 8000 Hz RTP clock that carries G.722's 16 kHz audio, the cutter keeps
// the frame grid across a loss, and the frame ids skipped before the next
// frame fill exactly the sound that was lost.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "live/AudioFrameCutter.h"
#include "live/AudioLossCount.h"

namespace {

constexpr u32 kRtpClockHz = 8000;                // G.722's RTP clock (RFC 3551)
constexpr u32 kFrameBytes = 288, kFrameMs = 36;  // the recorder's G.722 frame (64 kbit/s)

struct Recorded {
  double ms;
  u32 id;
};

TEST(AudioLossCount, LostG722FramesAreFilledExactly) {
  struct Case {
    const char* what;
    u32 packetTicks;  // RTP ticks (and bytes) per packet
    int firstLost, lostPackets;
    u32 lostFrames;   // recorded frames that go with them
  } const kCases[] = {
      {"a frame per packet, 1 lost", 288, 9, 1, 1},
      {"a frame per packet, 2 lost", 288, 9, 2, 2},
      {"a frame per packet, 10 lost", 288, 9, 10, 10},
      // 20 ms packets (ffmpeg's): the frame a loss cuts short goes too.
      // Packet 17 carries 340-360 ms: frame 9 (324-360) goes.
      {"20 ms packets, 1 frame lost", 160, 17, 1, 1},
      {"20 ms packets, 2 frames lost", 160, 17, 2, 2},  // 340-380 ms: frames 9 and 10
      {"20 ms packets, 10 frames lost", 160, 17, 17, 10},  // 340-680 ms: frames 9-18
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioFrameCutter cutter(kFrameBytes, kFrameMs, -1);
    AudioLossCount loss;
    std::vector<Recorded> frames;
    u32 id = 0, lostTotal = 0;
    const u32 rtp0 = 0xFFFFF000u;  // the RTP time stamp wraps on the way
    const double t0 = 500.25;      // session time of the first packet
    for (int i = 0; i < 60; ++i) {
      if (i >= c.firstLost && i < c.firstLost + c.lostPackets) continue;
      const u32 rtp = rtp0 + static_cast<u32>(i) * c.packetTicks;
      // rtpbin's running time: RTP ticks at the clock rate the SDP gives.
      const double ms = t0 + static_cast<u32>(rtp - rtp0) * 1000.0 / kRtpClockHz;
      std::vector<u8> packet(c.packetTicks, static_cast<u8>(i));
      cutter.Push(ms, packet.data(), packet.size(), [&](double t, const u8*, size_t n) {
        ASSERT_EQ(kFrameBytes, n);
        const u32 lost = loss.Frame(t, kFrameMs);
        lostTotal += lost;
        id += 1 + lost;
        frames.push_back(Recorded{t, id});
      });
    }
    ASSERT_GT(frames.size(), 20u);
    EXPECT_EQ(c.lostFrames, lostTotal);
    // Between any two frames, the ids skipped cover the time between them exactly.
    for (size_t k = 1; k < frames.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "frame at " << frames[k].ms - t0 << " ms");
      EXPECT_NEAR(frames[k].ms - frames[k - 1].ms, (frames[k].id - frames[k - 1].id) * 36.0, 1e-6);
    }
  }
}

TEST(AudioLossCount, JitterIsNoLossAndARestartCountsNothing) {
  AudioLossCount loss;
  EXPECT_EQ(0u, loss.Frame(100, 20));
  EXPECT_EQ(0u, loss.Frame(129, 20));  // 9 ms late: jitter
  EXPECT_EQ(1u, loss.Frame(169, 20));  // one 20 ms frame missing
  loss.Restart();
  EXPECT_EQ(0u, loss.Frame(5000, 20));
}

}  // namespace
