// Annex B start-code scan of an H.264/H.265 byte stream (00 00 01 or
// 00 00 00 01 before each NAL unit). One rule for every reader of encoded
// pictures: a start code counts where more than four bytes remain from it,
// and a unit runs to the next start code with at least four bytes left
// behind it, or to the end of the buffer. Bytes before the first start code
// belong to no unit.
#ifndef RT_BASE_ANNEXB_H
#define RT_BASE_ANNEXB_H

#include "recordtransfer/rt_types.h"

// One NAL unit of a buffer: the start code at dwCodePos, dwCodeLen bytes
// (3 or 4), then dwLen bytes of the unit from dwStart (dwLen may be 0 when
// two start codes follow each other).
struct TAnnexBUnit {
  u32 dwCodePos;
  u32 dwCodeLen;
  u32 dwStart;
  u32 dwLen;
};

// Length of the start code at pbyBuf[dwPos] within dwLen bytes: 3, 4 or 0.
u32 AnnexBStartCodeLen(const u8* pbyBuf, u32 dwPos, u32 dwLen);

// Finds the next unit at or after *pdwPos. TRUE with *ptUnit filled and
// *pdwPos at the unit's end (where the next start code begins); FALSE when
// no further unit exists.
BOOL32 AnnexBNextUnit(const u8* pbyBuf, u32 dwLen, u32* pdwPos, TAnnexBUnit* ptUnit);

#endif  // RT_BASE_ANNEXB_H
