// The static picture reader: a BMP file of arbitrary bytes becomes I420, or
// is refused with a code.
#include <string>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "video/VideoCommon.h"

RT_FUZZ_TARGET(bmp) {
  fuzzutil::QuietLog();
  const std::string path = fuzzutil::WriteScratch("picture.bmp", data, size);
  const std::wstring wpath = plat::Utf8ToWide(path.c_str());
  TRawYuvData yuv{};
  BOOL32 bReload = TRUE;
  if (ReadYuvDataFromBmp(&yuv, wpath.c_str(), &bReload) == 0) {
    // The picture described must lie in the buffer.
    const u64 luma = static_cast<u64>(yuv.dwYStride) * yuv.dwHeight;
    const u64 chroma = static_cast<u64>(yuv.dwUStride) * (yuv.dwHeight / 2);
    if (yuv.dwWidth == 0 || yuv.dwHeight == 0 || yuv.pY == nullptr || luma + 2 * chroma > yuv.dwBufSize) {
      __builtin_trap();
    }
    u32 sum = yuv.pY[luma - 1] + yuv.pU[chroma - 1] + yuv.pV[chroma - 1];
    asm volatile("" : : "r"(sum));
  }
  FreeRawYuvData(&yuv);
  return 0;
}
