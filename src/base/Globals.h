// Process-wide values shared between subsystems. Each is written by one
// owner and polled by others, so they are atomics rather than lock-guarded.
#ifndef RT_BASE_GLOBALS_H
#define RT_BASE_GLOBALS_H

#include <atomic>

#include "recordtransfer/rt_types.h"

// Processor count, read at start-up; used for codec thread counts.
extern std::atomic<u32> g_dwProcessorNum;
// Result of the hardware encoding test, set at start-up.
extern std::atomic<BOOL32> g_bIsSupportIntelHW;
// The verbose switch of the console command "reclogon": extra DEBUG lines.
extern std::atomic<u32> g_dwRecLogOn;
// Set when an MP4 write moved to a new file; the video side forces a key
// frame, fixes the new file's start time and clears it; the audio side waits
// for that and drops the audio before the start time.
extern std::atomic<BOOL32> g_bNewMp4File;
extern std::atomic<u32> g_dwNewMp4FileStartMs;

#endif  // RT_BASE_GLOBALS_H
