/*
 * Tests the disk space alarm. DiskSpaceAlarmCallback turns a drive root and its free bytes into
 * level 0, 1 or 2 and passes it to g_pfDiskCheckCB with g_dwDiskCheckUserData. The DiskCheck_*
 * calls register drives and poll them. SetUp clears the recorded alarms, resets the alarm state,
 * and installs OnAlarm with user data 9. It also replaces the platform's free-space query with one
 * that reads free_mb_, so every poll sees the amount the test sets. TearDown undoes each step so
 * no drive, poll interval or fake source reaches the next test.
 */
#include "control/RecDiskCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Platform.h"
#include "base/TestDir.h"
#include "control/DiskSpaceAlarm.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_results.h"

namespace {

// Tests give free space in MB and scale it here: 40 becomes 41943040 bytes.
constexpr u64 kMB = 1ull << 20;

// Widens each char to one wchar_t, which keeps ASCII paths as they are but does not decode
// multi-byte UTF-8.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::mutex g_mutex;
std::vector<int> g_levels;
std::vector<u32> g_users;
// Level and user data go in under one lock, so both lists always have the same length, even when a
// poll thread calls this.
void OnAlarm(u8 byLevel, u32 dwUser) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_levels.push_back(byLevel);
  g_users.push_back(dwUser);
}
// Returns a copy, so callers read it without holding the lock while alarms are still appended.
std::vector<int> Levels() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_levels;
}

// Waits (without a time assertion) until the alarm list has n entries.
bool WaitForLevels(size_t n) {
  // At most 2000 sleeps of 5 ms, about 10 s, then it gives up and returns false.
  for (int i = 0; i < 2000 && Levels().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return Levels().size() >= n;
}

class DiskCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_levels.clear();
      g_users.clear();
    }
    // Clears remembered alarm state, so an earlier test cannot change which levels this one
    // reports.
    DiskSpaceAlarm_Reset();
    g_pfDiskCheckCB = OnAlarm;
    g_dwDiskCheckUserData = 9;
    free_mb_ = 40;
    // Every free-space query for any path reports free_mb_, and the 0 returned lets the query
    // succeed.
    plat::SetFreeSpaceSource([this](const std::string&, u64* free_bytes) {
      *free_bytes = free_mb_.load() * kMB;
      return 0;
    });
  }
  void TearDown() override {
    DiskCheck_UnregisterCallback(DiskSpaceAlarmCallback);
    DiskCheck_SetPollIntervalMs(0);
    plat::SetFreeSpaceSource(nullptr);
    g_pfDiskCheckCB = nullptr;
    DiskSpaceAlarm_Reset();
  }

  TestDir dir_;
  // Atomic because the poll thread reads it while the test body changes it.
  std::atomic<u64> free_mb_{40};
};

// The defaults behave as 50 and 200 MB: below 50 gives 2, 50 to 199 gives 1, 200 or more gives 0.
// Levels 1 and 2 repeat on every call. Level 0 comes only after an alarm, so 300 after 200 reports
// nothing.
TEST_F(DiskCheckTest, ReportsLevelsAgainstTheDefaultThresholds) {
  const std::wstring root = L"/data";
  struct Step {
    u64 free_mb;
    std::vector<int> reported;
  } steps[] = {
      {40, {2}},  {40, {2}}, {50, {1}},  // exactly level2 is level 1
      {150, {1}}, {200, {0}},            // exactly level1 is fine again
      {300, {}},  {10, {2}}, {300, {0}},
  };
  size_t seen = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.free_mb);
    DiskSpaceAlarmCallback(root.c_str(), s.free_mb * kMB);
    std::vector<int> all = Levels();
    // Compares only the alarms this step added, from index seen onward.
    EXPECT_EQ(std::vector<int>(all.begin() + seen, all.end()), s.reported);
    seen = all.size();
  }
  EXPECT_EQ(g_users.front(), 9u);
}

