#include "audio/AudStepTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "audio/AudPcmUnits.h"
#include "base/LoopBuf.h"
#include "recordtransfer/rt_results.h"

namespace {

constexpr u32 kBufLen = 1u << 17;

void InitLoop(CLoopBuf& loop) { ASSERT_TRUE(loop.LoopBuf_init(new u8[kBufLen], kBufLen)); }

// One port on a timeline in mode 16 (32 kHz mono, 32 ms frames); waits for
// room never happen (the buffers are large enough).
class AudStepTimelineTest : public testing::Test {
 protected:
  void SetUp() override {
    for (auto& l : ports_) InitLoop(l);
    InitLoop(stage_);
    ASSERT_TRUE(GetPcmHeadFromMode(16, &fmt_));
    Restart();
  }

  // A fresh timeline whose first entry (port 0) starts at 0.
  void Restart() {
    for (auto& l : ports_) l.LoopBuf_reset();
    tl_.Reset(fmt_);
    TRecordAudMode entry{};
    entry.dwPortNum = 1;
    ASSERT_EQ(RT_OK, tl_.SetEntry(entry, FALSE, FALSE));
  }

  // A frame of port 0 ending at ts of durMs ms, every sample `value`.
  void Place(u32 ts, u32 durMs, s16 value) {
    std::vector<s16> pcm(durMs * 32, value);
    ASSERT_EQ(pcm.size() * 2, stage_.LoopBuf_put(reinterpret_cast<u8*>(pcm.data()), pcm.size() * 2));
    tl_.OnFrame(0, ts, durMs);
    tl_.PlaceFrame(0, ts, durMs, 0, &stage_, scratch_.data());
  }

  // Port 0's buffer as runs of (value, samples).
  std::vector<std::pair<s16, u32>> Runs() {
    std::vector<s16> pcm(ports_[0].LoopBuf_dataLen() / 2);
    if (!pcm.empty()) ports_[0].LoopBuf_get(reinterpret_cast<u8*>(pcm.data()), pcm.size() * 2);
    std::vector<std::pair<s16, u32>> runs;
    for (s16 v : pcm) {
      if (runs.empty() || runs.back().first != v) runs.push_back({v, 0});
      ++runs.back().second;
    }
    return runs;
  }

  CLoopBuf ports_[AUD_MAX_PORT];
  CLoopBuf stage_;
  std::vector<u8> scratch_ = std::vector<u8>(AUD_PCM_BUF_LEN);
  TPcmHead fmt_{};
  CAudStepTimeline tl_{ports_, [] { return TRUE; }};
};

}  // namespace

