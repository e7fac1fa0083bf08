// The read thread's small policies: when a flushed transfer counts as
// stalled, and when the pipeline is built anew.
#include <gtest/gtest.h>

#include "transfer/PipelineRecycle.h"
#include "base/StallWatch.h"

namespace {

TEST(StallWatch, OnlyAnUnchangedSignatureForTheWholeLimitIsAStall) {
  CStallWatch watch;
  watch.Arm(1000);
  u32 idle = 0;
  const long long a = CStallWatch::Signature(100, 0, FALSE, FALSE);
  EXPECT_FALSE(watch.Stalled(a, 1000, 500, &idle));
  EXPECT_FALSE(watch.Stalled(a, 1499, 500, &idle));
  EXPECT_EQ(idle, 499u);
  EXPECT_TRUE(watch.Stalled(a, 1500, 500, &idle));
  // Any part moving is progress: output bytes, a file switch, an end report.
  const long long kMoves[] = {CStallWatch::Signature(101, 0, FALSE, FALSE), CStallWatch::Signature(101, 1, FALSE, FALSE),
                              CStallWatch::Signature(101, 1, TRUE, FALSE), CStallWatch::Signature(101, 1, TRUE, TRUE)};
  u32 now = 2000;
  for (long long sig : kMoves) {
    SCOPED_TRACE(sig);
    EXPECT_FALSE(watch.Stalled(sig, now, 500, &idle));
    EXPECT_EQ(idle, 0u);
    now += 499;
    EXPECT_FALSE(watch.Stalled(sig, now, 500, &idle));
  }
  EXPECT_FALSE(watch.Stalled(kMoves[3], now + 10000, 0, &idle));  // no limit
}

TEST(PipelineRecycle, EveryFailureAndEveryTwelfthGoodTransferEndTheirPipeline) {
  CPipelineRecycle recycle;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (u32 i = 0; i < CPipelineRecycle::kRecycleAfter + 1; ++i) EXPECT_FALSE(recycle.AfterTransfer(0)) << i;
    EXPECT_TRUE(recycle.AfterTransfer(0));
  }
  EXPECT_FALSE(recycle.AfterTransfer(0));
  EXPECT_TRUE(recycle.AfterTransfer(403));
  EXPECT_FALSE(recycle.AfterTransfer(0));
}

}  // namespace