// Null and empty paths are refused. A path whose directories do not exist yet still resolves to
// its disk root. With 1000/500 MB there, 600 MB gives level 1. The other disk keeps the defaults,
// where 600 MB gives nothing.
TEST_F(DiskCheckTest, UsesTheThresholdsOfTheDiskHoldingThePath) {
  CZovRecordTransfer facade;
  EXPECT_EQ(facade.SetRecTransDiskCheckPartitionAlarm(nullptr, 1, 1), RT_ERR_GENERIC);
  EXPECT_EQ(facade.SetRecTransDiskCheckPartitionAlarm(L"", 1, 1), RT_ERR_GENERIC);
  std::wstring path = W(dir_.File("not/yet/there.tmp"));
  ASSERT_EQ(facade.SetRecTransDiskCheckPartitionAlarm(path.c_str(), 1000, 500), 0);
  const std::wstring root = DiskCheck_DriveRootOf(path.c_str());
  ASSERT_FALSE(root.empty());
  DiskSpaceAlarmCallback(root.c_str(), 600 * kMB);
  DiskSpaceAlarmCallback(L"/some/other/disk", 600 * kMB);
  EXPECT_EQ(Levels(), (std::vector<int>{1}));
}

TEST_F(DiskCheckTest, SaysNothingWithoutAHostCallback) {
  g_pfDiskCheckCB = nullptr;
  DiskSpaceAlarmCallback(L"/data", 1 * kMB);
  EXPECT_TRUE(Levels().empty());
}

// An empty path registers nothing. The same path twice still counts as one drive. Unregistering
// the callback removes the drive and stops polling.
TEST_F(DiskCheckTest, PollsExactlyWhileACallbackIsRegistered) {
  std::wstring path = W(dir_.Path());
  DiskCheck_RegisterCallback(L"", DiskSpaceAlarmCallback);
  EXPECT_FALSE(DiskCheck_IsPolling());
  DiskCheck_RegisterCallback(path.c_str(), DiskSpaceAlarmCallback);
  DiskCheck_RegisterCallback(path.c_str(), DiskSpaceAlarmCallback);
  EXPECT_EQ(DiskCheck_DriveCount(), 1u);
  EXPECT_TRUE(DiskCheck_IsPolling());
  DiskCheck_PollEvent();  // one callback per drive, however often registered
  EXPECT_EQ(Levels(), (std::vector<int>{2}));
  DiskCheck_UnregisterCallback(DiskSpaceAlarmCallback);
  EXPECT_EQ(DiskCheck_DriveCount(), 0u);
  EXPECT_FALSE(DiskCheck_IsPolling());
}

// After Init, SetParam and Start(TRUE), polling every 10 ms watches the disk holding the record
// base. Moving free space from 40 to 150 to 300 MB should give levels 2, 1 and 0.
TEST_F(DiskCheckTest, TheFacadeWatchesTheRecordingDiskOnItsOwnThread) {
  DiskCheck_SetPollIntervalMs(10);
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.SetRecTransDiskCheckCB(OnAlarm, 5), 0);
  ASSERT_EQ(facade.Init(), 0);
  TMcFileHdr hdr = {};
  hdr.dwVer = 1;
  hdr.dwSize = 156;
  std::wstring base = W(dir_.File("rec"));
  ASSERT_EQ(facade.SetParam(hdr, &base[0]), 0);
  ASSERT_EQ(facade.Start(TRUE), 0);
  ASSERT_TRUE(WaitForLevels(1));
  EXPECT_EQ(Levels()[0], 2);
  free_mb_ = 150;
  ASSERT_TRUE(WaitForLevels(1 + 1));
  // Level 2 may repeat before the new amount is seen, so this waits for a 1 without asserting.
  for (int i = 0; i < 2000 && Levels().back() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  free_mb_ = 300;
  for (int i = 0; i < 2000 && Levels().back() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Levels().back(), 0);
  std::vector<int> all = Levels();
  // Each level, once reached, repeats until the space changes; 0 comes once.
  std::vector<int> distinct;
  for (int l : all) {
    if (distinct.empty() || distinct.back() != l) distinct.push_back(l);
  }
  EXPECT_EQ(distinct, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(g_users.back(), 5u);
  EXPECT_EQ(facade.Start(FALSE), 0);
  EXPECT_FALSE(DiskCheck_IsPolling());
}

std::atomic<int> g_self_removals{0};
// Unregisters itself from inside a poll callback. A count of 1 shows the poller never calls it
// again after removal.
void RemoveMyself(const wchar_t*, u64) {
  ++g_self_removals;
  DiskCheck_UnregisterCallback(RemoveMyself);
}

TEST_F(DiskCheckTest, APollCallbackMayUnregisterItself) {
  DiskCheck_SetPollIntervalMs(5);
  std::wstring path = W(dir_.Path());
  DiskCheck_RegisterCallback(path.c_str(), RemoveMyself);
  for (int i = 0; i < 2000 && DiskCheck_IsPolling(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(DiskCheck_IsPolling());
  EXPECT_EQ(g_self_removals.load(), 1);
}

}  // namespace
