/*
 * Counts per macroblock how many pictures in a row it stayed unchanged, up to 255, and flags it
 * X264_MBINFO_CONSTANT once that run reaches skipFrom; a key picture or null map resets all runs.
 */
#include "MbSkipMap.h"

#include <algorithm>

#include <stdint.h>
extern "C" {
#include <x264.h>
}

namespace zqcodec {

u32 CMbSkipMap::Next(const u8* unchanged, u32 skipFrom, bool key, u8* flags) {
  const u32 from = std::min<u32>(skipFrom != 0 ? skipFrom : ZQ_MB_SKIP_FROM_DEFAULT, 255);
  u32 marked = 0;
  for (size_t i = 0; i < m_runs.size(); ++i) {
    u8& run = m_runs[i];
    if (key || unchanged == nullptr || unchanged[i] == 0) {
      run = 0;
    } else if (run < 255) {
      ++run;
    }
    flags[i] = run >= from ? X264_MBINFO_CONSTANT : 0;
    marked += run >= from ? 1 : 0;
  }
  return marked;
}

}  // namespace zqcodec
