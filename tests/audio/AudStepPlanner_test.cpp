#include "audio/AudStepPlanner.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr u32 kFrameMs = 32;

TAudSetDataCnt Record(u32 start, u32 end, u32 dataMs, std::initializer_list<u32> ports, bool newSet = false) {
  TAudSetDataCnt r{};
  r.bNewPortSet = newSet ? 1 : 0;
  r.dwDataLen = dataMs;
  r.bAlign = 1;
  for (u32 p : ports) r.adwPort[r.dwPortNum++] = p;
  r.dwStartStepTime = start;
  r.dwEndStepTime = end;
  return r;
}

// The released actions of one port as text: 'A' audio, 'S' silence, 'D' discard.
std::string Drain(CAudStepPlanner& pl, u32 port, u32* discardMs = nullptr) {
  std::string s;
  TAudMixAct a{};
  while (pl.m_tAudMixInfo.aActs[port].Pop(&a)) {
    s += a.dwAct == AUD_ACT_AUDIO ? 'A' : (a.dwAct == AUD_ACT_MUTE ? 'S' : 'D');
    if (a.dwAct == AUD_ACT_DISCARD && discardMs) *discardMs += a.dwLenMs;
    if (a.dwAct != AUD_ACT_DISCARD) {
      EXPECT_EQ(kFrameMs, a.dwLenMs);
    }
  }
  return s;
}

TEST(AudStepPlanner, OnePortPlansPerDeliveredAmount) {
  const struct {
    u32 dataMs;
    std::string expect;
    u32 carry;
  } kCases[] = {
      {1440, std::string(45, 'A'), 0},
      {1000, std::string(14, 'S') + std::string(31, 'A'), 8},
      {1600, std::string(5, 'D') + std::string(45, 'A'), 0},
      {0, std::string(45, 'S'), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dataMs);
    CAudStepPlanner pl;
    pl.Reset(kFrameMs);
    ASSERT_TRUE(pl.PlanRecord(0, Record(0, 1440, c.dataMs, {0}, true)));
    EXPECT_EQ(45u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
    EXPECT_EQ(c.expect, Drain(pl, 0));
    EXPECT_EQ(c.carry, pl.CarryMs(0));
    ASSERT_EQ(45u, pl.m_tAudMixInfo.frameFlags.Size());
    EXPECT_EQ(1, pl.m_tAudMixInfo.frameFlags.Front());
    EXPECT_EQ(1u, pl.m_tAudMixInfo.portSets.Size());
  }
}

TEST(AudStepPlanner, CarryIsPlannedInTheNextStep) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  // 1000 ms leaves 8 ms; 1432 + 8 fill the next step exactly.
  pl.PlanRecord(0, Record(0, 1440, 1000, {0}, true));
  Drain(pl, 0);
  pl.PlanRecord(0, Record(1440, 2880, 1432, {0}));
  EXPECT_EQ(std::string(45, 'A'), Drain(pl, 0));
  EXPECT_EQ(0u, pl.CarryMs(0));
}

