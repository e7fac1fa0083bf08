// Pure helpers of the video codec library: extension lists, error texts,
// the meaning of the Quality word.
#ifndef ZQCODEC_VUCOMMON_H
#define ZQCODEC_VUCOMMON_H

#include "zq_video_api.h"

namespace zqcodec {

// Values found in an extension list (0 = not given).
struct ExtValues {
  u32 threads = 0;      // 303
  u32 slice = 0;        // 404
  u32 keyFrameQp = 0;   // 413
  u32 fieldHint = 0;    // 103, fourth word
  u32 lookAhead = 0;    // 420
  u32 mbUnchanged = 0;  // 421
};

// Reads the list at pHeader (may be null). False when it is malformed: wrong
// magic, more than 64 entries, or a null entry.
bool ParseExtensions(const void* pHeader, ExtValues* out);

// x264 preset name for a Quality word.
const char* PresetOfQuality(u32 quality);

// Text of one of our error codes (unknown codes get a generic text).
const char* ErrorText(u32 code);

}  // namespace zqcodec

#endif  // ZQCODEC_VUCOMMON_H
