/*
 * Keeps the watched path, per-drive thresholds in MB and the set of drives with a raised alarm,
 * and turns each poll's free space into an alarm level for the host's callback. The table and the
 * raised set share one mutex, because configuration runs on the host's threads and the poll on its
 * own. A low drive is reported at every poll, while recovery is reported once and only after an
 * alarm.
 */
#include "control/DiskSpaceAlarm.h"

#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"

wchar_t g_awcDiskCheckPath[MAX_MC_PATH] = {0};
std::atomic<PFDiskCheckCB> g_pfDiskCheckCB{nullptr};
std::atomic<u32> g_dwDiskCheckUserData{0};

namespace {

struct Levels {
  u32 dwLevel1MB;
  u32 dwLevel2MB;
};

// Thresholds per drive root and the drives with a raised alarm. Set on the
// host's threads, read on the poll thread.
std::mutex g_alarm_mutex;
std::map<std::wstring, Levels>& LevelTable() {
  static std::map<std::wstring, Levels> table;
  return table;
}
std::set<std::wstring>& RaisedDrives() {
  static std::set<std::wstring> raised;
  return raised;
}

}  // namespace

void SetDiskCheckPath(const wchar_t* pwcPath) {
  // The length is capped at MAX_MC_PATH - 1 so the terminator always fits; null or empty input
  // leaves an empty path.
  size_t len = pwcPath == nullptr ? 0 : wcsnlen(pwcPath, MAX_MC_PATH - 1);
  if (len > 0) std::wmemcpy(g_awcDiskCheckPath, pwcPath, len);
  g_awcDiskCheckPath[len] = L'\0';
}

void SetDriveSpaceAlarmConfig(const wchar_t* pwcDriveRoot, u32 dwLevel1MB, u32 dwLevel2MB) {
  if (pwcDriveRoot == nullptr) return;
  LOG_INFO("drive:%ls, level1:%dM, level2:%dM\n", pwcDriveRoot, static_cast<int>(dwLevel1MB),
           static_cast<int>(dwLevel2MB));
  std::lock_guard<std::mutex> lock(g_alarm_mutex);
  // A later call for the same root replaces its earlier thresholds.
  LevelTable()[pwcDriveRoot] = Levels{dwLevel1MB, dwLevel2MB};
}

void DiskSpaceAlarmCallback(const wchar_t* pwcDriveRoot, u64 qwFreeBytes) {
  // Without a host callback, the poll reports nothing and the raised set stays as it is.
  PFDiskCheckCB pfCB = g_pfDiskCheckCB.load();
  if (pfCB == nullptr || pwcDriveRoot == nullptr) return;
  const u32 dwUserData = g_dwDiskCheckUserData.load();
  // Bytes are floored to MB: 209715199 bytes give 199 MB, below the default 200 of level 1.
  const long long llFreeMB = static_cast<long long>(qwFreeBytes >> 20);
  const std::string drive = plat::WideToUtf8(pwcDriveRoot);

  Levels levels{kDiskAlarmLevel1MB, kDiskAlarmLevel2MB};
  u8 byLevel = 0;
  bool bReport;
  {
    std::lock_guard<std::mutex> lock(g_alarm_mutex);
    auto it = LevelTable().find(pwcDriveRoot);
    if (it != LevelTable().end()) levels = it->second;
    // Level 2 is tested first; with the defaults, 30 MB free gives 2, 120 MB gives 1 and 200 MB or
    // more gives 0.
    if (llFreeMB < static_cast<long long>(levels.dwLevel2MB)) {
      byLevel = 2;
    } else if (llFreeMB < static_cast<long long>(levels.dwLevel1MB)) {
      byLevel = 1;
    }
    // Recovery is told once, and only for a drive that had raised an alarm.
    if (byLevel != 0) {
      RaisedDrives().insert(pwcDriveRoot);
      bReport = true;
    } else {
      // erase returns 1 only when the drive had an alarm, so level 0 is sent once per recovery.
      bReport = RaisedDrives().erase(pwcDriveRoot) != 0;
    }
  }
  // The log lines and the host callback run after the mutex is released.
  if (!bReport) return;
  if (byLevel == 2) {
    LOG_WARN("alarm:2, drive:%s, free:%lldM, level2:%dM", drive.c_str(), llFreeMB,
             static_cast<int>(levels.dwLevel2MB));
  } else if (byLevel == 1) {
    LOG_WARN("alarm:1, drive:%s, free:%lldM, level1:%dM", drive.c_str(), llFreeMB,
             static_cast<int>(levels.dwLevel1MB));
  } else {
    LOG_INFO("alarm:0, drive:%s, free_megabytes:%lld\n", drive.c_str(), llFreeMB);
  }
  pfCB(byLevel, dwUserData);
}

void DiskSpaceAlarm_Reset() {
  std::lock_guard<std::mutex> lock(g_alarm_mutex);
  LevelTable().clear();
  RaisedDrives().clear();
}
