// Schedule rebuilding from the frames of a recording, against a sink that
// records every hand-over.
#include "recordtransfer/rt_results.h"
#include "transfer/TransferSchedule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One hand-over seen by FakeSink; fields a kind does not use stay 0 or empty.
struct Call {
  enum Kind { kVidMode, kAudMode, kVidData, kAudData } kind;
  u32 dwStart = 0;     // modes: dwStartTime; data: time stamp
  u32 dwCount = 0;     // vid mode: dwStreamNum; aud mode: dwPortNum; data: dwDecPort
  u32 dwLayout = 0;    // vid mode: dwLayoutType
  BOOL32 bSkip = 0;
  std::vector<u32> ports;  // aud mode
};

// Sink that logs every call in order and returns results the test can set, while asserting that
// each video mode carries the expected picture size and frame rate.
class FakeSink : public ITransferSink {
 public:
  u16 SetVidNextMode(tagRecordVidMode* m, u32* pdwFrameRate, BOOL32 bSkip) override {
    // Every composition must carry the frame rate set in frame_rate, 15 unless a test changes it.
    EXPECT_EQ(*pdwFrameRate, frame_rate);
    EXPECT_EQ(m->dwVer, 1u);
    EXPECT_EQ(m->dwSize, 292u);
    EXPECT_EQ(m->dwWidth, width);
    EXPECT_EQ(m->dwHeight, height);
    Call c{Call::kVidMode};
    c.dwStart = m->dwStartTime;
    c.dwCount = m->dwStreamNum;
    c.dwLayout = m->dwLayoutType;
    c.bSkip = bSkip;
    calls.push_back(c);
    return vid_mode_result;
  }
  u16 SetAudNextMode(TRecordAudMode* m, BOOL32 bSkip) override {
    EXPECT_EQ(m->dwSize, 44u);
    Call c{Call::kAudMode};
    c.dwStart = m->dwStartTime;
    c.dwCount = m->dwPortNum;
    c.bSkip = bSkip;
    // Only the first dwPortNum entries of the mode are kept, so a port list can be compared whole.
    c.ports.assign(m->adwPort, m->adwPort + m->dwPortNum);
    calls.push_back(c);
    return aud_mode_result;
  }
  u16 SetVidData(TMCFRAMEHDR* f) override {
    Call c{Call::kVidData};
    c.dwStart = f->dwTimeStamp;
    c.dwCount = f->dwDecPort;
    calls.push_back(c);
    return data_result;
  }
  u16 SetAudData(TMCFRAMEHDR* f) override {
    Call c{Call::kAudData};
    c.dwStart = f->dwTimeStamp;
    c.dwCount = f->dwDecPort;
    // All six port slots of a data frame are copied, to check that the schedule renumbered them
    // away from the values Audio puts there.
    c.ports.assign(f->adwAudPort, f->adwAudPort + 6);
    calls.push_back(c);
    return data_result;
  }
  // Swapping hands back the calls so far and empties the log for the next step.
  std::vector<Call> Take() {
    std::vector<Call> out;
    out.swap(calls);
    return out;
  }

  std::vector<Call> calls;
  // The output picture every composition must carry.
  u32 width = 1920;
  u32 height = 1080;
  u32 frame_rate = 15;
  // Non-zero results let a test make the sink refuse modes or data.
  u16 vid_mode_result = 0;
  u16 aud_mode_result = 0;
  u16 data_result = 0;
};

// Zeroed header with bVideo set; flags such as bModeChange and bTimeSkip stay 0 unless a test sets
// them.
TMCFRAMEHDR Video(u32 ts, u32 port = 0, u32 streams = 2, u32 layout = 1) {
  TMCFRAMEHDR f;
  memset(&f, 0, sizeof(f));
  f.dwVer = 1;
  f.dwSize = 108;
  f.bVideo = 1;
  f.dwTimeStamp = ts;
  f.dwDecPort = port;
  f.dwStreamNum = streams;
  f.dwLayoutType = layout;
  return f;
}

