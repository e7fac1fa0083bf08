#include "audio/RecAudDecWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Globals.h"
#include "base/Platform.h"
#include "mp4/Mp4RecorderControl.h"
#include "record/RecordFile.h"
#include "recordtransfer/rt_results.h"
#include "recordtransfer/Mp4Recorder.h"
#include "support/AudioPathTestUtil.h"
#include "support/SinkHarness.h"

namespace {

using audpath::Codec;

// One port's frames on the recording's clock; a frame's time stamp is its end.
struct PortFeed {
  u32 port;
  u32 ssrc;
  u32 startMs;
  BOOL32 toWav;
  audpath::Stream stream;
};

struct TimedFrame {
  u32 ts;
  const PortFeed* feed;
  u32 index;
};

// Every port's frames up to endMs, in the order of their time stamps.
void InTimeOrder(const std::vector<PortFeed>& feeds, u32 endMs, std::vector<TimedFrame>* out) {
  std::vector<TimedFrame>& timeline = *out;
  for (const PortFeed& f : feeds) {
    ASSERT_FALSE(f.stream.frames.empty()) << "ffmpeg made no frames";
    for (u32 i = 0; i < f.stream.frames.size(); ++i) {
      const u32 ts = f.startMs + (i + 1) * f.stream.frameMs;
      if (ts > endMs) break;
      timeline.push_back({ts, &f, i});
    }
  }
  std::stable_sort(timeline.begin(), timeline.end(), [](const TimedFrame& a, const TimedFrame& b) { return a.ts < b.ts; });
}

TRecordAudMode Entry(u32 start, std::initializer_list<u32> ports) {
  TRecordAudMode m{};
  m.dwVer = 1;
  m.dwSize = sizeof(TRecordAudMode);
  m.dwStartTime = start;
  for (u32 p : ports) m.adwPort[m.dwPortNum++] = p;
  return m;
}

TMCFRAMEHDR Frame(const PortFeed& f, u32 index, u32 ts) {
  TMCFRAMEHDR h{};
  h.dwVer = 1;
  h.dwSize = 108;
  h.dwDecPort = f.port;
  h.dwPayloadType = f.stream.payloadType;
  h.dwFrameID = index + 1;
  h.dwReserved1 = f.ssrc;
  h.pData = const_cast<u8*>(f.stream.frames[index].data());
  h.dwDataLen = static_cast<u32>(f.stream.frames[index].size());
  h.dwTimeStamp = ts;
  h.dwHeight = f.stream.audioMode;
  h.dwPosition = f.stream.frameMs;
  h.dwReserved3 = f.toWav;
  return h;
}

// A frame of raw payload bytes (not necessarily decodable).
TMCFRAMEHDR RawFrame(u8* data, u32 len, u32 pt, u32 mode, u32 ts, u32 id, u32 durMs) {
  TMCFRAMEHDR h{};
  h.dwVer = 1;
  h.dwSize = 108;
  h.pData = data;
  h.dwDataLen = len;
  h.dwPayloadType = pt;
  h.dwHeight = mode;
  h.dwTimeStamp = ts;
  h.dwFrameID = id;
  h.dwPosition = durMs;
  return h;
}

// The fixture stands in for the transfer: a real MP4 sink reads the
// wrapper's out link and tells when the audio is over.
class RecAudDecWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(audpath::LoadAudioPlugins());
  }

  // Create, the transfer's audio parameters, Start(1).
  void OpenMp4(CMp4Recorder& rec, const std::string& path) {
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    ASSERT_EQ(0, rec.Create(p.data()));
    ASSERT_EQ(0, rec.SetVidParam(1920, 1080, 15));
    ASSERT_EQ(0, rec.SetAudParam(32000, 1, 32, 1024));
    ASSERT_EQ(0, rec.Start(TRUE));
  }

  // The sink writes into rec (null: into a writer that is never started).
  CMediaLink* SinkFor(CMp4Recorder* rec) {
    sink_.reset(new CSinkHarness(rec != nullptr ? rec : &unstarted_, false));
    EXPECT_TRUE(sink_->Ready());
    ends_ = 0;
    return &sink_->audio;
  }

  void InitWrapper(CRecAudDecWrapper& w, CMp4Recorder* rec) {
    ASSERT_EQ(0, w.InitRecAudDecWrapper(SinkFor(rec)));
    ASSERT_EQ(0, w.SetAudioMode(16));
    ASSERT_EQ(0, w.StartAudioDec(TRUE));
  }

  // The sink has written the audio's end.
  bool WaitDone() { return sink_->WaitEnds(TRUE, ++ends_); }
  // The next transfer through the same link and sink.
  void NextTransfer() {
    sink_->audio.Reset();
    ASSERT_EQ(StageStatus::kOk, sink_->Sink().Start());
  }

  // All of the intake before the mixing starts, so the mixing thread lags
  // as far as it can: each entry is handed in before the first frame that
  // starts at or after its start, the final entry at endMs; then the
  // mixing runs to the end.
  void FeedBeforeMixing(CMp4Recorder* rec, const std::vector<TimedFrame>& timeline,
                        const std::vector<TRecordAudMode>& entries, u32 endMs) {
    CRecAudDecWrapper w;
    ASSERT_EQ(0, w.InitRecAudDecWrapper(SinkFor(rec)));
    ASSERT_EQ(0, w.SetAudioMode(16));
    size_t next = 0;
    for (const TimedFrame& t : timeline) {
      const u32 start = t.ts - t.feed->stream.frameMs;
      while (next < entries.size() && start >= entries[next].dwStartTime) {
        TRecordAudMode e = entries[next++];
        ASSERT_EQ(0, w.SetNextMode(&e, FALSE, FALSE));
      }
      TMCFRAMEHDR h = Frame(*t.feed, t.index, t.ts);
      ASSERT_EQ(0, w.SetAudData(&h)) << "frame at " << t.ts;
    }
    TRecordAudMode fin = Entry(endMs, {});
    ASSERT_EQ(0, w.SetNextMode(&fin, FALSE, TRUE));
    ASSERT_EQ(0, w.StartAudioDec(TRUE));
    ASSERT_TRUE(WaitDone());
  }

  audpath::ScratchDir dir_;
  CMp4Recorder unstarted_;
  std::unique_ptr<CSinkHarness> sink_;
  u32 ends_ = 0;
};

