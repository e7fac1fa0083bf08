// Disk space poller: a table of drives, each with the poll callbacks
// interested in it, polled for free space on a thread of its own every
// 10 seconds while at least one callback is registered.
//
// A "drive root" is the mount point of the file system holding a path (the
// nearest existing directory of the path is asked), so that thresholds and
// alarms mean "the disk we write to".
#ifndef RT_CONTROL_RECDISKCHECK_H
#define RT_CONTROL_RECDISKCHECK_H

#include <string>

#include "recordtransfer/rt_types.h"

// Called on the poll thread with the drive root and its free bytes.
typedef void (*PFDiskPollCB)(const wchar_t* pwcDriveRoot, u64 qwFreeBytes);

// Drive root of a path; empty for a null or empty path.
std::wstring DiskCheck_DriveRootOf(const wchar_t* pwcPath);

// Adds the callback to the drive holding pwcPath (at most once per drive)
// and starts polling; nothing for an empty path.
void DiskCheck_RegisterCallback(const wchar_t* pwcPath, PFDiskPollCB pfCB);
// Removes the callback from every drive; polling stops with the last one.
// May be called from a poll callback.
void DiskCheck_UnregisterCallback(PFDiskPollCB pfCB);
// Starts the poll thread if it is not running.
void DiskCheck_StartPollEvent();
// Stops the poll thread promptly (no wait for the interval to elapse).
void DiskCheck_StopPollEvent();
// Polls every drive once, now, on the caller's thread.
void DiskCheck_PollEvent();

// For tests and diagnostics.
bool DiskCheck_IsPolling();
size_t DiskCheck_DriveCount();
// Poll interval of threads started afterwards; 0 restores 10 s.
void DiskCheck_SetPollIntervalMs(u32 dwIntervalMs);

#endif  // RT_CONTROL_RECDISKCHECK_H
