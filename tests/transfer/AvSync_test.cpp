// Lip sync through a whole transfer. Four participants each show a full
// white picture and play a 100 ms tone burst at the same capture time, every
// few seconds, each at its own moment; the meeting has a late joiner, a
// pause, a video loss, audio losses shorter and longer than what the decoder
// fills, a change of audio source, four audio frame durations and three
// frame rates, and is recorded once in time order and once as received
// (per-stream network delay, time stamps out of order). The MP4 is decoded
// by ffmpeg and every burst must sound within 40 ms of its picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/AudioPathTestUtil.h"
#include "base/Platform.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_console.h"
#include "support/AvOnsets.h"
#include "transfer/TransferTestMedia.h"

namespace {

using namespace transtest;
namespace fs = std::filesystem;

constexpr u32 kEndMs = 64000;                        // the meeting, session time
constexpr u32 kPauseFromMs = 44100, kPauseToMs = 50100;  // the recording paused
constexpr u32 kPeriodMs = 4000;                      // a participant's events come this often
constexpr u32 kFlashMs = 200, kBurstMs = 100;
constexpr double kToneAmp = 0.8;
constexpr double kMaxOffsetS = 0.040;

struct Participant {
  u32 joinMs;
  u32 eventOffsetMs;  // session time of the first event
  u32 fps;
  audpath::Codec codec;
  const char* name;
  u32 audioLossFromMs, audioLossToMs;
  u32 videoLossFromMs, videoLossToMs;
  u32 ssrcChangeMs;
  u32 audioDelayMs, videoDelayMs;  // network delay when recorded as received
};

// Session times of the events sit on a 200 ms grid every frame rate shares.
// Video delays keep the participants' first pictures in window order: a
// layout only has the windows of the pictures seen so far.
using audpath::Codec;
const Participant kPeople[] = {
    {0, 600, 15, Codec::kPcma8k, "g711", 0, 0, 0, 0, 0, 40, 0},
    {0, 1600, 25, Codec::kOpus48k, "opus", 18000, 18300, 0, 0, 0, 0, 70},
    {0, 2600, 30, Codec::kAac32k, "aac", 0, 0, 30000, 32000, 38300, 120, 140},
    {12000, 3600, 30, Codec::kG722_16k, "g722", 27300, 27420, 0, 0, 0, 80, 30},
};

std::vector<u32> EventsOf(const Participant& p) {
  std::vector<u32> ev;
  for (u32 t = p.eventOffsetMs; t + kFlashMs < kEndMs; t += kPeriodMs) {
    if (t >= p.joinMs) ev.push_back(t);
  }
  return ev;
}

std::string Cached(const std::string& name) { return MediaCacheDir() + "/avsync_" + name; }

// The participant's picture: dark grey, full white for kFlashMs at each event.
std::vector<EsFrame> FlashVideo(const Participant& p) {
  const double dur = (kEndMs - p.joinMs) / 1000.0;
  std::string enable;
  for (u32 t : EventsOf(p)) {
    char b[96];
    snprintf(b, sizeof(b), "%sbetween(t,%.4f,%.4f)", enable.empty() ? "" : "+", (t - p.joinMs) / 1000.0 - 0.001,
             (t - p.joinMs + kFlashMs) / 1000.0 - 0.002);
    enable += b;
  }
  const std::string path = Cached("v" + std::to_string(p.fps) + "_" + std::to_string(p.joinMs) + ".h264");
  return FlashH264(path, "320x240", std::to_string(p.fps), dur, enable, p.fps);
}

// The participant's sound: silence with a tone burst at each event.
std::vector<EsFrame> BurstAudio(const Participant& p, const audpath::ScratchDir& dir, u32* frameMs, u32* pt,
                                u32* mode) {
  std::vector<u32> times;
  for (u32 t : EventsOf(p)) times.push_back(t - p.joinMs);
  const audpath::Stream st =
      audpath::MakeStreamFromPcm(dir, p.codec, audpath::BurstPcm(p.codec, kEndMs - p.joinMs + 500, times, kBurstMs, kToneAmp));
  *frameMs = st.frameMs, *pt = st.payloadType, *mode = st.audioMode;
  return EsFramesOf(st.frames);
}

MeetingPlan Meeting(bool arrival, std::vector<std::vector<EsFrame>>* media) {
  MeetingPlan plan;
  plan.pauseFromMs = kPauseFromMs;
  plan.pauseToMs = kPauseToMs;
  plan.arrivalOrder = arrival;
  media->clear();
  audpath::ScratchDir dir;
  u32 frameMs[4], pt[4], mode[4];
  for (size_t i = 0; i < std::size(kPeople); ++i) {
    media->push_back(FlashVideo(kPeople[i]));
    media->push_back(BurstAudio(kPeople[i], dir, &frameMs[i], &pt[i], &mode[i]));
  }
  for (size_t i = 0; i < std::size(kPeople); ++i) {
    const Participant& p = kPeople[i];
    // One participant's stream: its frames, port, join, loss and network delay.
    auto stream = [&](bool video, u32 ssrc, u32 lossFrom, u32 lossTo, u32 delay) {
      StreamPlan sp;
      sp.video = video;
      sp.frames = &(*media)[2 * i + (video ? 0 : 1)];
      sp.port = static_cast<u32>(i);
      sp.joinMs = p.joinMs;
      sp.leaveMs = kEndMs;
      sp.ssrc = ssrc + static_cast<u32>(i);
      sp.lossFromMs = lossFrom;
      sp.lossToMs = lossTo;
      if (arrival) sp.delayMs = delay, sp.jitterMs = 60;
      return sp;
    };
    StreamPlan v = stream(true, 0x5000, p.videoLossFromMs, p.videoLossToMs, p.videoDelayMs);
    v.es = EsParams{"h264", 320, 240, 0};
    v.fps = p.fps;
    v.pt = 106;
    v.window = static_cast<u32>(i);
    StreamPlan a = stream(false, 0x6000, p.audioLossFromMs, p.audioLossToMs, p.audioDelayMs);
    a.frameMs = frameMs[i];
    a.pt = pt[i];
    a.audioMode = mode[i];
    a.ssrcChangeMs = p.ssrcChangeMs;
    plan.streams.push_back(v);
    plan.streams.push_back(a);
  }
  return plan;
}

// Session time -> output time: what the recording skipped at the pause (from
// the end of the last frame before it to the first frame after) is left out.
double OutS(const RecordedTimes& rt, u32 ms) {
  const u32 skipped = rt.resumeMs - rt.pauseCloseMs;
  return ((ms >= rt.resumeMs ? ms - skipped : ms) - rt.firstMs) / 1000.0;
}

// An event whose sound is rightly missing or cut: inside the pause, a loss,
// or the first 50 frames (with a margin) after its source started.
bool Excluded(const Participant& p, u32 t) {
  auto near = [t](u32 from, u32 to) { return to != 0 && t + kFlashMs + 100 >= from && t < to + 100; };
  const u32 muteMs = 50 * 36 + 200;  // 50 frames of the longest duration
  // After the pause and a video loss, pictures wait for the next key frame (1 s).
  return near(kPauseFromMs, kPauseToMs + 1000) || near(p.audioLossFromMs, p.audioLossToMs) ||
         near(p.videoLossFromMs, p.videoLossToMs) || (t < p.joinMs + muteMs) ||
         (p.ssrcChangeMs != 0 && t >= p.ssrcChangeMs && t < p.ssrcChangeMs + muteMs);
}

class AvSyncTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    static bool started = (initgloble(), true);
    (void)started;
  }
};

