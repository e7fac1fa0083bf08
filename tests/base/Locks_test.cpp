/*
 * Checks the two lock types. CSemaphoreCom must be created with SemCreate before use, and its
 * owning thread may take it again. CAutoLockCom guards it, taking the lock for a scope and giving
 * it back at the end. CThreadSafeLock records a name, file and line for each nested Acquire and
 * lists them as holders. It logs one contention report per wait to Telnet and ignores Release from
 * a thread that does not hold it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/Platform.h"
#include "base/SemaphoreCom.h"
#include "base/ThreadSafeLock.h"
#include "base/TelnetCapture.h"
#include "base/TestDir.h"

namespace {

TEST(SemaphoreCom, UncreatedLockRefusesAndLogs) {
  CSemaphoreCom sem;
  testing::internal::CaptureStdout();
  EXPECT_EQ(sem.Take(), FALSE);
  sem.Give();
  { CAutoLockCom guard(&sem); }  // does nothing
  { CAutoLockCom guard(nullptr); }
  std::string out = testing::internal::GetCapturedStdout();
  // Of the four calls on an uncreated or null lock, only two print the null-handle message.
  EXPECT_EQ(CountOf(out, "SEMAPHORE_HANDLE m_hSem = NULL\n"), 2u) << out;
}

TEST(SemaphoreCom, IsReentrantForItsOwner) {
  CSemaphoreCom sem;
  sem.SemCreate(1, 1);
  EXPECT_TRUE(sem.Take());
  // The owner takes the lock a second time without blocking, and the guard nests a third. Two Give
  // calls then free it for the other thread.
  EXPECT_TRUE(sem.Take());
  { CAutoLockCom guard(&sem); }
  sem.Give();
  sem.Give();
  // Free again: another thread can take it.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    CAutoLockCom guard(&sem);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(SemaphoreCom, GuardsACounterAcrossThreads) {
  CSemaphoreCom sem;
  sem.SemCreate(1, 1);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CAutoLockCom guard(&sem);
      // Reading and writing in separate steps means any unguarded overlap would lose increments;
      // two threads of 20000 must give exactly 40000.
      long v = counter;
      counter = v + 1;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

TEST(ThreadSafeLock, RecordsNestedHoldersAndForgetsThemOnRelease) {
  CThreadSafeLock lock;
  char text[1024];
  lock.Acquire("Outer", "/a/b/disk.cpp", 10);
  lock.Acquire("Inner", "c:\\src\\mon.cpp", 20);
  lock.HoldersText(text, sizeof(text));
  // Holders are listed outermost first and joined by "; ", and each path is cut to its last
  // component for both slash styles.
  EXPECT_STREQ(text, "Outer@disk.cpp:10; Inner@mon.cpp:20");
  EXPECT_EQ(lock.OwnerThreadId(), plat::CurrentThreadId());
  lock.Release();
  lock.HoldersText(text, sizeof(text));
  EXPECT_STREQ(text, "Outer@disk.cpp:10");
  lock.Release();
  lock.HoldersText(text, sizeof(text));
  EXPECT_STREQ(text, "");
  // Once every nested Acquire has been released, no thread owns the lock and the id reads 0.
  EXPECT_EQ(lock.OwnerThreadId(), 0u);
}

TEST(ThreadSafeLock, WaiterLogsBothContentionMessagesOnceThenGetsTheLock) {
  CThreadSafeLock lock;
  const u32 holder_tid = plat::CurrentThreadId();
  TelnetCapture telnet;
  lock.Acquire("Holder", "mon.cpp", 5);
  std::atomic<bool> acquired{false};
  std::atomic<u32> waiter_tid{0};
  std::thread waiter([&] {
    waiter_tid = plat::CurrentThreadId();
    THREAD_SAFE_LOCK(lock);
    acquired = true;
  });
  // The holder keeps the lock until the waiter has logged, so the waiter is known to be blocked
  // before Release.
  telnet.WaitFor("lock hold by");
  EXPECT_FALSE(acquired);
  lock.Release();
  waiter.join();
  EXPECT_TRUE(acquired);
  std::string out = telnet.Text();
  char expect_wait[128];
  // Thread ids appear in the log as eight hex digits.
  snprintf(expect_wait, sizeof(expect_wait), "(tid:0x%08X).\n", waiter_tid.load());
  char expect_hold[128];
  snprintf(expect_hold, sizeof(expect_hold), "lock hold by tid:0x%08X, Holder@mon.cpp:5\n", holder_tid);
  EXPECT_EQ(CountOf(out, "waiting lock at "), 1u) << out;
  EXPECT_EQ(CountOf(out, expect_wait), 1u) << out;
  EXPECT_EQ(CountOf(out, expect_hold), 1u) << out;
}

TEST(ThreadSafeLock, ReleaseByAnotherThreadIsIgnored) {
  CThreadSafeLock lock;
  lock.Acquire("Holder", "mon.cpp", 5);
  testing::internal::CaptureStdout();
  std::thread other([&] { lock.Release(); });
  other.join();
  // Captured output from the foreign Release is discarded; only the owner check below matters.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lock.OwnerThreadId(), plat::CurrentThreadId());
  lock.Release();
  EXPECT_EQ(lock.OwnerThreadId(), 0u);
}

}  // namespace
