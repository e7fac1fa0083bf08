/*
 * Defines the shared atomics: one processor, no hardware encoding and quiet logging until they are
 * set.
 */
#include "base/Globals.h"

std::atomic<u32> g_dwProcessorNum{1};
std::atomic<BOOL32> g_bIsSupportIntelHW{FALSE};
std::atomic<u32> g_dwRecLogOn{0};
