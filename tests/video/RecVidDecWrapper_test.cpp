/*
 * Tests the time-step model and the decode stage that feeds the compositor. VidStepStartMs and
 * VidStepAtMs convert between a step index and milliseconds at a frame rate. CVidStepClock maps
 * input time to recording time across a pause. The fixture drives CRecVidDecWrapper: SetMode
 * announces a layout through SetNextMode and Send passes coded frames to SetDecInData. A consumer
 * thread takes one step at a time from GetCompInData and records each into seen_ until a final
 * layout carrying the end flag arrives.
 */
#include "video/RecVidDecWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "recordtransfer/rt_results.h"
#include "video/VideoPathTestUtil.h"

namespace {

using vptest::FrameHdr;
using vptest::Layout;
using vptest::Stream;

// Whole seconds must land exactly, with step f at 1000 ms and step 3600f at one hour. VidStepAtMs
// must invert VidStepStartMs over the first three seconds: every millisecond from a step's start
// to one before the next start maps back to that step.
TEST(VidStepTimeTest, StepsOfOneSecondAddUpToExactlyOneSecondAtEveryRate) {
  const u32 kRates[] = {1, 7, 15, 24, 25, 30, 60};
  for (u32 f : kRates) {
    SCOPED_TRACE(f);
    EXPECT_EQ(0u, VidStepStartMs(f, 0));
    EXPECT_EQ(1000u, VidStepStartMs(f, f));
    EXPECT_EQ(3600u * 1000u, VidStepStartMs(f, 3600ull * f)) << "no drift over an hour";
    for (u64 k = 0; k < 3 * f; ++k) {
      // The step of a step's own start is that step, and so is every time before the next.
      EXPECT_EQ(k, VidStepAtMs(f, VidStepStartMs(f, k))) << k;
      EXPECT_EQ(k, VidStepAtMs(f, VidStepStartMs(f, k + 1) - 1)) << k;
    }
  }
}

TEST(VidStepTimeTest, FifteenFramesStartAtTheRoundedUpThousandthsOf15) {
  // At 15 fps step k starts at k * 1000 / 15 rounded up: 66.7 gives 67, 133.3 gives 134 and 200
  // stays 200. At 25 fps the steps are exactly 40 ms apart.
  const u32 kStarts[] = {0, 67, 134, 200, 267, 334, 400, 467, 534, 600, 667};
  for (u32 k = 0; k < std::size(kStarts); ++k) EXPECT_EQ(kStarts[k], VidStepStartMs(15, k)) << k;
  for (u32 k = 0; k < 25; ++k) EXPECT_EQ(40u * k, VidStepStartMs(25, k)) << k;
}

TEST(VidStepTimeTest, APauseLeavesOutExactlyTheSkippedSpan) {
  struct Case {
    const char* name;
    u32 cutMs, resumeMs;
  } const kCases[] = {
      {"whole frames (6 s)", 7000, 13000},
      {"part of a frame", 7000, 12972},
      {"cut inside a step", 7030, 13030},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CVidStepClock clock;
    clock.SetFrameRate(15);
    clock.Begin(1000);
    // After Begin(1000) and a pause from cutMs to resumeMs, input time resumeMs + t becomes
    // recording time cutMs - 1000 + t; in the first case input 13000 maps to 6000. The slot chosen
    // for that time must start within 34 ms of it, about half of a 67 ms step, whereas the step
    // merely containing it could start up to 66 ms earlier.
    clock.NewRun(c.cutMs, c.resumeMs);
    for (u32 t = 0; t < 5000; t += 33) {
      // Recording time after the resume lands where the cut was, plus the time since.
      EXPECT_EQ(c.cutMs - 1000 + t, clock.OutMs(c.resumeMs + t));
      const u64 k = clock.SlotOf(c.resumeMs + t);
      const s64 d = static_cast<s64>(VidStepStartMs(15, k)) - (c.cutMs - 1000 + t);
      EXPECT_LE(d < 0 ? -d : d, 34) << "nearest step of " << t;
    }
  }
}

// What the compositor saw in one step.
struct StepSeen {
  u32 dwStreamNum;
  TVidDecOutData* ap[VID_MAX_WINDOWS];
  // 0xFFFFFFFF marks a window that had no picture in the step; adwSize holds 0 for such a window.
  u32 adwTime[VID_MAX_WINDOWS];
  u32 adwSize[VID_MAX_WINDOWS];
};

class RecVidDecWrapperTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { vtest::LoadVideoPlugins(); }
  // Every test starts with an initialised wrapper composing at 15 fps with decoding started, and
  // the step boundaries in the tests below assume this rate.
  void SetUp() override {
    ASSERT_EQ(0u, w_.InitRecVidDecWrapper());
    w_.SetDstFrameRate(15);
    ASSERT_EQ(0u, w_.StartVideoDec(TRUE));
  }
  // Clearing running_ ends the consumer's wait, so a test that never reaches Finish still joins
  // its thread.
  void TearDown() override { StopConsumer(); }

