/*
 * Tests CStageTask through a subclass whose worker thread counts rounds only while the stage is
 * both initialised and started. Starting before StartStageThread runs is refused.
 */
#include "base/StageTask.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/Platform.h"
#include "recordtransfer/rt_results.h"

namespace {

// A stage whose worker counts its rounds while started.
class CountingStage : public CStageTask {
 public:
  CountingStage() : CStageTask("CountingStage", "countW") {}
  ~CountingStage() override { DestroyTask(); }
  u32 Init() { return StartStageThread(); }
  u32 Start(BOOL32 bStart) { return SetStageStarted(bStart, "Start"); }
  // Keeps looping until the running flag for nTaskId is cleared, sleeping 1 ms per round.
  void RealTaskProcess(u32 nTaskId) override {
    while (m_pTaskRunning[nTaskId].load()) {
      if (m_bInit && m_bStart) ++rounds;
      plat::SleepMs(1);
    }
  }
  std::atomic<u32> rounds{0};
};

TEST(StageTask, StartingBeforeTheThreadRunsIsRefusedAndStartedWorkRuns) {
  CountingStage stage;
  EXPECT_FALSE(stage.IsInitialised());
  EXPECT_EQ(RT_ERR_GENERIC, stage.Start(TRUE));
  EXPECT_FALSE(stage.IsStarted());
  ASSERT_EQ(0u, stage.Init());
  EXPECT_TRUE(stage.IsInitialised());
  EXPECT_EQ(1u, stage.GetTaskNum());
  EXPECT_EQ(0u, stage.Start(TRUE));
  EXPECT_TRUE(stage.IsStarted());
  // Waits up to about 5 seconds for the worker to count its first round.
  for (int i = 0; i < 5000 && stage.rounds.load() == 0; ++i) plat::SleepMs(1);
  EXPECT_NE(0u, stage.rounds.load());
  EXPECT_EQ(0u, stage.Start(FALSE));
  EXPECT_FALSE(stage.IsStarted());
}

}  // namespace