TEST(AudStepPlanner, SilentPortContributesSilenceWhileOtherSpeaks) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  EXPECT_FALSE(pl.PlanRecord(0, Record(0, 1440, 1440, {0, 1}, true)));  // waits for port 1
  EXPECT_EQ(0u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  EXPECT_TRUE(pl.PlanRecord(1, Record(0, 1440, 0, {0, 1}, true)));
  EXPECT_EQ(45u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  EXPECT_EQ(std::string(45, 'A'), Drain(pl, 0));
  EXPECT_EQ(std::string(45, 'S'), Drain(pl, 1));
}

TEST(AudStepPlanner, JoiningPortSwitchesThePortSetAtItsFirstStep) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  pl.PlanRecord(0, Record(0, 1440, 1440, {0, 1}, true));
  pl.PlanRecord(1, Record(0, 1440, 1440, {0, 1}, true));
  // The entry that adds port 2 starts at 1440.
  pl.PlanRecord(0, Record(1440, 2880, 1440, {0, 1, 2}, true));
  pl.PlanRecord(1, Record(1440, 2880, 1440, {0, 1, 2}, true));
  EXPECT_TRUE(pl.PlanRecord(2, Record(1440, 2880, 700, {0, 1, 2}, true)));
  auto& info = pl.m_tAudMixInfo;
  ASSERT_EQ(90u, info.frameFlags.Size());
  EXPECT_EQ(1, info.frameFlags.At(0));
  EXPECT_EQ(1, info.frameFlags.At(45));
  for (u32 i = 1; i < 90; ++i) {
    if (i != 45) {
      ASSERT_EQ(0, info.frameFlags.At(i)) << i;
    }
  }
  ASSERT_EQ(2u, info.portSets.Size());
  EXPECT_EQ(2u, info.portSets.At(0).dwPortNum);
  EXPECT_EQ(3u, info.portSets.At(1).dwPortNum);
  EXPECT_EQ(2u, info.portSets.At(1).adwPort[2]);
  EXPECT_EQ(std::string(24, 'S') + std::string(21, 'A'), Drain(pl, 2));
}

TEST(AudStepPlanner, PortListedWithoutNewEntryStillSwitchesTheSet) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  pl.PlanRecord(0, Record(0, 1440, 1440, {0}, true));
  pl.PlanRecord(0, Record(1440, 2880, 1440, {0, 1}));
  EXPECT_TRUE(pl.PlanRecord(1, Record(1440, 2880, 1440, {0, 1})));
  EXPECT_EQ(1, pl.m_tAudMixInfo.frameFlags.At(45));
  EXPECT_EQ(2u, pl.m_tAudMixInfo.portSets.Size());
}

TEST(AudStepPlanner, HugeSurplusFitsThePlanAndLosesNoStepTime) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  const u32 have = 1440 + 10000;
  pl.PlanRecord(0, Record(0, 1440, have, {0}, true));
  EXPECT_LE(pl.Plan().adwActNum[0], static_cast<u32>(AUD_MAX_PLAN_FRM));
  u32 discardMs = 0;
  const std::string acts = Drain(pl, 0, &discardMs);
  EXPECT_LE(acts.size(), static_cast<size_t>(AUD_MAX_PLAN_FRM));
  EXPECT_EQ(std::string(45, 'A'), acts.substr(acts.size() - 45));
  EXPECT_EQ(45u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  // All surplus in whole frames is discarded, the rest carried.
  EXPECT_EQ((have - 1440) / kFrameMs * kFrameMs, discardMs);
  EXPECT_EQ((have - 1440) % kFrameMs, pl.CarryMs(0));
}

TEST(AudStepPlanner, EntrySwitchInAStepTooShortForAFrameIsNotLost) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  pl.PlanRecord(0, Record(0, 1440, 1440, {0}, true));
  // A 20 ms step holding the new entry's start releases no frame...
  EXPECT_TRUE(pl.PlanRecord(0, Record(1440, 1460, 20, {0}, true)));
  EXPECT_EQ(45u, pl.m_tAudMixInfo.frameFlags.Size());
  EXPECT_EQ(20u, pl.CarryMs(0));
  // ...so the first frame of the next step carries the switch, and the flags stay in step with the frames.
  pl.PlanRecord(0, Record(1460, 2900, 1420, {0}));
  ASSERT_EQ(90u, pl.m_tAudMixInfo.frameFlags.Size());
  EXPECT_EQ(1, pl.m_tAudMixInfo.frameFlags.At(45));
  EXPECT_EQ(2u, pl.m_tAudMixInfo.portSets.Size());
}

TEST(AudStepPlanner, EmptyStepIsIgnored) {
  CAudStepPlanner pl;
  pl.Reset(kFrameMs);
  EXPECT_FALSE(pl.PlanRecord(0, Record(100, 100, 500, {0}, true)));
  EXPECT_EQ(0u, pl.m_tAudMixInfo.dwAbleMixCnt.load());
  EXPECT_FALSE(pl.PlanRecord(7, Record(0, 1440, 500, {0}, true)));
}

}  // namespace
