/*
 * Tests CAudStepPlanner, which takes closed step records per port and releases whole 32 ms mix
 * frames (1024 samples) into per-port action queues in m_tAudMixInfo. Alongside the queues it
 * records one flag per released frame, marking the frames that switch the port set, and a list of
 * the port sets. A step's frames are released only once every port listed in its entry has planned
 * it. The tests read the planner's info directly and empty a queue with Drain.
 */
#include "audio/AudStepPlanner.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "AudStepRecord.h"

namespace {

constexpr u32 kFrameMs = 32;
constexpr u32 kFrameSamples = 1024;  // 32 kHz

using audsteptest::Record;

// The released actions of one port as text: 'A' audio, 'S' silence, 'D' discard.
std::string Drain(CAudStepPlanner& pl, u32 port) {
  // Drain pops until the queue is empty, so a second call on the same port returns an empty
  // string.
  std::string s;
  TAudMixAct a{};
  while (pl.m_tAudMixInfo.aActs[port].Pop(&a)) {
    // Any action that is neither audio nor mute counts as a discard.
    s += a.dwAct == AUD_ACT_AUDIO ? 'A' : (a.dwAct == AUD_ACT_MUTE ? 'S' : 'D');
    EXPECT_EQ(kFrameMs, a.dwLenMs);
  }
  return s;
}

}  // namespace

// Steps of any length release the whole frames that end within them; the part
// of a frame past a step's end goes with the next, so the released audio never
// falls behind the timeline by a frame or more, whatever the cuts.
TEST(AudStepPlanner, ReleasesWholeFramesUpToEachStepsEndWithoutLosingTime) {
  const struct {
    const char* name;
    std::vector<u32> cuts;  // step ends, ms (steps start at 0)
  } kCases[] = {
      {"full steps", {1440, 2880, 4320}},
      {"cut at a pause and a join", {1000, 1013, 2453, 3893}},
      {"steps shorter than a frame", {10, 20, 30, 40, 1480}},
      {"ten minutes", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<u32> cuts = c.cuts;
    if (cuts.empty()) {
      // Cuts every 1440 ms up to 599040 ms, which gives 416 steps.
      for (u32 t = 1440; t <= 600000; t += 1440) cuts.push_back(t);
    }
    CAudStepPlanner pl;
    pl.Reset(kFrameMs, kFrameSamples);
    u32 start = 0;
    for (u32 end : cuts) {
      // Only the first step opens a new port set.
      pl.PlanRecord(0, Record(start, end, {0}, start == 0));
      // The check matches Record's 32 samples a ms. For a cut at 1000 ms that is 32000 samples: 31
      // frames (31744) are released, and the remaining 256 go with the next step.
      const u64 outEnd = static_cast<u64>(end) * 32;
      EXPECT_LE(pl.ReleasedSamples(), outEnd);
      EXPECT_LT(outEnd - pl.ReleasedSamples(), kFrameSamples) << "step ending at " << end;
      start = end;
    }
    // Only whole frames are released, so the released samples are always a multiple of 1024.
    EXPECT_EQ(pl.ReleasedSamples() / kFrameSamples, pl.m_tAudMixInfo.dwAbleMixCnt.load());
    EXPECT_EQ(std::string(pl.m_tAudMixInfo.dwAbleMixCnt.load(), 'A'), Drain(pl, 0));
  }
}

TEST(AudStepPlanner, WaitsForEveryPortOfTheEntry) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs, kFrameSamples);
  // The entry lists ports 0 and 1, so planning port 0 alone releases nothing and returns false.
  EXPECT_FALSE(pl.PlanRecord(0, Record(0, 1440, {0, 1}, true)));  // waits for port 1
  EXPECT_EQ(0u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  EXPECT_TRUE(pl.PlanRecord(1, Record(0, 1440, {0, 1}, true)));
  // 1440 ms is 46080 samples, which is exactly 45 frames.
  EXPECT_EQ(45u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  EXPECT_EQ(std::string(45, 'A'), Drain(pl, 0));
  EXPECT_EQ(std::string(45, 'A'), Drain(pl, 1));
}

TEST(AudStepPlanner, JoiningPortSwitchesThePortSetAtItsFirstStep) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs, kFrameSamples);
  pl.PlanRecord(0, Record(0, 1440, {0, 1}, true));
  pl.PlanRecord(1, Record(0, 1440, {0, 1}, true));
  pl.PlanRecord(0, Record(1440, 2880, {0, 1, 2}, true));
  pl.PlanRecord(1, Record(1440, 2880, {0, 1, 2}, true));
  EXPECT_TRUE(pl.PlanRecord(2, Record(1440, 2880, {0, 1, 2}, true)));
  const TAudMixInfo& info = pl.m_tAudMixInfo;
  // Frames 0 and 45 are the first of each port set, so only they are flagged.
  ASSERT_EQ(90u, info.frameFlags.Size());
  EXPECT_EQ(1, info.frameFlags.At(0));
  EXPECT_EQ(1, info.frameFlags.At(45));
  for (size_t i = 1; i < 90; ++i) {
    if (i != 45) {
      ASSERT_EQ(0, info.frameFlags.At(i)) << i;
    }
  }
  // The two sets are {0,1} and {0,1,2}, in the order they took effect.
  ASSERT_EQ(2u, info.portSets.Size());
  EXPECT_EQ(2u, info.portSets.At(0).dwPortNum);
  EXPECT_EQ(3u, info.portSets.At(1).dwPortNum);
  EXPECT_EQ(2u, info.portSets.At(1).adwPort[2]);
  // Port 2 joined at 1440 ms, so its queue holds only the second step's 45 frames.
  EXPECT_EQ(std::string(45, 'A'), Drain(pl, 2));
}

