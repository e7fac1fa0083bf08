// Where everything recorded lands in the MP4. Each case is a small meeting
// made with the ffmpeg program: every participant shows a full white picture
// and plays a 100 ms tone burst at the same capture time at its events. The
// MP4 is decoded by ffmpeg; every picture must sit at its own time, every
// burst within 40 ms of its picture, the output must last the recording's
// span less its pauses, and a new source's first 50 audio frames are silent
// however the recording starts. Each case runs in time order and as received
// (network delay and jitter).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_console.h"
#include "support/AudioPathTestUtil.h"
#include "support/AvOnsets.h"
#include "transfer/TransferTestMedia.h"

namespace {

using namespace transtest;
using audpath::Codec;
namespace fs = std::filesystem;

constexpr u32 kBurstMs = 100, kFlashMs = 200;
constexpr double kFrameS = 1.0 / 15;
constexpr double kMaxOffsetS = 0.040;
// A new source's first frames are muted (50 frames); a burst this far into
// its audio lies inside that window for every frame duration used here.
constexpr u32 kMutedBurstMs = 500;
constexpr u32 kMuteFrames = 50;

struct Person {
  u32 videoFromMs;     // the camera starts (kNone: no video)
  u32 fps;             // camera frame rate, or 0 with pictureEveryMs
  u32 pictureEveryMs;  // a slide share or still camera: one (key) picture this often
  u32 audioFromMs;     // the microphone starts (kNone: no audio)
  Codec codec;
  u32 silentFromMs, silentToMs;  // no audio sent (everybody muted)
  u32 eventOffsetMs;   // added to the case's event times
};
constexpr u32 kNone = 0xFFFFFFFF;

struct Case {
  const char* name;
  u32 mode;  // 1 video and audio, 2 audio only
  u32 endMs;
  std::vector<Person> people;
  std::vector<u32> events;  // session ms
  u32 pauseFrom, pauseTo, pause2From, pause2To;
};

const Case kCases[] = {
    {"PauseOfWholeFrames", 1, 16000,
     {{0, 15, 0, 0, Codec::kOpus48k, 0, 0, 0}, {0, 30, 0, 0, Codec::kOpus48k, 0, 0, 1000}},
     {2000, 4000, 6000, 12000, 14000, 15800}, 7000, 11000, 0, 0},
    {"PauseOfPartOfAFrame", 1, 16000,
     {{0, 15, 0, 0, Codec::kOpus48k, 0, 0, 0}, {0, 25, 0, 0, Codec::kPcma8k, 0, 0, 1000}},
     {2000, 4000, 6000, 12000, 14000, 15800}, 7000, 10972, 0, 0},
    {"TwoPauses", 1, 20000,
     {{0, 15, 0, 0, Codec::kOpus48k, 0, 0, 0}, {0, 30, 0, 0, Codec::kG722_16k, 0, 0, 1000}},
     {2000, 4000, 8000, 10000, 16000, 18000, 19800}, 5000, 7000, 11000, 15000},
    {"PauseDuringALateJoin", 1, 16000,
     {{0, 15, 0, 0, Codec::kOpus48k, 0, 0, 0}, {6500, 30, 0, 6500, Codec::kPcma8k, 0, 0, 1000}},
     {2000, 4000, 10000, 12000, 14000, 15800}, 6000, 8000, 0, 0},
    // The 60 s slide at 60 s is also the recording's last picture.
    {"SlideStreamsOfOnePicturePer10sAnd60s", 1, 62500,
     {{0, 15, 0, 0, Codec::kOpus48k, 0, 0, 1500},
      {5000, 0, 10000, 0, Codec::kPcma8k, 0, 0, 5000},
      {0, 0, 60000, 0, Codec::kG722_16k, 0, 0, 0}},
     {20000, 60000}, 0, 0, 0, 0},
    {"AudioOnly", 2, 8000, {{kNone, 0, 0, 0, Codec::kPcma8k, 0, 0, 0}}, {3000, 5000, 7000}, 0, 0, 0, 0},
    {"AudioBeforeVideo", 1, 10000,
     {{3000, 15, 0, 0, Codec::kPcma8k, 0, 0, 0}},
     {4000, 6000, 8000, 9800}, 0, 0, 0, 0},
};

// Everybody silent for eleven minutes while a camera goes on (two small
// pictures a second): the sound after the silence stays over its pictures.
// Eleven minutes of 1080p output take minutes to encode: run on its own.
const Case kLongSilence = {"ElevenMinutesOfSilenceWhileVideoGoesOn", 1, 672000,
                           {{0, 0, 500, 0, Codec::kPcma8k, 5000, 665000, 0}},
                           {2000, 4000, 300000, 667000, 669000}, 0, 0, 0, 0};

std::string Cached(const std::string& name) { return MediaCacheDir() + "/timeline_" + name; }

// A sparse stream's events fall on its pictures.
std::vector<u32> EventsOf(const Case& c, const Person& p) {
  std::vector<u32> ev;
  for (u32 t : c.events) {
    t += p.eventOffsetMs;
    if (t + kFlashMs > c.endMs) continue;
    if (p.pictureEveryMs != 0 && (t < p.videoFromMs || (t - p.videoFromMs) % p.pictureEveryMs != 0)) continue;
    ev.push_back(t);
  }
  return ev;
}

u32 PictureStepMs(const Person& p) { return p.pictureEveryMs != 0 ? p.pictureEveryMs : 1000 / p.fps; }

// Dark grey pictures, full white at each event (one picture of a sparse stream).
std::vector<EsFrame> FlashVideo(const Case& c, const Person& p) {
  // One picture interval more: ffmpeg leaves out a last picture that would outlast -t.
  const double dur = (c.endMs - p.videoFromMs + PictureStepMs(p)) / 1000.0;
  const u32 flashMs = p.pictureEveryMs != 0 ? std::min(kFlashMs, p.pictureEveryMs) : kFlashMs;
  std::string enable;
  for (u32 t : EventsOf(c, p)) {
    if (t < p.videoFromMs) continue;
    char b[96];
    snprintf(b, sizeof(b), "%sbetween(t,%.4f,%.4f)", enable.empty() ? "" : "+", (t - p.videoFromMs) / 1000.0 - 0.001,
             (t - p.videoFromMs + flashMs) / 1000.0 - 0.002);
    enable += b;
  }
  const std::string rate = p.fps != 0 ? std::to_string(p.fps) : "1000/" + std::to_string(p.pictureEveryMs);
  const u32 keyint = p.fps != 0 ? p.fps : 1;
  const std::string path = Cached(std::string(c.name) + "_v" + std::to_string(PictureStepMs(p)) + "_" +
                                  std::to_string(p.eventOffsetMs) + "_" + std::to_string(flashMs) + "_" + std::to_string(c.endMs) + ".h264");
  return FlashH264(path, "160x128", rate, dur, enable, keyint);
}

// Silence with a burst at each event and one inside the muted start.
std::vector<EsFrame> BurstAudio(const Case& c, const Person& p, const audpath::ScratchDir& dir, u32* frameMs, u32* pt,
                                u32* mode) {
  std::vector<u32> times = {kMutedBurstMs};
  for (u32 t : EventsOf(c, p)) {
    if (t >= p.audioFromMs) times.push_back(t - p.audioFromMs);
  }
  const audpath::Stream st = audpath::MakeStreamFromPcm(
      dir, p.codec, audpath::BurstPcm(p.codec, c.endMs - p.audioFromMs + 500, times, kBurstMs, 0.8));
  *frameMs = st.frameMs, *pt = st.payloadType, *mode = st.audioMode;
  return EsFramesOf(st.frames);
}

MeetingPlan Meeting(const Case& c, bool arrival, std::vector<std::vector<EsFrame>>* media, std::vector<u32>* frameMs) {
  MeetingPlan plan;
  plan.mode = c.mode;
  plan.pauseFromMs = c.pauseFrom, plan.pauseToMs = c.pauseTo;
  plan.pause2FromMs = c.pause2From, plan.pause2ToMs = c.pause2To;
  plan.arrivalOrder = arrival;
  media->assign(2 * c.people.size(), {});
  frameMs->assign(c.people.size(), 0);
  audpath::ScratchDir dir;
  for (size_t i = 0; i < c.people.size(); ++i) {
    const Person& p = c.people[i];
    const u32 port = static_cast<u32>(i);
    if (p.videoFromMs != kNone) {
      (*media)[2 * i] = FlashVideo(c, p);
      StreamPlan v;
      v.video = true;
      v.frames = &(*media)[2 * i];
      v.es = EsParams{"h264", 160, 128, 0};
      v.fps = p.fps;
      v.pictureEveryMs = p.pictureEveryMs;
      v.pt = 106;
      // A layout holds the windows of the streams seen so far: windows go by joining order.
      u32 window = 0;
      for (size_t j = 0; j < c.people.size(); ++j) {
        const u32 from = c.people[j].videoFromMs;
        if (from != kNone && (from < p.videoFromMs || (from == p.videoFromMs && j < i))) ++window;
      }
      v.port = port, v.window = window;
      v.joinMs = p.videoFromMs, v.leaveMs = c.endMs;
      v.ssrc = 0x5000 + port;
      if (arrival) v.delayMs = 30 + 20 * port, v.jitterMs = 60;
      plan.streams.push_back(v);
    }
    if (p.audioFromMs != kNone) {
      u32 pt = 0, mode = 0;
      (*media)[2 * i + 1] = BurstAudio(c, p, dir, &(*frameMs)[i], &pt, &mode);
      StreamPlan a;
      a.frames = &(*media)[2 * i + 1];
      a.frameMs = (*frameMs)[i], a.pt = pt, a.audioMode = mode;
      a.port = port;
      a.joinMs = p.audioFromMs, a.leaveMs = c.endMs;
      a.ssrc = 0x6000 + port;
      a.lossFromMs = p.silentFromMs, a.lossToMs = p.silentToMs;
      if (arrival) a.delayMs = 40 + 10 * port, a.jitterMs = 60;
      plan.streams.push_back(a);
    }
  }
  return plan;
}

// Session ms -> output seconds: the recording's skipped spans are left out.
double OutS(const RecordedTimes& rt, u32 ms) {
  double out = static_cast<double>(ms) - rt.firstMs;
  if (rt.resumeMs != 0xFFFFFFFF && ms >= rt.resumeMs) out -= rt.resumeMs - rt.pauseCloseMs;
  if (rt.resume2Ms != 0xFFFFFFFF && ms >= rt.resume2Ms) out -= rt.resume2Ms - rt.pause2CloseMs;
  return out / 1000.0;
}

// An event whose picture or sound is rightly missing: inside a pause (or
// the key frame's wait after it), a silence, or the muted start.
bool Excluded(const Case& c, const Person& p, u32 frameMs, u32 t, bool* noSound) {
  auto near = [t](u32 from, u32 to) { return to != 0 && t + kFlashMs + 100 >= from && t < to + 1000; };
  *noSound = p.audioFromMs == kNone || (t >= p.silentFromMs && t < p.silentToMs) ||
             t < p.audioFromMs + kMuteFrames * frameMs + 200;
  return near(c.pauseFrom, c.pauseTo) || near(c.pause2From, c.pause2To) ||
         (p.videoFromMs != kNone && t < p.videoFromMs) ||
         (p.videoFromMs == kNone && *noSound);
}

// A case recorded into its own directory.
struct Recorded {
  TestDir dir;
  std::vector<std::vector<EsFrame>> media;
  std::vector<u32> frameMs;  // per person: audio frame duration
  RecordedTimes rt;
  std::string tmp;
  Recorded(const Case& c, bool arrival) {
    tmp = RecordMeeting(Meeting(c, arrival, &media, &frameMs), dir.File("rec"), &rt);
  }
};

void RunCase(const Case& c, bool arrival) {
  const Recorded r(c, arrival);
  const std::vector<u32>& frameMs = r.frameMs;
  const RecordedTimes& rt = r.rt;
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  const std::string mp4 = TransferThroughFacade(facade, r.tmp, r.dir.File("out") + "/");
  ASSERT_EQ(Outcome().errorId, 0u);

  const bool video = c.mode == 1;
  const std::vector<avonsets::Picture> pics = video ? avonsets::DecodePictures(mp4) : std::vector<avonsets::Picture>{};
  const std::vector<s16> pcm = avonsets::DecodeSound(mp4, 32000);
  if (video) {
    ASSERT_FALSE(pics.empty());
  }

  // Length: the recording's span less its pauses, within one output frame.
  const double want = OutS(rt, rt.endMs);
  const double audioLen = pcm.size() / 32000.0;
  printf("[timeline] %s %s: span less pauses %.3f s, video %.3f s, audio %.3f s\n", c.name,
         arrival ? "received" : "ordered", want, video ? pics.back().t + kFrameS : 0.0, audioLen);
  if (video) {
    EXPECT_NEAR(want, pics.back().t + kFrameS, kFrameS + 1e-6) << "video length";
  }
  EXPECT_NEAR(want, audioLen, kFrameS + 1e-6) << "audio length";
  if (video) {
    for (size_t i = 1; i < pics.size(); ++i) ASSERT_GT(pics[i].t, pics[i - 1].t) << "pictures out of order";
  }

  int measured = 0;
  for (size_t i = 0; i < c.people.size(); ++i) {
    const Person& p = c.people[i];
    if (p.audioFromMs != kNone) {
      // The muted start: nothing of the burst inside the first 50 frames.
      SCOPED_TRACE(testing::Message() << "person " << i << " muted start");
      const double from = OutS(rt, p.audioFromMs), to = OutS(rt, p.audioFromMs + kMuteFrames * frameMs[i]) - 0.05;
      EXPECT_TRUE(std::isnan(avonsets::SoundOnset(pcm, 32000, from, to, 0.1)))
          << "a burst inside the first " << kMuteFrames << " frames of a new source sounds";
    }
    for (u32 t : EventsOf(c, p)) {
      bool noSound = false;
      if (Excluded(c, p, frameMs[i], t, &noSound)) continue;
      SCOPED_TRACE(testing::Message() << "person " << i << ", event at " << t << " ms");
      const double at = OutS(rt, t);
      const double a = noSound ? NAN : avonsets::SoundOnset(pcm, 32000, at - 0.4, at + 0.4, 0.1);
      if (!noSound) {
        ASSERT_FALSE(std::isnan(a)) << "no sound onset near " << at << " s";
      }
      if (!video) {
        EXPECT_NEAR(a, at, kMaxOffsetS) << "sound not at its own time";
        ++measured;
        continue;
      }
      const double v = avonsets::PictureOnset(pics, at - 0.4, at + 0.4, 12.0);
      if (std::isnan(v)) {
        for (const avonsets::Picture& pic : pics) {
          if (pic.t >= at - 0.4 && pic.t < at + 0.4) printf("  picture %.3f s luma %.1f\n", pic.t, pic.luma);
        }
      }
      ASSERT_FALSE(std::isnan(v)) << "no picture onset near " << at << " s";
      // Its own time: the output frame nearest the picture's.
      EXPECT_LE(std::fabs(v - at), kFrameS / 2 + 0.002) << "picture " << v << " s, recorded for " << at << " s";
      if (!noSound) {
        EXPECT_LE(std::fabs(a - v), kMaxOffsetS) << "sound " << a << " s, picture " << v << " s";
        printf("[timeline] %s %s person %zu event %6u ms: sound - picture = %+6.1f ms, picture %+6.1f ms off\n",
               c.name, arrival ? "received" : "ordered", i, t, (a - v) * 1000, (v - at) * 1000);
      }
      ++measured;
    }
  }
  EXPECT_GE(measured, 2);
}

class TimelineTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    static bool started = (initgloble(), true);
    (void)started;
  }
};