// dwPosition carries the frame's duration in ms; the schedule places the frame's sound that long
// before its time stamp, e.g. 1100 with 20 gives 1080.
TMCFRAMEHDR Audio(u32 ts, u32 port = 0, u32 streams = 2, u32 duration = 20) {
  TMCFRAMEHDR f;
  memset(&f, 0, sizeof(f));
  f.dwVer = 1;
  f.dwSize = 108;
  f.dwTimeStamp = ts;
  f.dwDecPort = port;
  f.dwStreamNum = streams;
  f.dwPosition = duration;
  // Ports 40 to 45 differ from the mix positions, so a renumbering shows in the delivered data.
  for (u32 i = 0; i < 6; ++i) f.adwAudPort[i] = 40 + i;  // host's own numbering
  return f;
}

// sink is declared before sched, so it is constructed first and already exists when sched takes
// its address.
class TransferScheduleTest : public ::testing::Test {
 protected:
  // Takes the frame by value, so each feed works on its own copy.
  u32 Feed(TMCFRAMEHDR f) { return sched.HandleFrame(&f); }
  FakeSink sink;
  CTransferSchedule sched{&sink};
};

TEST_F(TransferScheduleTest, FirstVideoFrameStartsCompositionAndSilentAudioPort) {
  sched.Begin(1);
  // Three streams in layout 2 at 1000: the composition opens at 1000, and a one-port silent audio
  // entry opens with it so both tracks start together.
  EXPECT_EQ(Feed(Video(1000, 0, 3, 2)), 0u);
  auto c = sink.Take();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].kind, Call::kVidMode);
  EXPECT_EQ(c[0].dwStart, 1000u);
  EXPECT_EQ(c[0].dwCount, 3u);
  EXPECT_EQ(c[0].dwLayout, 2u);
  EXPECT_EQ(c[1].kind, Call::kAudMode);
  EXPECT_EQ(c[1].dwStart, 1000u);
  EXPECT_EQ(c[1].ports, std::vector<u32>({0}));
  EXPECT_EQ(c[2].kind, Call::kVidData);
  EXPECT_FALSE(sched.FirstFramePending());
  EXPECT_TRUE(sched.VidScheduleSet());
  EXPECT_FALSE(sched.AudScheduleSet());  // only the synthesised entry so far
  EXPECT_EQ(sched.AudLastTime(), 1000u);

  // The first real audio frame replaces the synthesised entry; ports are renumbered.
  EXPECT_EQ(Feed(Audio(1100, 1, 2, 20)), 0u);
  c = sink.Take();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].kind, Call::kAudMode);
  // 1100 less the 20 ms duration: the real audio entry starts at 1080, and its two streams become
  // ports 0 and 1.
  EXPECT_EQ(c[0].dwStart, 1080u);
  EXPECT_EQ(c[0].ports, std::vector<u32>({0, 1}));
  EXPECT_EQ(c[1].kind, Call::kAudData);
  EXPECT_EQ(c[1].ports[0], 0u);
  EXPECT_EQ(c[1].ports[1], 1u);
  EXPECT_TRUE(sched.AudScheduleSet());
}

TEST_F(TransferScheduleTest, FirstAudioFrameStartsBlackCompositionUntilVideoArrives) {
  sched.Begin(1);
  // The first frame is 32 ms of audio at 2000, so both entries open at 1968; video gets layout 1
  // and the audio's three streams until pictures arrive.
  EXPECT_EQ(Feed(Audio(2000, 0, 3, 32)), 0u);
  auto c = sink.Take();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].kind, Call::kAudMode);
  EXPECT_EQ(c[0].dwStart, 1968u);
  EXPECT_EQ(c[0].ports, std::vector<u32>({0, 1, 2}));
  EXPECT_EQ(c[1].kind, Call::kVidMode);
  EXPECT_EQ(c[1].dwStart, 1968u);
  EXPECT_EQ(c[1].dwLayout, 1u);
  EXPECT_EQ(c[1].dwCount, 3u);
  EXPECT_EQ(c[2].kind, Call::kAudData);
  // The video side records 2000, the audio frame's own time stamp, as its last time.
  EXPECT_EQ(sched.VidLastTime(), 2000u);

  // The first video frame (no mode change) sets the real composition.
  EXPECT_EQ(Feed(Video(2050, 0, 2, 1)), 0u);
  c = sink.Take();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].kind, Call::kVidMode);
  EXPECT_EQ(c[0].dwStart, 2050u);
  EXPECT_EQ(c[0].dwCount, 2u);
  // Later frames of a set schedule are only delivered.
  EXPECT_EQ(Feed(Video(2100, 1, 2, 1)), 0u);
  c = sink.Take();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, Call::kVidData);
}