// Three ports made by ffmpeg (Opus 48 kHz, G.711 mu-law 8 kHz, G.722 16 kHz)
// go through the wrapper into a real MP4 file; ffmpeg decodes the AAC track
// and each port's tone is where and as loud as the schedule says.
TEST_F(RecAudDecWrapperTest, ThreePortsMixIntoAnMp4TrackThatFollowsTheSchedule) {
  constexpr double kAmp = 0.5;
  constexpr double kF0 = 500, kF1 = 1200, kF2 = 2600;
  constexpr u32 kEndMs = 8640;     // six steps
  constexpr u32 kJoinMs = 4320;    // port 2 joins with a new entry
  std::vector<PortFeed> feeds = {
      {0, 0x1111, 0, FALSE, audpath::MakeStream(dir_, Codec::kOpus48k, kF0, kAmp, kEndMs + 200)},
      {1, 0x2222, 1000, TRUE, audpath::MakeStream(dir_, Codec::kPcmu8k, kF1, kAmp, kEndMs)},
      {2, 0x3333, kJoinMs, FALSE, audpath::MakeStream(dir_, Codec::kG722_16k, kF2, kAmp, kEndMs)},
  };
  std::vector<TimedFrame> timeline;
  ASSERT_NO_FATAL_FAILURE(InTimeOrder(feeds, kEndMs, &timeline));

  CMp4Recorder rec;
  const std::string mp4 = dir_.File("mix.mp4");
  OpenMp4(rec, mp4);
  CRecordFile wavFile;
  const std::wstring wav = plat::Utf8ToWide(dir_.File("port1.wav").c_str());
  {
    CRecAudDecWrapper w;
    InitWrapper(w, &rec);
    ASSERT_EQ(0, w.SaveAudToWav(TRUE, wav.c_str(), &wavFile));
    TRecordAudMode first = Entry(0, {0, 1});
    ASSERT_EQ(0, w.SetNextMode(&first, FALSE, FALSE));
    bool joined = false;
    u32 lastTs = 0;
    for (const TimedFrame& t : timeline) {
      if (t.feed->port == 2 && !joined) {
        TRecordAudMode join = Entry(t.ts - t.feed->stream.frameMs, {0, 1, 2});
        ASSERT_EQ(0, w.SetNextMode(&join, FALSE, FALSE));
        joined = true;
      }
      TMCFRAMEHDR h = Frame(*t.feed, t.index, t.ts);
      ASSERT_EQ(0, w.SetAudData(&h)) << "frame at " << t.ts;
      lastTs = t.ts;
    }
    ASSERT_EQ(kEndMs, lastTs);
    TRecordAudMode fin = Entry(lastTs, {});
    ASSERT_EQ(0, w.SetNextMode(&fin, FALSE, TRUE));
    ASSERT_TRUE(WaitDone());
    const TAudEncStatis st = w.GetStatis();
    EXPECT_NEAR(kEndMs, st.dwAudEncLen, 6 * 32);  // each step in whole mixing frames
    EXPECT_EQ(0u, st.dwAudStartTime);
    EXPECT_EQ(kEndMs, st.dwAudEndTime);
  }
  rec.Start(FALSE);

  // Length: the schedule's, within one mixing frame per step (plus the encoder's priming frame).
  const double dur = std::atof(audpath::ProbeAudio(mp4, "duration").c_str());
  EXPECT_NEAR(kEndMs / 1000.0, dur, (6 + 1) * 0.032);
  EXPECT_EQ("32000", audpath::ProbeAudio(mp4, "sample_rate"));

  const std::vector<s16> pcm = audpath::DecodeWithFfmpeg(dir_, mp4, 32000);
  ASSERT_GT(pcm.size(), 32u * 8000);
  const double two = audpath::SineDb(kAmp * 128 / 256);   // gain 256 / 2 ports
  const double three = audpath::SineDb(kAmp * 85 / 256);  // gain 256 / 3 ports
  const double kAbsent = -45.0;
  // Muted for 50 frames after each port's first: port 0 until 1000 ms, port 1 until 2500, port 2 until 6120.
  const struct {
    u32 fromMs, toMs;
    double l0, l1, l2;  // expected levels; kAbsent: the tone must be missing
  } kWindows[] = {
      {1300, 2300, two, kAbsent, kAbsent},
      {2800, 4200, two, two, kAbsent},
      {4500, 6000, three, three, kAbsent},
      {6400, 8400, three, three, three},
  };
  for (const auto& w : kWindows) {
    SCOPED_TRACE(testing::Message() << "window " << w.fromMs << "-" << w.toMs << " ms");
    const size_t a = w.fromMs * 32, b = w.toMs * 32;
    const double levels[3] = {audpath::ToneLevelDbMedian(pcm, a, b, kF0, 32000),
                              audpath::ToneLevelDbMedian(pcm, a, b, kF1, 32000),
                              audpath::ToneLevelDbMedian(pcm, a, b, kF2, 32000)};
    const double expect[3] = {w.l0, w.l1, w.l2};
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(testing::Message() << "port " << p);
      if (expect[p] == kAbsent) {
        EXPECT_LT(levels[p], kAbsent);
      } else {
        EXPECT_NEAR(expect[p], levels[p], 1.5);
      }
    }
  }

  // The WAV copy holds port 1 as decoded: 32 kHz mono, one frame of PCM per
  // frame handed in (the first 50 silent), the tone after that.
  const std::string wavPath = dir_.File("port1.wav");
  EXPECT_EQ("32000", audpath::ProbeAudio(wavPath, "sample_rate"));
  EXPECT_EQ("1", audpath::ProbeAudio(wavPath, "channels"));
  const u32 port1Frames = (kEndMs - 1000) / 30;
  const double wavDur = std::atof(audpath::ProbeAudio(wavPath, "duration").c_str());
  EXPECT_NEAR(port1Frames * 0.030, wavDur, 0.030);
  const std::vector<s16> wpcm = audpath::DecodeWithFfmpeg(dir_, wavPath, 32000);
  ASSERT_GT(wpcm.size(), 32u * 3000);
  EXPECT_LT(audtest::RmsDb(wpcm, 0, 32 * 1450), -80.0);
  EXPECT_NEAR(audpath::SineDb(kAmp), audpath::ToneLevelDbMedian(wpcm, 32 * 1600, wpcm.size(), kF1, 32000), 1.0);
  EXPECT_NEAR(kF1, audtest::ToneFrequency(wpcm, 32 * 1600, wpcm.size(), 32000), 5.0);
}

