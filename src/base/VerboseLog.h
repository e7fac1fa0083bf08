// VERBOSE: a debug line printed only while the recording log switch
// (g_dwRecLogOn, the console command "reclogon") is on.
#ifndef RT_BASE_VERBOSELOG_H
#define RT_BASE_VERBOSELOG_H

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"

#define VERBOSE(...)                \
  do {                              \
    if (g_dwRecLogOn.load() != 0) { \
      LOG_DEBUG(__VA_ARGS__);       \
    }                               \
  } while (0)

#endif  // RT_BASE_VERBOSELOG_H