  u32 SetMode(u32 dwStartMs, u32 dwStreams, BOOL32 bEnd = FALSE, BOOL32 bNewStep = FALSE) {
    tagRecordVidMode m = Layout(dwStartMs, dwStreams);
    if (bEnd) m.dwEndTime = dwStartMs;
    u32 rate = 15;
    return w_.SetNextMode(&m, &rate, bNewStep, bEnd, FALSE);
  }
  void Send(const Stream& s, size_t i, u32 port, u32 window, u32 timeMs, u32 frameId = 0xFFFFFFFF) {
    TMCFRAMEHDR h = FrameHdr(s, i, port, window, timeMs, 1000 + port, frameId);
    ASSERT_EQ(0u, w_.SetDecInData(&h));
  }
  // The compositor side, on its own thread, until the end flag.
  void StartConsumer() {
    consumer_ = std::thread([this] {
      tagRecordVidMode mode{};
      for (;;) {
        TVidDecOutData* ap[VID_MAX_WINDOWS] = {};
        BOOL32 bEnd = FALSE;
        // A non-zero return ends the thread without setting ended_, which Finish then reports as a
        // failure.
        if (w_.GetCompInData(ap, &mode, &bEnd, &running_) != 0) return;
        if (bEnd) break;
        StepSeen s{};
        s.dwStreamNum = mode.dwStreamNum;
        for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
          s.ap[i] = ap[i];
          s.adwTime[i] = ap[i] ? ap[i]->dwTimeStamp : 0xFFFFFFFF;
          s.adwSize[i] = ap[i] ? ap[i]->dwYuvSize : 0;
        }
        // seen_ is written only by this thread, and the test reads it only after join, which
        // orders the accesses.
        seen_.push_back(s);
      }
      w_.ReturnCompInData();
      ended_ = TRUE;
    });
  }
  void StopConsumer() {
    running_ = FALSE;
    if (consumer_.joinable()) consumer_.join();
  }
  // Sends the final entry and waits for the consumer to see the end.
  void Finish(u32 dwEndMs) {
    ASSERT_EQ(0u, SetMode(dwEndMs, 0, TRUE));
    if (consumer_.joinable()) consumer_.join();
    EXPECT_TRUE(ended_.load());
  }

  CRecVidDecWrapper w_;
  std::thread consumer_;
  std::atomic<BOOL32> running_{TRUE};
  std::atomic<BOOL32> ended_{FALSE};
  std::vector<StepSeen> seen_;
};

