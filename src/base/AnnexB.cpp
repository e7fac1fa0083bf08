/*
 * Splits an Annex B buffer into NAL units. AnnexBNextUnit moves a caller-held cursor forward: it
 * finds a start code with AnnexBStartCodeLen, then scans on for the next start code to bound the
 * unit. It leaves the cursor there, so repeated calls return each unit in order.
 */
#include "base/AnnexB.h"

u32 AnnexBStartCodeLen(const u8* pbyBuf, u32 dwPos, u32 dwLen) {
  // dwPos > dwLen is tested first so that dwLen - dwPos cannot wrap. Example: 00 00 01 gives 3,
  // and 00 00 00 01 gives 4.
  if (dwPos > dwLen || dwLen - dwPos < 3 || pbyBuf[dwPos] != 0 || pbyBuf[dwPos + 1] != 0) return 0;
  if (pbyBuf[dwPos + 2] == 1) return 3;
  if (dwLen - dwPos >= 4 && pbyBuf[dwPos + 2] == 0 && pbyBuf[dwPos + 3] == 1) return 4;
  return 0;
}

BOOL32 AnnexBNextUnit(const u8* pbyBuf, u32 dwLen, u32* pdwPos, TAnnexBUnit* ptUnit) {
  // u64: positions near 4 GiB must not wrap in "pos + 4 < len".
  for (u64 qwPos = *pdwPos; qwPos + 4 < dwLen; ++qwPos) {
    const u32 dwPos = static_cast<u32>(qwPos);
    const u32 dwCode = AnnexBStartCodeLen(pbyBuf, dwPos, dwLen);
    if (dwCode == 0) continue;
    const u32 dwStart = dwPos + dwCode;
    u32 dwEnd = dwLen;
    // The end scan needs four bytes from i, one fewer than the outer scan, so a final start code
    // with exactly four bytes left still ends this unit.
    for (u64 i = dwStart; i + 3 < dwLen; ++i) {
      if (AnnexBStartCodeLen(pbyBuf, static_cast<u32>(i), dwLen) != 0) {
        dwEnd = static_cast<u32>(i);
        break;
      }
    }
    ptUnit->dwCodePos = dwPos;
    ptUnit->dwCodeLen = dwCode;
    ptUnit->dwStart = dwStart;
    ptUnit->dwLen = dwEnd - dwStart;
    *pdwPos = dwEnd;
    return TRUE;
  }
  *pdwPos = dwLen;
  return FALSE;
}