// The intake runs ahead of the mixing thread: here all of it before the
// mixing starts. Port 2 joins after the first mixing frames, which mix port
// 0 alone; switching to that first port set must not throw away the PCM
// port 2 already holds for the later set it joins.
TEST_F(RecAudDecWrapperTest, APortJoiningWhileTheMixerLagsKeepsItsAudio) {
  constexpr double kAmp = 0.5;
  constexpr double kF0 = 500, kF2 = 1200;
  constexpr u32 kEndMs = 2880, kJoinMs = 64;  // two mixing frames of port 0 alone
  CMp4Recorder rec;
  const std::string mp4 = dir_.File("join.mp4");
  OpenMp4(rec, mp4);
  std::vector<PortFeed> feeds = {
      {0, 0x1111, 0, FALSE, audpath::MakeStream(dir_, Codec::kOpus48k, kF0, kAmp, kEndMs + 200)},
      {2, 0x3333, kJoinMs, FALSE, audpath::MakeStream(dir_, Codec::kPcmu8k, kF2, kAmp, kEndMs)},
  };
  std::vector<TimedFrame> timeline;
  ASSERT_NO_FATAL_FAILURE(InTimeOrder(feeds, kEndMs, &timeline));
  // Port 2's first frame starts at kJoinMs: the join is handed in with it.
  ASSERT_NO_FATAL_FAILURE(FeedBeforeMixing(&rec, timeline, {Entry(0, {0}), Entry(kJoinMs, {0, 2})}, kEndMs));
  rec.Start(FALSE);

  const std::vector<s16> pcm = audpath::DecodeWithFfmpeg(dir_, mp4, 32000);
  ASSERT_GT(pcm.size(), 32u * 2700);
  // Port 2 is muted for its first 50 frames (until 1564 ms), then heard at
  // the gain of two ports.
  EXPECT_LT(audpath::ToneLevelDbMedian(pcm, 32 * 900, 32 * 1450, kF2, 32000), -45.0);
  EXPECT_NEAR(audpath::SineDb(kAmp * 128 / 256), audpath::ToneLevelDbMedian(pcm, 32 * 1700, 32 * 2700, kF2, 32000),
              1.5);
  EXPECT_NEAR(audpath::SineDb(kAmp * 128 / 256), audpath::ToneLevelDbMedian(pcm, 32 * 1700, 32 * 2700, kF0, 32000),
              1.5);
}