TEST_F(TransferScheduleTest, LatePortIsAppendedToTheMixWithoutGoingBackInTime) {
  sched.Begin(1);
  Feed(Audio(1000, 0, 2));
  Feed(Audio(1000, 1, 2));
  sink.Take();
  // Port 2 joins at 1010 with a 20 ms frame: its audio starts at 990, but
  // the mix has already been handed audio up to 1000.
  EXPECT_EQ(Feed(Audio(1010, 2, 2)), 0u);
  auto c = sink.Take();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].kind, Call::kAudMode);
  EXPECT_EQ(c[0].ports, std::vector<u32>({0, 1, 2}));
  EXPECT_EQ(c[0].dwStart, 1000u);
  EXPECT_EQ(c[0].bSkip, 0);
  // Once listed, the port's frames are only delivered.
  Feed(Audio(1030, 2, 2));
  c = sink.Take();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, Call::kAudData);
}

TEST_F(TransferScheduleTest, ModeChangeFramesOpenNewEntriesOfTheirKind) {
  sched.Begin(1);
  Feed(Video(0, 0, 2, 1));
  Feed(Audio(10, 0, 2));
  sink.Take();
  TMCFRAMEHDR v = Video(500, 1, 3, 2);
  v.bModeChange = 1;
  // A flagged video frame opens a new composition at its own time, 500, with its 3 streams and
  // layout 2.
  EXPECT_EQ(Feed(v), 0u);
  TMCFRAMEHDR a = Audio(520, 0, 3);
  a.bModeChange = 1;
  // The flagged 20 ms audio frame at 520 opens its entry at 500; c[1] and c[3] are the data
  // deliveries.
  EXPECT_EQ(Feed(a), 0u);
  auto c = sink.Take();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].kind, Call::kVidMode);
  EXPECT_EQ(c[0].dwStart, 500u);
  EXPECT_EQ(c[0].dwCount, 3u);
  EXPECT_EQ(c[0].dwLayout, 2u);
  EXPECT_EQ(c[2].kind, Call::kAudMode);
  EXPECT_EQ(c[2].dwStart, 500u);
  EXPECT_EQ(c[2].ports, std::vector<u32>({0, 1, 2}));
}

