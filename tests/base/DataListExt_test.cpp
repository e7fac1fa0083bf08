/*
 * Checks the pointer list CMediaListCom and the two-list buffer pool CDataListExt. The list
 * rejects null and values already present, adds at either end and indexes from the head. The pool
 * moves buffers between a free list and a full list: a producer takes a free buffer and adds it as
 * full, and a consumer takes full buffers oldest first and hands them back as free. The buffers
 * are addresses in g_bufs, which the lists store but never read or write.
 */
#include "base/DataListExt.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/MediaListCom.h"

namespace {

// Distinct non-null addresses to move around; the lists never touch them.
int g_bufs[8];
void* Buf(int i) { return &g_bufs[i]; }

TEST(MediaListCom, IgnoresNullAndDuplicateValues) {
  CMediaListCom list;
  list.AddDataTail(Buf(0));
  list.AddDataTail(nullptr);
  list.AddDataFront(nullptr);
  // Adding a value already present, at either end, leaves the count at one.
  list.AddDataTail(Buf(0));
  list.AddDataFront(Buf(0));
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetDataByIndex(0), Buf(0));
}

TEST(MediaListCom, KeepsFrontAndTailOrderAndIndexesFromTheHead) {
  CMediaListCom list;
  list.AddDataTail(Buf(1));
  list.AddDataTail(Buf(2));
  list.AddDataFront(Buf(0));
  ASSERT_EQ(list.GetCount(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(list.GetDataByIndex(i), Buf(static_cast<int>(i)));
  // Index 3 equals the count of 3 and yields null rather than an element.
  EXPECT_EQ(list.GetDataByIndex(3), nullptr);  // index == count
}

TEST(MediaListCom, RemovesOnlyWhatIsThere) {
  CMediaListCom list;
  list.AddDataTail(Buf(0));
  list.AddDataTail(Buf(1));
  list.RemoveData(Buf(5));
  EXPECT_EQ(list.GetCount(), 2u);
  list.RemoveData(Buf(0));
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetDataByIndex(0), Buf(1));
  list.RemoveAllData();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetDataByIndex(0), nullptr);
}

// A pool with `n` free buffers.
class PoolTest : public testing::Test {
 protected:
  void Fill(int n) {
    for (int i = 0; i < n; ++i) pool_.AddFreeNode(Buf(i));
  }
  CDataListExt pool_;
};

TEST_F(PoolTest, ProducerConsumerCycleMovesBuffersOldestFirst) {
  Fill(3);
  EXPECT_EQ(pool_.GetFreeCount(), 3u);
  // Each free buffer goes to the tail of the full list, so Buf(0), Buf(1) and Buf(2) come out of
  // GetFullNode in that order.
  for (int i = 0; i < 3; ++i) pool_.AddFullNode(pool_.GetFreeNode(FALSE), FALSE);
  EXPECT_EQ(pool_.GetFreeCount(), 0u);
  EXPECT_EQ(pool_.GetFullCount(), 3u);
  for (int i = 0; i < 3; ++i) {
    void* p = pool_.GetFullNode();
    EXPECT_EQ(p, Buf(i));
    pool_.AddFreeNode(p);
  }
  EXPECT_EQ(pool_.GetFullNode(), nullptr);
  EXPECT_EQ(pool_.GetFreeCount(), 3u);
}

TEST_F(PoolTest, UnforcedTakeFromEmptyFreeListLeavesFullBuffersAlone) {
  Fill(2);
  pool_.AddFullNode(pool_.GetFreeNode(FALSE), FALSE);
  pool_.AddFullNode(pool_.GetFreeNode(FALSE), FALSE);
  // Without force an empty free list gives null and takes nothing from the full list.
  EXPECT_EQ(pool_.GetFreeNode(FALSE), nullptr);
  EXPECT_EQ(pool_.GetFullCount(), 2u);
  EXPECT_EQ(pool_.GetFreeCount(), 0u);
}

TEST_F(PoolTest, ForcedTakeReusesTheOldestFullBuffer) {
  Fill(3);
  for (int i = 0; i < 3; ++i) pool_.AddFullNode(pool_.GetFreeNode(FALSE), FALSE);
  // Forced, with the free list empty, the oldest full buffer Buf(0) is taken, leaving Buf(1) at
  // the head.
  EXPECT_EQ(pool_.GetFreeNode(TRUE), Buf(0));
  EXPECT_EQ(pool_.GetFullCount(), 2u);
  EXPECT_EQ(pool_.GetFullNode(), Buf(1));
}

TEST_F(PoolTest, FullBufferPutBackInFrontIsTakenNext) {
  Fill(3);
  for (int i = 0; i < 2; ++i) pool_.AddFullNode(pool_.GetFreeNode(FALSE), FALSE);
  void* x = pool_.GetFreeNode(FALSE);
  // TRUE puts x at the head of the full list, ahead of the two added earlier.
  pool_.AddFullNode(x, TRUE);
  EXPECT_EQ(pool_.GetFullNode(), x);
}

TEST_F(PoolTest, NullBuffersAreIgnored) {
  pool_.AddFreeNode(nullptr);
  pool_.AddFullNode(nullptr, FALSE);
  pool_.AddFullNode(nullptr, TRUE);
  EXPECT_EQ(pool_.GetFreeCount(), 0u);
  EXPECT_EQ(pool_.GetFullCount(), 0u);
}

TEST_F(PoolTest, ClearAllEmptiesBothListsWithoutTouchingBuffers) {
  Fill(4);
  pool_.AddFullNode(pool_.GetFreeNode(FALSE), FALSE);
  g_bufs[0] = 1234;
  pool_.ClearAll();
  EXPECT_EQ(pool_.GetFreeCount(), 0u);
  EXPECT_EQ(pool_.GetFullCount(), 0u);
  EXPECT_EQ(pool_.GetFreeNode(TRUE), nullptr);
  // ClearAll drops only the lists' entries; the value written into buffer 0 survives.
  EXPECT_EQ(g_bufs[0], 1234);
}

TEST_F(PoolTest, ConcurrentProducerAndConsumerLoseNoBuffer) {
  Fill(4);
  constexpr int kRounds = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kRounds; ++i) {
      void* p;
      while ((p = pool_.GetFreeNode(FALSE)) == nullptr) std::this_thread::yield();
      pool_.AddFullNode(p, FALSE);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    void* p;
    while ((p = pool_.GetFullNode()) == nullptr) std::this_thread::yield();
    pool_.AddFreeNode(p);
  }
  producer.join();
  // After equal rounds on both sides every buffer is back on the free list.
  EXPECT_EQ(pool_.GetFreeCount(), 4u);
  EXPECT_EQ(pool_.GetFullCount(), 0u);
}

}  // namespace