// A port leaves the port set and rejoins it while the mixing thread lags
// (here: all of the intake happens before the mixing starts). The sound it
// gave before it left is still to be mixed when it rejoins: the rejoin must
// leave out only what the mix never takes, not the buffered sound, whatever
// the mixing thread has taken so far.
TEST_F(RecAudDecWrapperTest, APortRejoiningWhileTheMixerLagsKeepsTheSoundItGaveBefore) {
  constexpr double kAmp = 0.5;
  constexpr double kF0 = 500, kF2 = 1200;
  constexpr u32 kLeaveMs = 3000, kRejoinMs = 3600, kEndMs = 5760;
  CMp4Recorder rec;
  const std::string mp4 = dir_.File("rejoin.mp4");
  OpenMp4(rec, mp4);
  const std::vector<PortFeed> feeds = {
      {0, 0x1111, 0, FALSE, audpath::MakeStream(dir_, Codec::kOpus48k, kF0, kAmp, kEndMs + 200)},
      {2, 0x3333, 0, FALSE, audpath::MakeStream(dir_, Codec::kPcmu8k, kF2, kAmp, kEndMs)},
  };
  std::vector<TimedFrame> all, timeline;
  ASSERT_NO_FATAL_FAILURE(InTimeOrder(feeds, kEndMs, &all));
  // Port 2 sends nothing while it is away.
  for (const TimedFrame& t : all) {
    const u32 start = t.ts - t.feed->stream.frameMs;
    if (t.feed->port != 2 || start < kLeaveMs || start >= kRejoinMs) timeline.push_back(t);
  }
  ASSERT_NO_FATAL_FAILURE(FeedBeforeMixing(
      &rec, timeline, {Entry(0, {0, 2}), Entry(kLeaveMs, {0}), Entry(kRejoinMs, {0, 2})}, kEndMs));
  rec.Start(FALSE);

  const std::vector<s16> pcm = audpath::DecodeWithFfmpeg(dir_, mp4, 32000);
  ASSERT_GT(pcm.size(), 32u * 5500);
  const double two = audpath::SineDb(kAmp * 128 / 256);
  const double kAbsent = -45.0;
  // Port 2 is muted for its first 50 frames (until 1500 ms).
  const struct {
    u32 fromMs, toMs;
    double level2;  // kAbsent: port 2's tone must be missing
  } kWindows[] = {
      {1700, 2900, two},
      {3150, 3500, kAbsent},
      {3800, 5600, two},
  };
  for (const auto& win : kWindows) {
    SCOPED_TRACE(testing::Message() << "window " << win.fromMs << "-" << win.toMs << " ms");
    const double level = audpath::ToneLevelDbMedian(pcm, win.fromMs * 32, win.toMs * 32, kF2, 32000);
    if (win.level2 == kAbsent) {
      EXPECT_LT(level, kAbsent);
    } else {
      EXPECT_NEAR(win.level2, level, 1.5);
    }
  }
}

