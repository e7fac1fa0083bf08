/*
 * Implements the Video for Windows calls with no codecs behind them: ICOpen gives null, and every
 * other call reports a bad handle, except ICClose on a non-null handle.
 */
#include "video/Vfw.h"

// No Video for Windows codecs exist on this platform.
HIC ICOpen(u32, u32, u32) { return nullptr; }

s32 ICClose(HIC hic) { return hic == nullptr ? ICERR_BADHANDLE : ICERR_OK; }

intptr_t ICSendMessage(HIC, u32, intptr_t, intptr_t) { return ICERR_BADHANDLE; }

// Leaves the output buffer, chunk id and flags untouched, so callers must check the result before
// reading them.
s32 ICCompress(HIC, u32, BITMAPINFOHEADER*, void*, BITMAPINFOHEADER*, void*, u32*, u32*, s32, u32, u32,
               BITMAPINFOHEADER*, void*) {
  return ICERR_BADHANDLE;
}

s32 ICDecompress(HIC, u32, BITMAPINFOHEADER*, void*, BITMAPINFOHEADER*, void*) { return ICERR_BADHANDLE; }
