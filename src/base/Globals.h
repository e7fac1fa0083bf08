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

#endif  // RT_BASE_GLOBALS_H
