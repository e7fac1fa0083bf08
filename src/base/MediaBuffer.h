// TMediaBuffer: one timed unit of media handed from stage to stage (an
// encoded picture, an encoded audio frame, a composed picture).
//
// Ownership: the buffer owns its bytes. A producer moves its bytes in and the
// consumer moves them out, so a buffer on a link borrows nothing from the
// stage that made it and may outlive it.
#ifndef RT_BASE_MEDIABUFFER_H
#define RT_BASE_MEDIABUFFER_H

#include <vector>

#include "recordtransfer/rt_types.h"

struct TMediaBuffer {
  std::vector<u8> abyData;
  // Presentation time on the transfer's time line, milliseconds.
  s64 nPtsMs = 0;
  // A picture every later picture can be decoded from (always true for audio).
  bool bKey = false;

  size_t Size() const { return abyData.size(); }
};

#endif  // RT_BASE_MEDIABUFFER_H