TEST_F(TransferScheduleTest, PauseClosesBothEntriesThenJumpsToTheResumingFrame) {
  struct Case {
    const char* name;
    bool resume_with_video;
  } const kCases[] = {{"audio resumes", false}, {"video resumes", true}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    sched.Begin(1);
    Feed(Video(1000, 0, 1));
    Feed(Audio(1040, 0, 1, 20));
    sink.Take();
    TMCFRAMEHDR f = k.resume_with_video ? Video(9000, 0, 1) : Audio(9000, 0, 1, 20);
    f.bTimeSkip = 1;
    // bTimeSkip marks the resuming frame: both entries first close at the last time, then both
    // reopen at the resume point with bSkip.
    EXPECT_EQ(Feed(f), 0u);
    auto c = sink.Take();
    ASSERT_EQ(c.size(), 5u);
    // Close where the recording stopped: the later of both last times.
    EXPECT_EQ(c[0].kind, Call::kVidMode);
    // Video stopped at 1000 and audio at 1040, so both close at 1040.
    EXPECT_EQ(c[0].dwStart, 1040u);
    EXPECT_EQ(c[0].bSkip, 0);
    EXPECT_EQ(c[1].kind, Call::kAudMode);
    EXPECT_EQ(c[1].dwStart, 1040u);
    EXPECT_EQ(c[1].bSkip, 0);
    // Jump: the resuming frame's kind first, both with bSkip.
    if (k.resume_with_video) {
      EXPECT_EQ(c[2].kind, Call::kVidMode);
      EXPECT_EQ(c[2].dwStart, 9000u);
      EXPECT_EQ(c[3].kind, Call::kAudMode);
      EXPECT_EQ(c[3].dwStart, 9000u);
      EXPECT_EQ(c[4].kind, Call::kVidData);
    } else {
      EXPECT_EQ(c[2].kind, Call::kAudMode);
      // The resuming 20 ms audio frame at 9000 starts its sound at 8980.
      EXPECT_EQ(c[2].dwStart, 8980u);
      // Pictures resume where the frame's sound starts: the same instant on both tracks.
      EXPECT_EQ(c[3].kind, Call::kVidMode);
      EXPECT_EQ(c[3].dwStart, 8980u);
      EXPECT_EQ(c[4].kind, Call::kAudData);
    }
    EXPECT_EQ(c[2].bSkip, 1);
    EXPECT_EQ(c[3].bSkip, 1);
  }
}

// A participant joined while the recording was paused: the frame that
// carried the layout change was never recorded.
TEST_F(TransferScheduleTest, ALayoutWhoseFlaggedFrameWasNotRecordedComesWithTheFramesThatFollow) {
  sched.Begin(1);
  Feed(Video(1000, 0, 1));
  Feed(Audio(1000, 0, 1));
  sink.Take();
  TMCFRAMEHDR resume = Audio(5000, 0, 1);
  resume.bTimeSkip = 1;
  Feed(resume);
  sink.Take();
  // Two streams differ from the one the composition holds, so a new composition opens at 5010 even
  // though the frame is not flagged.
  Feed(Video(5010, 0, 2));
  auto c = sink.Take();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].kind, Call::kVidMode);
  EXPECT_EQ(c[0].dwCount, 2u);
  EXPECT_EQ(c[0].dwStart, 5010u);
  EXPECT_EQ(c[1].kind, Call::kVidData);
  // The same layout again opens nothing.
  Feed(Video(5076, 1, 2));
  c = sink.Take();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, Call::kVidData);
}

// Gap limit 600000 ms: at the limit a frame is only delivered; past it, its own kind's entry and
// then the other's reopen at its time with bSkip, followed by the data.
TEST_F(TransferScheduleTest, OnlyAJumpOfMoreThanTenMinutesRestartsTheSchedules) {
  struct Case {
    const char* name;
    bool video;
    u32 jump;
    bool restarts;
    bool otherGoesOn = false;  // frames of the other kind every second across the jump
  } const kCases[] = {
      {"audio exactly 600000", false, 600000, false},
      {"audio 600001", false, 600001, true},
      {"video exactly 600000", true, 600000, false},
      {"video 600001", true, 600001, true},
      // The other kind's frames cover the gap: real silence (or a frozen
      // camera) stays in place, however long.
      {"audio 11 min while video goes on", false, 660000, false, true},
      {"video 11 min while audio goes on", true, 660000, false, true},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    sched.Begin(1);
    Feed(Video(1000, 0, 1));
    Feed(Audio(1000, 0, 1));
    if (k.otherGoesOn) {
      // Feeds the other kind once per second from 1000 up to just before the late frame, so that
      // kind has no gap.
      for (u32 t = 1000; t < 1000 + k.jump; t += 1000) Feed(k.video ? Audio(t, 0, 1) : Video(t, 0, 1));
    }
    sink.Take();
    const u32 ts = 1000 + k.jump;
    Feed(k.video ? Video(ts, 0, 1) : Audio(ts, 0, 1));
    auto c = sink.Take();
    if (!k.restarts) {
      ASSERT_EQ(c.size(), 1u);
      continue;
    }
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].kind, k.video ? Call::kVidMode : Call::kAudMode);
    EXPECT_EQ(c[1].kind, k.video ? Call::kAudMode : Call::kVidMode);
    EXPECT_EQ(c[0].dwStart, ts);
    EXPECT_EQ(c[1].dwStart, ts);
    EXPECT_EQ(c[0].bSkip, 1);
    EXPECT_EQ(c[1].bSkip, 1);
  }
}

