// The facade's disk alarm: per-drive thresholds, the host's alarm callback
// and the poll callback that compares free space with the thresholds.
#ifndef RT_CONTROL_DISKSPACEALARM_H
#define RT_CONTROL_DISKSPACEALARM_H

#include <atomic>

#include "recordtransfer/rt_records.h"

// Path last handed to SetParam or SetDstFilePath: the disk being watched.
// Written by the host's thread only.
extern wchar_t g_awcDiskCheckPath[MAX_MC_PATH];
// The host's alarm callback (null: no alarms) and its user data; set by the
// host, read on the poll thread.
extern std::atomic<PFDiskCheckCB> g_pfDiskCheckCB;
extern std::atomic<u32> g_dwDiskCheckUserData;

// Default thresholds of a drive without its own, in MB.
constexpr u32 kDiskAlarmLevel1MB = 200;
constexpr u32 kDiskAlarmLevel2MB = 50;

// Copies at most 259 characters of pwcPath into g_awcDiskCheckPath (empty
// for null).
void SetDiskCheckPath(const wchar_t* pwcPath);
// Thresholds of one drive root, in MB.
void SetDriveSpaceAlarmConfig(const wchar_t* pwcDriveRoot, u32 dwLevel1MB, u32 dwLevel2MB);
// Poll callback: free space below level2 reports 2, below level1 reports 1
// (at every poll while low); back above both reports 0 once.
void DiskSpaceAlarmCallback(const wchar_t* pwcDriveRoot, u64 qwFreeBytes);
// Forgets every threshold and raised alarm; for tests.
void DiskSpaceAlarm_Reset();

#endif  // RT_CONTROL_DISKSPACEALARM_H