TEST_F(RecVidDecWrapperTest, FrameAt140msClosesTwoStepsFirst) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  ASSERT_EQ(0u, SetMode(0, 1));
  Send(s, 0, 0, 0, 0);
  EXPECT_EQ(0u, w_.GetClosedStepCount());
  // The 140 ms frame belongs to the step starting at 134, so both earlier steps close on its
  // arrival, the second with no frame of its own.
  Send(s, 1, 0, 0, 140);
  EXPECT_EQ(2u, w_.GetClosedStepCount());
  StartConsumer();
  Finish(200);
  // Steps [0,67) and [67,134) closed, then [134,201) by the end entry.
  ASSERT_EQ(3u, seen_.size());
  EXPECT_EQ(0u, seen_[0].adwTime[0]);
  EXPECT_EQ(seen_[0].ap[0], seen_[1].ap[0]);  // no frame in [67,134): kept
  EXPECT_EQ(140u, seen_[2].adwTime[0]);
}

TEST_F(RecVidDecWrapperTest, SecondFrameOfAWindowInOneStepIsDecodedButNotShown) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  ASSERT_EQ(0u, SetMode(0, 1));
  Send(s, 0, 0, 0, 0);
  // The frames at 0 and 40 share the first step; the frame at 80 opens the second.
  Send(s, 1, 0, 0, 40);
  Send(s, 2, 0, 0, 80);
  ASSERT_NE(nullptr, w_.GetWorkingDecoder(0));
  EXPECT_EQ(3u, w_.GetWorkingDecoder(0)->GetInputCount());
  StartConsumer();
  Finish(100);
  ASSERT_EQ(2u, seen_.size());
  EXPECT_EQ(0u, seen_[0].adwTime[0]);
  EXPECT_EQ(80u, seen_[1].adwTime[0]);
  EXPECT_NE(0u, seen_[1].adwSize[0]);  // decodable only if 40 ms was decoded
}

// A 30 fps stream composed at 15 fps whose pictures carry receive-time
// jitter, `phase` ms after the output steps: any two consecutive pictures (a
// short event) show in at least one step.
void ExpectNoTwoConsecutivePicturesHide(RecVidDecWrapperTest* t, u32 phase) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 30, 2);
  const s32 kJitter[] = {0, 5, -4, 6, -6, 3, -6, 5, -2, 6, -5, 4, -6, 6, 0, -5, 4, -3, 6, -6,
                         3, -4, 6, -6, 2, 5, -3, 6, -6, 5, -2, 0, 6, -5, 1, -4, 6, -5, 4, -6};
  std::vector<u32> times;
  // Picture i is due at 100 + phase + i*1000/30 with integer division, plus its jitter. With phase
  // 0 the first three arrive at 100, 138 and 162.
  for (u32 i = 0; i < std::size(kJitter); ++i) times.push_back(100 + phase + i * 1000 / 30 + kJitter[i]);
  // The jitter never reorders pictures, so each timestamp identifies exactly one picture.
  for (u32 i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]);
  ASSERT_EQ(0u, t->SetMode(100, 1));
  t->StartConsumer();
  for (u32 i = 0; i < times.size(); ++i) t->Send(s, i, 0, 0, times[i]);
  t->Finish(times.back() + 34);
  std::vector<bool> shown(times.size(), false);
  for (const StepSeen& st : t->seen_) {
    // A picture counts as shown when its timestamp appears in window 0 of any step.
    for (u32 i = 0; i < times.size(); ++i) shown[i] = shown[i] || st.adwTime[0] == times[i];
  }
  for (u32 i = 0; i + 1 < times.size(); ++i) {
    EXPECT_TRUE(shown[i] || shown[i + 1]) << "pictures at " << times[i] << " and " << times[i + 1] << " never shown";
  }
}

// Pictures on the steps and half way: jitter crowds three into a step.
TEST_F(RecVidDecWrapperTest, TwoConsecutivePicturesOf30fpsNeverBothHideWhenJitterCrowdsAStep) {
  ExpectNoTwoConsecutivePicturesHide(this, 0);
}