TEST_F(TransferScheduleTest, RefusalsBecomeTransferErrorIds) {
  sched.Begin(1);
  sink.vid_mode_result = RT_ERR_GENERIC;
  // The refused video mode ends the frame's handling after the silent audio entry was opened: the
  // last call logged is that audio mode, and no data follows.
  EXPECT_EQ(Feed(Video(0)), RT_TRANS_ERR_MODE);
  EXPECT_EQ(sink.Take().back().kind, Call::kAudMode);  // the frame is not delivered

  // Begin starts over, so this frame again opens its modes before its data is refused.
  sched.Begin(1);
  sink.vid_mode_result = 0;
  sink.data_result = RT_ERR_GENERIC;
  EXPECT_EQ(Feed(Video(0)), RT_TRANS_ERR_DATA);
}

TEST_F(TransferScheduleTest, AudioOnlyRecordingLeavesVideoOut) {
  sched.Begin(2);
  // Mode 2 drops video: the frame is reported as skipped, and the schedule still waits for its
  // first frame.
  EXPECT_EQ(Feed(Video(900, 0, 1)), static_cast<u32>(CTransferSchedule::SCHED_SKIPPED));
  EXPECT_TRUE(sched.FirstFramePending());
  EXPECT_EQ(Feed(Audio(1000, 0, 1)), 0u);
  EXPECT_EQ(Feed(Audio(1020, 0, 1)), 0u);
  // A pause marked on a left-out video frame still pauses the audio.
  TMCFRAMEHDR v = Video(5000, 0, 1);
  v.bTimeSkip = 1;
  // The frame is skipped, yet its bTimeSkip closes audio at 1020 and makes the next audio frame
  // reopen at 5010 less 20 ms, 4990, with bSkip.
  Feed(v);
  EXPECT_EQ(Feed(Audio(5010, 0, 1)), 0u);
  auto c = sink.Take();
  for (const Call& call : c) {
    EXPECT_NE(call.kind, Call::kVidMode);
    EXPECT_NE(call.kind, Call::kVidData);
  }
  // The first audio frame gives a mode and its data, the second its data, then come the close, the
  // jump and the resumed frame's data.
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0].kind, Call::kAudMode);
  EXPECT_EQ(c[3].kind, Call::kAudMode);  // close at 1020
  EXPECT_EQ(c[3].dwStart, 1020u);
  EXPECT_EQ(c[4].kind, Call::kAudMode);  // jump to the resumed audio
  EXPECT_EQ(c[4].bSkip, 1);
  EXPECT_EQ(c[4].dwStart, 4990u);
  EXPECT_FALSE(sched.FirstFramePending());
  // Both video frames count as skipped.
  EXPECT_EQ(sched.SkippedFrames(), 2u);
}

TEST_F(TransferScheduleTest, AudioPortsBeyondTheMixersSixAreLeftOut) {
  sched.Begin(1);
  Feed(Audio(0, 0, 1));
  sink.Take();
  // Port 6 lies beyond the six mix positions 0 to 5, so the frame is skipped and the sink hears
  // nothing.
  EXPECT_EQ(Feed(Audio(20, 6, 1)), static_cast<u32>(CTransferSchedule::SCHED_SKIPPED));
  EXPECT_TRUE(sink.Take().empty());
  // A seventh port number cannot exist, so six distinct ports fill the list.
  for (u32 p = 1; p < 6; ++p) Feed(Audio(20 + p, p, 1));
  EXPECT_EQ(sched.AudMode().dwPortNum, 6u);
}

