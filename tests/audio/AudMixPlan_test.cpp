#include "audio/AudMixPlan.h"

#include <gtest/gtest.h>

#include "AudStepRecord.h"

using audsteptest::Record;

// Frames are released only when every port of the entry is planned; each
// then mixes every port, and only the first switches to the entry's ports.
TEST(AudMixPlanTest, FramesOfAStepMixEveryPortAndOnlyTheFirstSwitchesTheSet) {
  CAudMixPlan plan;
  plan.Reset(32, 1024);
  plan.PlanRecord(0, Record(0, 1440, {0, 1}, true));
  EXPECT_EQ(0u, plan.ReleasedFrames()) << "port 1 is not planned yet";
  plan.PlanRecord(1, Record(0, 1440, {0, 1}, true));
  ASSERT_EQ(45u, plan.ReleasedFrames());
  TAudPortSet set{};
  for (u32 f = 0; f < 45; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    TAudFramePlan fp{};
    ASSERT_TRUE(plan.TakeFrame(&set, &fp));
    EXPECT_EQ(f == 0, fp.bNewSet != FALSE);
    ASSERT_EQ(2u, set.dwPortNum);
    for (u32 i = 0; i < 2; ++i) {
      EXPECT_EQ(i, set.adwPort[i]);
      EXPECT_EQ(static_cast<u32>(AUD_ACT_AUDIO), fp.atAct[i].tAct.dwAct);
      EXPECT_EQ(32u, fp.atAct[i].tAct.dwLenMs);
      EXPECT_EQ(0u, fp.atAct[i].dwDiscardCnt);
    }
  }
  TAudFramePlan fp{};
  EXPECT_FALSE(plan.TakeFrame(&set, &fp));
  EXPECT_EQ(0u, plan.ReleasedFrames());
}

// A second port joins with a new entry: the first frame of its step
// switches the set, the frames before it keep the old one.
TEST(AudMixPlanTest, AJoiningPortSwitchesTheSetAtTheFirstFrameOfItsStep) {
  CAudMixPlan plan;
  plan.Reset(32, 1024);
  plan.PlanRecord(0, Record(0, 1440, {0}, true));
  plan.PlanRecord(0, Record(1440, 2880, {0, 1}, true));
  plan.PlanRecord(1, Record(1440, 2880, {0, 1}, true));
  ASSERT_EQ(90u, plan.ReleasedFrames());
  TAudPortSet set{};
  for (u32 f = 0; f < 90; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    TAudFramePlan fp{};
    ASSERT_TRUE(plan.TakeFrame(&set, &fp));
    EXPECT_EQ(f == 0 || f == 45, fp.bNewSet != FALSE);
    EXPECT_EQ(f < 45 ? 1u : 2u, set.dwPortNum);
  }
}

// Reset (between transfers) forgets what was released and not taken.
TEST(AudMixPlanTest, ResetForgetsReleasedFrames) {
  CAudMixPlan plan;
  plan.Reset(32, 1024);
  plan.PlanRecord(0, Record(0, 1440, {0}, true));
  ASSERT_EQ(45u, plan.ReleasedFrames());
  plan.Reset(32, 1024);
  EXPECT_EQ(0u, plan.ReleasedFrames());
  TAudPortSet set{};
  TAudFramePlan fp{};
  EXPECT_FALSE(plan.TakeFrame(&set, &fp));
}