TEST_P(AvSyncTest, EverySoundIsWithin40msOfItsPictureAndThePauseIsLeftOut) {
  const bool arrival = GetParam();
  TestDir dir;
  std::vector<std::vector<EsFrame>> media;
  RecordedTimes rt;
  const std::string tmp = RecordMeeting(Meeting(arrival, &media), dir.File(arrival ? "received" : "ordered"), &rt);
  ASSERT_LT(rt.pauseCloseMs, rt.resumeMs);

  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  const std::string mp4 = TransferThroughFacade(facade, tmp, dir.File("out") + "/");
  ASSERT_EQ(Outcome().errorId, 0u);

  const std::vector<avonsets::Picture> pics = avonsets::DecodePictures(mp4);
  const std::vector<s16> pcm = avonsets::DecodeSound(mp4, 32000);
  ASSERT_GT(pics.size(), 100u);

  // Length: the session less the pause, within one output frame.
  const double want = OutS(rt, rt.endMs);
  const double videoLen = pics.back().t + 1.0 / 15;
  const double audioLen = pcm.size() / 32000.0;
  printf("[avsync] %s: span less pause %.3f s, video %.3f s, audio %.3f s\n", arrival ? "received" : "ordered ", want,
         videoLen, audioLen);
  EXPECT_NEAR(want, videoLen, 1.0 / 15 + 1e-6);
  EXPECT_NEAR(want, audioLen, 1.0 / 15 + 1e-6);

  int measured = 0;
  double worst = 0;
  for (const Participant& p : kPeople) {
    for (u32 t : EventsOf(p)) {
      if (Excluded(p, t)) continue;
      SCOPED_TRACE(testing::Message() << p.name << " " << p.fps << " fps, event at " << t << " ms");
      const double at = OutS(rt, t);
      const double v = avonsets::PictureOnset(pics, at - 0.4, at + 0.4, 12.0);
      const double a = avonsets::SoundOnset(pcm, 32000, at - 0.4, at + 0.4, 0.1);
      if (std::isnan(v)) {
        for (const avonsets::Picture& pic : pics) {
          if (pic.t >= at - 0.4 && pic.t < at + 0.4) printf("  picture %.3f s luma %.1f\n", pic.t, pic.luma);
        }
      }
      ASSERT_FALSE(std::isnan(v)) << "no picture onset";
      ASSERT_FALSE(std::isnan(a)) << "no sound onset";
      EXPECT_LE(std::fabs(a - v), kMaxOffsetS) << "sound " << a << " s, picture " << v << " s";
      worst = std::max(worst, std::fabs(a - v));
      printf("[avsync] %s %-4s %2u fps event %5u ms: sound - picture = %+6.1f ms (picture %+6.1f ms from the event)\n",
             arrival ? "received" : "ordered ", p.name, p.fps, t, (a - v) * 1000, (v - at) * 1000);
      ++measured;
    }
  }
  printf("[avsync] %s: %d events, worst |sound - picture| = %.1f ms\n", arrival ? "received" : "ordered", measured,
         worst * 1000);
  EXPECT_GE(measured, 40);
}

INSTANTIATE_TEST_SUITE_P(Orders, AvSyncTest, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "AsReceived" : "InTimeOrder"; });

}  // namespace