// Each frame lands at its time-stamp position: a hole becomes silence where
// it is, an overlap loses its head, a difference of a millisecond is rounding.
TEST_F(AudStepTimelineTest, FramesLandAtTheirTimeStampPosition) {
  struct Case {
    const char* name;
    u32 secondTs;
    std::vector<std::pair<s16, u32>> runs;
  };
  const Case kCases[] = {
      {"back to back", 64, {{1000, 1024}, {2000, 1024}}},
      {"a hole of 32 ms becomes silence", 96, {{1000, 1024}, {0, 1024}, {2000, 1024}}},
      {"an overlap of 16 ms loses the second frame's head", 48, {{1000, 1024}, {2000, 512}}},
      {"1 ms late is rounding", 65, {{1000, 1024}, {2000, 1024}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    Place(32, 32, 1000);
    Place(c.secondTs, 32, 2000);
    EXPECT_EQ(c.runs, Runs());
  }
}

// A step is cut by the first frame that starts at its end and queued for the
// planner once its port has delivered up to its end.
TEST_F(AudStepTimelineTest, AStepIsQueuedOnceItsPortDeliveredToItsEnd) {
  for (u32 ts = 32; ts <= 1440; ts += 32) Place(ts, 32, 100);
  EXPECT_EQ(0u, tl_.WaitingRecords()) << "no frame has started at the step's end yet";
  Place(1472, 32, 100);
  ASSERT_EQ(1u, tl_.WaitingRecords());
  u32 port = 99;
  TAudSetDataCnt rec{};
  ASSERT_TRUE(tl_.TakeClosedRecord(&port, &rec));
  EXPECT_EQ(0u, port);
  EXPECT_EQ(0u, rec.dwStartStepTime);
  EXPECT_EQ(1440u, rec.dwEndStepTime);
  EXPECT_EQ(1440u * 32, rec.qwOutEnd);
  EXPECT_EQ(45u, rec.dwFrameCnt);
  EXPECT_EQ(1440u, rec.dwDataLen);
  EXPECT_EQ(1u, rec.bNewPortSet);
  EXPECT_EQ(0u, tl_.WaitingRecords());
  EXPECT_FALSE(tl_.AllRecordsTaken()) << "no final entry yet";
}

// The final entry closes the open step at its start and ends the input.
TEST_F(AudStepTimelineTest, TheFinalEntryClosesTheOpenStepAtItsStart) {
  for (u32 ts = 32; ts <= 320; ts += 32) Place(ts, 32, 100);
  TRecordAudMode fin{};
  fin.dwStartTime = 320;
  ASSERT_EQ(RT_OK, tl_.SetEntry(fin, FALSE, TRUE));
  EXPECT_TRUE(tl_.IsEndOfInput());
  ASSERT_EQ(1u, tl_.WaitingRecords());
  u32 port = 99;
  TAudSetDataCnt rec{};
  ASSERT_TRUE(tl_.TakeClosedRecord(&port, &rec));
  EXPECT_EQ(320u, rec.dwEndStepTime);
  EXPECT_EQ(320u * 32, rec.qwOutEnd);
  EXPECT_TRUE(tl_.AllRecordsTaken());
  EXPECT_EQ(0u, tl_.StartMs());
  EXPECT_EQ(320u, tl_.EndMs());
  EXPECT_EQ(320u, tl_.LastDataMs());
}

// Everybody silent for eleven minutes while the cameras go on: the hole is
// filled step by step as the mixer drains, never all at once into a buffer
// nobody may empty yet (which would hold the read thread for ever).
TEST(AudStepTimelineLongHole, AHoleOfElevenMinutesIsFilledAsTheMixerDrains) {
  CLoopBuf ports[AUD_MAX_PORT];
  CLoopBuf stage;
  for (auto& l : ports) InitLoop(l);
  InitLoop(stage);
  TPcmHead fmt{};
  ASSERT_TRUE(GetPcmHeadFromMode(16, &fmt));
  std::atomic<bool> stop{false};
  CAudStepTimeline tl(ports, [&stop] { return stop.load() ? TRUE : FALSE; });
  tl.Reset(fmt);
  TRecordAudMode entry{};
  entry.dwPortNum = 1;
  ASSERT_EQ(RT_OK, tl.SetEntry(entry, FALSE, FALSE));

  // The mixer's side: takes each released step and empties its samples.
  std::atomic<bool> done{false};
  std::atomic<u32> steps{0};
  std::thread mixer([&] {
    std::vector<u8> buf(AUD_PCM_BUF_LEN);
    u64 drained = 0;
    while (!done) {
      u32 port = 0;
      TAudSetDataCnt rec{};
      if (tl.WaitingRecords() == 0 || !tl.TakeClosedRecord(&port, &rec)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ++steps;
      while (drained < rec.qwOutEnd && !done) {
        const u32 want = static_cast<u32>(std::min<u64>(buf.size() / 2, rec.qwOutEnd - drained));
        const u32 got = ports[0].LoopBuf_get(buf.data(), want * 2) / 2;
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drained += got;
      }
    }
  });
  std::vector<u8> scratch(AUD_PCM_BUF_LEN);
  auto place = [&](u32 ts) {
    std::vector<s16> pcm(32 * 32, 100);
    stage.LoopBuf_put(reinterpret_cast<u8*>(pcm.data()), static_cast<u32>(pcm.size() * 2));
    tl.OnFrame(0, ts, 32);
    tl.PlaceFrame(0, ts, 32, 0, &stage, scratch.data());
  };
  place(32);
  auto after = std::async(std::launch::async, [&] { place(660000 + 32); });
  const bool finished = after.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stop = true;  // releases a wait that would never end
  after.wait();
  done = true;
  mixer.join();
  EXPECT_TRUE(finished) << "placing the frame after the hole waited for room nobody could make";
  EXPECT_GE(steps.load(), 660000u / AUD_STEP_MS - 1) << "the hole's steps were not released as they filled";
}