TEST_F(TransferScheduleTest, BeginForgetsThePreviousTransfer) {
  sched.Begin(1);
  Feed(Video(5000));
  Feed(Audio(5000));
  sched.Begin(1);
  EXPECT_TRUE(sched.FirstFramePending());
  EXPECT_FALSE(sched.VidScheduleSet());
  EXPECT_FALSE(sched.AudScheduleSet());
  EXPECT_EQ(sched.VidLastTime(), 0u);
  EXPECT_EQ(sched.AudLastTime(), 0u);
  sink.Take();
  Feed(Video(100));
  // After Begin, the first frame opens at its own time, 100, with nothing left of the earlier
  // transfer's 5000.
  EXPECT_EQ(sink.Take()[0].dwStart, 100u);
}

// A chosen picture and layout type go into every composition; frames
// recorded in another layout type do not announce a layout each.
TEST_F(TransferScheduleTest, ChosenPictureAndLayoutTypeGoIntoEveryComposition) {
  // A chosen output of 1280x720 at 30 fps with layout type 2.
  TRtTransVideoParam tType2{};
  tType2.dwVer = 1;
  tType2.dwSize = sizeof(tType2);
  tType2.dwWidth = 1280;
  tType2.dwHeight = 720;
  tType2.dwFrameRate = 30;
  tType2.dwLayoutType = 2;
  CTransferOutput cType2;
  ASSERT_EQ(cType2.Set(tType2), RT_OK);
  TRtTransVideoParam tRecorded = tType2;
  // Layout type 0 in the chosen output keeps each frame's recorded layout.
  tRecorded.dwLayoutType = 0;
  CTransferOutput cRecorded;
  ASSERT_EQ(cRecorded.Set(tRecorded), RT_OK);
  struct Mode {
    u32 dwStart, dwStreams, dwLayout;
  };
  struct Case {
    const char* what;
    const CTransferOutput* pcOutput;
    std::vector<TMCFRAMEHDR> frames;
    std::vector<Mode> modes;
  } const kCases[] = {
      {"video first, type 2 chosen", &cType2,
       {Video(1000, 0, 2, 1), Video(1066, 1, 2, 1), Video(1133, 0, 2, 1), Video(1200, 0, 3, 1)},
       {{1000, 2, 2}, {1200, 3, 2}}},
      {"audio first, type 2 chosen", &cType2,
       {Audio(1000, 0, 1), Video(1100, 0, 2, 1), Video(1166, 1, 2, 1)},
       {{980, 1, 2}, {1100, 2, 2}}},
      {"as recorded", &cRecorded,
       {Video(1000, 0, 2, 1), Video(1066, 1, 2, 1), Video(1133, 0, 2, 2)},
       {{1000, 2, 1}, {1133, 2, 2}}},
  };
  // The sink now expects the chosen picture in every composition.
  sink.width = 1280;
  sink.height = 720;
  sink.frame_rate = 30;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // With type 2, a change of stream count (2 to 3 at 1200) opens a composition, and the recorded
    // layout 1 is replaced by 2; with type 0, the layout change at 1133 opens one.
    sched.Begin(1, *c.pcOutput);
    for (TMCFRAMEHDR f : c.frames) EXPECT_EQ(Feed(f), 0u);
    std::vector<Mode> modes;
    // Only video modes are compared; audio modes and data are dropped.
    for (const Call& call : sink.Take())
      if (call.kind == Call::kVidMode) modes.push_back({call.dwStart, call.dwCount, call.dwLayout});
    ASSERT_EQ(modes.size(), c.modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
      EXPECT_EQ(modes[i].dwStart, c.modes[i].dwStart) << i;
      EXPECT_EQ(modes[i].dwStreams, c.modes[i].dwStreams) << i;
      EXPECT_EQ(modes[i].dwLayout, c.modes[i].dwLayout) << i;
    }
  }
}

}  // namespace