TEST_F(RecAudDecWrapperTest, RefusesBadFramesAndEntries) {
  CRecAudDecWrapper w;
  InitWrapper(w, nullptr);
  TRecordAudMode first = Entry(1000, {0});
  ASSERT_EQ(0, w.SetNextMode(&first, FALSE, FALSE));
  std::vector<u8> junk(64, 0x7F);
  // AAC-LC, mode 16, no duration: junk does not decode, silence goes in instead.
  TMCFRAMEHDR h = RawFrame(junk.data(), 64, 102, 16, 1032, 1, 0);
  h.dwDecPort = 6;
  EXPECT_EQ(RT_ERR_GENERIC, w.SetAudData(&h));
  h.dwDecPort = 0;
  EXPECT_EQ(0, w.SetAudData(&h));
  EXPECT_EQ(32u, h.dwPosition) << "a frame without duration takes its mode's";
  h.pData = nullptr;
  EXPECT_EQ(RT_ERR_NO_OBJECT, w.SetAudData(&h));
  EXPECT_EQ(RT_ERR_NO_OBJECT, w.SetAudData(nullptr));
  h.pData = junk.data();
  h.dwTimeStamp = 4000;
  EXPECT_EQ(0, w.SetAudData(&h));
  TRecordAudMode early = Entry(2000, {0, 1});
  EXPECT_EQ(RT_ERR_GENERIC, w.SetNextMode(&early, FALSE, FALSE)) << "starts a step and more before the last frame";
  TRecordAudMode join = Entry(3990, {0, 1});
  EXPECT_EQ(0, w.SetNextMode(&join, FALSE, FALSE)) << "a port joining just behind another's frame";
  EXPECT_EQ(RT_ERR_GENERIC, w.SetNextMode(nullptr, FALSE, FALSE));
  EXPECT_EQ(RT_ERR_GENERIC, w.SetNewWavCB(nullptr, 0));
  EXPECT_EQ(RT_ERR_GENERIC, w.SaveAudToWav(TRUE, nullptr, nullptr));
}

// A recording that ends right away: the audio side still reports its end once.
TEST_F(RecAudDecWrapperTest, FinishWithoutFramesReportsTheEnd) {
  CRecAudDecWrapper w;
  InitWrapper(w, nullptr);
  TRecordAudMode fin = Entry(500, {});
  ASSERT_EQ(0, w.SetNextMode(&fin, FALSE, TRUE));
  EXPECT_TRUE(WaitDone());
  EXPECT_EQ(1u, sink_->Ends(TRUE)) << "the end is the audio side's, once";
}

// Feeds `ms` of one port of mu-law frames starting at startMs, then the final entry.
void FeedPcmu(CRecAudDecWrapper& w, const audpath::Stream& s, u32 startMs, u32 ms, u32 ssrc) {
  TRecordAudMode first = Entry(startMs, {0});
  ASSERT_EQ(0, w.SetNextMode(&first, FALSE, FALSE));
  PortFeed f{0, ssrc, startMs, FALSE, s};
  u32 ts = startMs;
  for (u32 i = 0; (i + 1) * 30 <= ms; ++i) {
    ts = startMs + (i + 1) * 30;
    TMCFRAMEHDR h = Frame(f, i % s.frames.size(), ts);
    h.dwFrameID = i + 1;
    ASSERT_EQ(0, w.SetAudData(&h));
  }
  TRecordAudMode fin = Entry(ts, {});
  ASSERT_EQ(0, w.SetNextMode(&fin, FALSE, TRUE));
}