TEST(AudStepPlanner, PortListedWithoutNewEntryStillSwitchesTheSet) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs, kFrameSamples);
  pl.PlanRecord(0, Record(0, 1440, {0}, true));
  // There is no new-set flag here, but the grown port list alone makes the planner record a switch
  // at frame 45.
  pl.PlanRecord(0, Record(1440, 2880, {0, 1}));
  EXPECT_TRUE(pl.PlanRecord(1, Record(1440, 2880, {0, 1})));
  EXPECT_EQ(1, pl.m_tAudMixInfo.frameFlags.At(45));
  EXPECT_EQ(2u, pl.m_tAudMixInfo.portSets.Size());
}

TEST(AudStepPlanner, EntrySwitchInAStepTooShortForAFrameIsNotLost) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs, kFrameSamples);
  pl.PlanRecord(0, Record(0, 1440, {0}, true));
  // 1440 ms is 45 frames exactly: a 20 ms step releases nothing.
  EXPECT_TRUE(pl.PlanRecord(0, Record(1440, 1460, {0}, true)));
  EXPECT_EQ(45u, pl.m_tAudMixInfo.frameFlags.Size());
  pl.PlanRecord(0, Record(1460, 2900, {0}));
  // The next step ends at 2900 ms, which is 92800 samples or 90 whole frames, so frame 45 is the
  // first to carry the switch.
  ASSERT_EQ(90u, pl.m_tAudMixInfo.frameFlags.Size());
  EXPECT_EQ(1, pl.m_tAudMixInfo.frameFlags.At(45));
  EXPECT_EQ(2u, pl.m_tAudMixInfo.portSets.Size());
}

TEST(AudStepPlanner, EmptyStepIsIgnored) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs, kFrameSamples);
  // A step whose start equals its end is ignored. Port 7 is not in the entry's list, so its record
  // is refused.
  EXPECT_FALSE(pl.PlanRecord(0, Record(100, 100, {0}, true)));
  EXPECT_EQ(0u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  EXPECT_FALSE(pl.PlanRecord(7, Record(0, 1440, {0}, true)));
}
