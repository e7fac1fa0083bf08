// Removal of the RFC 2198 redundancy wrapping around an Opus frame.
#ifndef RT_AUDIO_OPUSREDUNPACK_H
#define RT_AUDIO_OPUSREDUNPACK_H

#include "recordtransfer/rt_types.h"

// Leaves *ppbyData / *pdwLen on the primary block of a redundancy-wrapped
// payload (payload types 127 and 120). A payload whose first byte has a clear
// F bit carries no redundant block and is left as it is. Returns 1 when the
// primary block is usable, 0 for another payload type or a primary block of
// more than 1000 bytes (or none). The pointer never leaves the original payload: headers
// that claim more than the payload holds yield an empty primary block.
BOOL32 ZovUnpackOpusRed(u8** ppbyData, u8 byPayload, u32* pdwLen);

#endif  // RT_AUDIO_OPUSREDUNPACK_H