// The pipeline is kept between transfers: the same wrapper serves the next one.
TEST_F(RecAudDecWrapperTest, ServesASecondTransferAfterTheFirstEnds) {
  const audpath::Stream s = audpath::MakeStream(dir_, Codec::kPcmu8k, 1000.0, 0.3, 3000);
  ASSERT_FALSE(s.frames.empty());
  CRecAudDecWrapper w;
  InitWrapper(w, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      NextTransfer();
      ASSERT_EQ(0, w.SetAudioMode(16));
      ASSERT_EQ(0, w.StartAudioDec(TRUE));
    }
    FeedPcmu(w, s, 10000 * round, 2880, 0x77);
    ASSERT_TRUE(WaitDone());
    EXPECT_NEAR(2880.0, w.GetStatis().dwAudEncLen, 2 * 32);
    EXPECT_FALSE(w.IsStarted());
  }
}

// Without a video side the writer moves to the next file by the audio's
// bytes alone, and no audio is lost.
TEST_F(RecAudDecWrapperTest, AudioOnlyTransferSplitsWithoutWaitingForVideo) {
  const audpath::Stream s = audpath::MakeStream(dir_, Codec::kPcmu8k, 1000.0, 0.3, 6000);
  ASSERT_FALSE(s.frames.empty());
  constexpr u32 kTotalMs = 5760;
  CMp4Recorder rec;
  CMp4RecorderControl(rec).SetSizeLimitForTest(4000);
  const std::string mp4 = dir_.File("alone.mp4");
  OpenMp4(rec, mp4);
  {
    CRecAudDecWrapper w;
    InitWrapper(w, &rec);
    FeedPcmu(w, s, 0, kTotalMs, 0x77);
    EXPECT_TRUE(WaitDone());
  }
  rec.Start(FALSE);
  double total = std::atof(audpath::ProbeAudio(mp4, "duration").c_str());
  int files = 1;
  for (int k = 1; k <= 9; ++k) {
    const std::string next = dir_.File("alone-" + std::to_string(k) + ".mp4");
    if (!plat::FileExists(next)) break;
    total += std::atof(audpath::ProbeAudio(next, "duration").c_str());
    ++files;
  }
  EXPECT_GE(files, 2);
  EXPECT_NEAR(total, kTotalMs / 1000.0, 0.25);
}

// The mixing thread is held up: the intake waits (back-pressure), and
// Destroy ends that wait instead of hanging.
class StalledMixWrapper : public CRecAudDecWrapper {
 public:
  ~StalledMixWrapper() override { DestroyTask(); }
  void RealTaskProcess(u32 nTaskId) override {
    if (nTaskId == 1) {
      while (m_pTaskRunning[1]) plat::SleepMs(1);
      return;
    }
    CRecAudDecWrapper::RealTaskProcess(nTaskId);
  }
};

TEST_F(RecAudDecWrapperTest, DestroyEndsABackPressureWait) {
  auto w = std::make_unique<StalledMixWrapper>();
  InitWrapper(*w, nullptr);
  TRecordAudMode first = Entry(0, {0});
  ASSERT_EQ(0, w->SetNextMode(&first, FALSE, FALSE));
  std::vector<u8> ulaw(240, 0xFF);
  std::atomic<u32> fed{0};
  std::atomic<bool> returned{false};
  std::thread feeder([&] {
    for (u32 i = 0; i < 2000; ++i) {
      TMCFRAMEHDR h = RawFrame(ulaw.data(), 240, 0, 6, (i + 1) * 30, i + 1, 30);
      if (w->SetAudData(&h) != 0) break;
      ++fed;
    }
    returned = true;
  });
  // 50 planned frames is 1.6 s of audio: the feeder stalls long before 2000 frames (60 s).
  u32 last = 0;
  do {
    last = fed;
    plat::SleepMs(100);
  } while (fed != last && !returned);
  EXPECT_FALSE(returned) << "the intake waits while the mixer is held up";
  EXPECT_LT(fed.load(), 400u);
  w->Destroy();
  feeder.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(fed.load(), 2000u);
  w.reset();
}

}  // namespace