TEST_P(TimelineTest, EveryPictureAndSoundLandsAtItsOwnTime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const char* only = std::getenv("RT_TIMELINE_CASE");  // one case, when looking into it
    if (only != nullptr && std::string(only) != c.name) continue;
    RunCase(c, GetParam());
  }
}

TEST_P(TimelineTest, DISABLED_ElevenMinutesOfSilenceWhileVideoGoesOnStayInPlace) { RunCase(kLongSilence, GetParam()); }

// The pipeline is kept between transfers: a recording of the same sources
// transferred again starts muted the same way.
TEST_F(TimelineTest, EveryTransferThroughOneFacadeStartsMutedAlike) {
  const Case& c = kCases[std::size(kCases) - 2];
  ASSERT_STREQ(c.name, "AudioOnly");
  const Recorded r(c, false);
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string mp4 = TransferThroughFacade(facade, r.tmp, r.dir.File("out" + std::to_string(run)) + "/");
    ASSERT_EQ(Outcome().errorId, 0u);
    const std::vector<s16> pcm = avonsets::DecodeSound(mp4, 32000);
    const double mutedTo = OutS(r.rt, kMuteFrames * r.frameMs[0]) - 0.05;
    EXPECT_TRUE(std::isnan(avonsets::SoundOnset(pcm, 32000, 0, mutedTo, 0.1))) << "the start is not muted";
    const double at = OutS(r.rt, c.events[0]);
    EXPECT_NEAR(avonsets::SoundOnset(pcm, 32000, at - 0.4, at + 0.4, 0.1), at, kMaxOffsetS);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, TimelineTest, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "AsReceived" : "InTimeOrder"; });

}  // namespace