// Pictures a quarter step either side of the steps: which is nearer is up to the jitter.
TEST_F(RecVidDecWrapperTest, TwoConsecutivePicturesOf30fpsNeverBothHideBetweenSteps) {
  ExpectNoTwoConsecutivePicturesHide(this, 17);
}

TEST_F(RecVidDecWrapperTest, WindowWithoutAnyPictureIsNullAndOthersMoveOn) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  ASSERT_EQ(0u, SetMode(0, 2));
  StartConsumer();
  for (u32 i = 0; i < 10; ++i) Send(s, i, 5, 0, i * 40);
  Finish(400);
  // 400 ms at 15 fps spans six steps.
  ASSERT_GE(seen_.size(), 6u);
  for (const StepSeen& st : seen_) {
    EXPECT_EQ(2u, st.dwStreamNum);
    EXPECT_EQ(nullptr, st.ap[1]);
    EXPECT_NE(nullptr, st.ap[0]);
  }
  EXPECT_GT(seen_.back().adwTime[0], seen_.front().adwTime[0]);
}

TEST_F(RecVidDecWrapperTest, RefusesWhatDoesNotFitTheModel) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 1);
  // 17 streams exceed what SetNextMode accepts. A layout may also not start before a frame that
  // has already been received.
  EXPECT_EQ(RT_ERR_GENERIC, SetMode(0, 17));
  ASSERT_EQ(0u, SetMode(0, 2));
  Send(s, 0, 0, 0, 500);
  EXPECT_EQ(RT_ERR_GENERIC, SetMode(400, 2));  // starts before the last frame

  struct Case {
    const char* what;
    u32 port, window, len;
  };
  const Case kCases[] = {{"port 16", 16, 0, 10}, {"window 16", 0, 16, 10}, {"too large", 0, 0, VID_BUF_SIZE + 1}};
  // One buffer is large enough for every case, so each header differs from a valid one only in the
  // field under test.
  std::vector<u8> big(VID_BUF_SIZE + 1, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TMCFRAMEHDR h = FrameHdr(s, 1, c.port, c.window, 540);
    h.pData = big.data();
    h.dwDataLen = c.len;
    EXPECT_EQ(RT_ERR_GENERIC, w_.SetDecInData(&h));
  }
  // A null header or null data gives RT_ERR_NO_OBJECT, distinct from the RT_ERR_GENERIC returned
  // for an out-of-range value.
  EXPECT_EQ(RT_ERR_NO_OBJECT, w_.SetDecInData(nullptr));
  TMCFRAMEHDR h = FrameHdr(s, 1, 0, 0, 540);
  h.pData = nullptr;
  EXPECT_EQ(RT_ERR_NO_OBJECT, w_.SetDecInData(&h));
  // A window of the layout without a pool yet (window 3 of a two-window layout).
  h = FrameHdr(s, 1, 1, 3, 540);
  EXPECT_EQ(RT_ERR_GENERIC, w_.SetDecInData(&h));
}

TEST_F(RecVidDecWrapperTest, LayoutWithFewerWindowsNeverStallsTheCompositor) {
  const Stream a = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 2);
  const Stream b = vptest::MakeStream("h264", vptest::kBlue, 160, 96, 25, 2);
  ASSERT_EQ(0u, SetMode(0, 2));
  StartConsumer();
  for (u32 i = 0; i < 20; ++i) {
    Send(a, i, 0, 0, i * 40);
    Send(b, i, 1, 1, i * 40);
  }
  // Window 1 got a picture in the step that closes with the layout change.
  ASSERT_EQ(0u, SetMode(800, 1));
  for (u32 i = 20; i < 40; ++i) Send(a, i, 0, 0, i * 40, i + 1);
  Finish(1600);
  // The consumer must keep receiving steps across the change from two windows to one and on to the
  // end at 1600.
  ASSERT_GE(seen_.size(), 20u);
  EXPECT_EQ(2u, seen_.front().dwStreamNum);
  EXPECT_EQ(1u, seen_.back().dwStreamNum);
  // The last picture sent is at 39 * 40 = 1560 ms, so the final step must show one of the last
  // pictures.
  EXPECT_GE(seen_.back().adwTime[0], 1500u);
}

TEST_F(RecVidDecWrapperTest, StreamMovedToAnotherWindowShowsThere) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 2);
  ASSERT_EQ(0u, SetMode(0, 3));
  StartConsumer();
  for (u32 i = 0; i < 10; ++i) Send(s, i, 4, 0, i * 40);
  ASSERT_EQ(0u, SetMode(400, 3));
  for (u32 i = 10; i < 30; ++i) Send(s, i, 4, 2, i * 40);
  Finish(1200);
  const StepSeen& last = seen_.back();
  // The newest picture, 29 * 40 = 1160 ms, shows in window 2 with a non-zero decoded size.
  EXPECT_EQ(1160u, last.adwTime[2]);
  EXPECT_NE(0u, last.adwSize[2]);
  ASSERT_NE(nullptr, last.ap[0]);
  EXPECT_LT(last.adwTime[0], 400u);  // window 0 keeps its last picture
}

TEST_F(RecVidDecWrapperTest, LossKeepsTheLastGoodPictureUntilTheNextKeyFrame) {
  const Stream s = vptest::MakeStream("h264", vptest::kRed, 160, 96, 25, 2, 25);
  const Stream o = vptest::MakeStream("h264", vptest::kBlue, 160, 96, 25, 2, 25);
  ASSERT_EQ(0u, SetMode(0, 2));
  StartConsumer();
  for (u32 i = 0; i < 40; ++i) {
    if (i != 5) Send(s, i, 0, 0, i * 40);  // picture 5 lost: 6..24 cannot be decoded
    Send(o, i, 1, 1, i * 40);
  }
  Finish(1600);
  for (const StepSeen& st : seen_) {
    const u32 t = st.adwTime[0];
    SCOPED_TRACE(t);
    EXPECT_NE(0u, st.adwSize[0]);               // never a picture-less frame once one was shown
    EXPECT_TRUE(t < 200 || t >= 1000);          // nothing from the undecodable stretch
  }
  // Meanwhile the other window moved on.
  u32 dwMoves = 0;
  // Counts the pairs of adjacent steps in which window 1's timestamp changed. At most one of the
  // seen_.size() - 1 pairs may repeat.
  for (size_t k = 1; k < seen_.size(); ++k) dwMoves += seen_[k].adwTime[1] != seen_[k - 1].adwTime[1];
  EXPECT_GE(dwMoves, seen_.size() - 2);
}

TEST_F(RecVidDecWrapperTest, EndWithoutAnyLayoutReportsTheEndAtOnce) {
  StartConsumer();
  Finish(0);
  // With no layout ever set, the end entry alone reaches the consumer, so no step is recorded.
  EXPECT_TRUE(seen_.empty());
}

TEST_F(RecVidDecWrapperTest, DestroyingWhileTheCompositorWaitsEndsTheWait) {
  // A separate wrapper on the heap that only started decoding and never gets a layout or a frame.
  auto* w = new CRecVidDecWrapper;
  w->StartVideoDec(TRUE);
  std::atomic<BOOL32> running{TRUE};
  std::thread t([&] {
    TVidDecOutData* ap[VID_MAX_WINDOWS] = {};
    tagRecordVidMode m{};
    BOOL32 bEnd = FALSE;
    EXPECT_EQ(RT_ERR_GENERIC, w->GetCompInData(ap, &m, &bEnd, &running));
  });
  // The 20 ms pause gives the thread time to enter its wait before running is cleared. The call
  // must then return RT_ERR_GENERIC, and the wrapper is deleted only after the join.
  plat::SleepMs(20);
  running = FALSE;
  t.join();
  delete w;
}

}  // namespace
