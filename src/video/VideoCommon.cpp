/*
 * Builds and fills I420 picture records. It describes a caller's contiguous buffer, gives a record
 * an owned buffer with a 16-byte aligned Y, converts an uncompressed 24-bit BMP file into I420,
 * converts I420 to NV12 through libyuv, and paints pictures black. ReadYuvDataFromBmp frees the
 * record first, then sizes it through ReInitRawYuvData and writes the three planes itself.
 */
#include "video/VideoCommon.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <libyuv/convert_from.h>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/StageResults.h"
#include "recordtransfer/rt_results.h"

namespace {

constexpr u32 kBmpHeaderBytes = 54;   // file header 14 + info header 40
constexpr u32 kMaxBmpSide = 4096;

// Little-endian reads; the top byte is widened to u32 first so that shifting it by 24 stays
// unsigned.
u32 ReadU32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
u16 ReadU16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

}  // namespace

s32 FillI420Struct(TRawYuvData* ptI420, u8* pDataY, u32 dwWidth, u32 dwHeight, u32 dwUser, u32 dwUser2) {
  if (ptI420 == nullptr || pDataY == nullptr || dwWidth == 0 || dwHeight == 0) {
    LOG_ERROR("Input param is invalid. ptI420=0x%p, pDataY=0x%p, %dx%d\n", static_cast<void*>(ptI420),
              static_cast<void*>(pDataY), dwWidth, dwHeight);
    return RT_S_FAIL;
  }
  // Planes lie back to back: 640x480 puts U at 307200 bytes and V at 384000, and a zero dwBufSize
  // becomes 460800.
  const size_t luma = static_cast<size_t>(dwWidth) * dwHeight;
  ptI420->dwFlag = 0;
  ptI420->dwWidth = dwWidth;
  ptI420->dwHeight = dwHeight;
  ptI420->dwYStride = dwWidth;
  ptI420->dwUStride = dwWidth / 2;
  ptI420->dwVStride = dwWidth / 2;
  ptI420->pY = pDataY;
  ptI420->pU = pDataY + luma;
  ptI420->pV = ptI420->pU + luma / 4;
  // A size already set by the caller is kept, and zero user values leave the record's fields as
  // they were.
  if (ptI420->dwBufSize == 0) ptI420->dwBufSize = static_cast<u32>(luma * 3 / 2);
  if (dwUser != 0) ptI420->dwUser = dwUser;
  if (dwUser2 != 0) ptI420->dwUser2 = dwUser2;
  return RT_S_OK;
}

void FreeRawYuvData(TRawYuvData* pYuvData) {
  if (pYuvData == nullptr) return;
  // The record is zeroed afterwards, so a second call deletes a null pointer and does nothing.
  delete[] pYuvData->pBufRealAddress;
  std::memset(pYuvData, 0, sizeof(*pYuvData));
}

u16 ReInitRawYuvData(TRawYuvData* pYuvData, u32 dwNewSize) {
  if (pYuvData == nullptr || dwNewSize == 0) {
    LOG_XERROR("Input param is error.pYuvData=0x%p, dwNewSize=%d\n", static_cast<void*>(pYuvData), dwNewSize);
    return RT_ERR_GENERIC;
  }
  if (pYuvData->pBufRealAddress != nullptr) {
    // A big enough buffer is kept untouched, including pY and the size it records.
    if (pYuvData->dwBufSize >= dwNewSize) return RT_OK;
    FreeRawYuvData(pYuvData);
  }
  // The 15 spare bytes let pY round up to the next 16-byte boundary and still hold dwNewSize
  // bytes.
  u8* pBuf = new (std::nothrow) u8[static_cast<size_t>(dwNewSize) + 15];
  if (pBuf == nullptr) {
    LOG_ERROR("Memory allocation failed with operator \"new\". pointer pYuvData->pBufRealAddress = NULL.\n");
    return RT_ERR_GENERIC;
  }
  pYuvData->pBufRealAddress = pBuf;
  pYuvData->pY = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(pBuf) + 15) & ~static_cast<uintptr_t>(15));
  pYuvData->dwBufSize = dwNewSize;
  return RT_OK;
}

u16 ReadYuvDataFromBmp(TRawYuvData* pYuvData, const wchar_t* pwcFilePath, BOOL32* pbReload) {
  // With *pbReload false, the record keeps its picture and nothing is checked, not even the path.
  if (pbReload != nullptr && !*pbReload) return RT_OK;
  if (pwcFilePath == nullptr || pYuvData == nullptr) {
    LOG_XERROR("Input param is invalid. pchFilePath=NULL\n");
    return RT_ERR_GENERIC;
  }
  FreeRawYuvData(pYuvData);

  plat::FileHandle file = plat::FileOpen(plat::WideToUtf8(pwcFilePath), plat::OpenMode::kRead);
  if (file == plat::kNoFile) {
    LOG_XERROR("fopen(\"%ls\") failed.\n", pwcFilePath);
    return RT_BMP_ERR_OPEN;
  }
  struct Closer {
    plat::FileHandle f;
    ~Closer() { plat::FileClose(f); }
  } closer{file};

  const long long llSize = plat::FileSize(file);
  // The file must exceed the 54-byte header and fit in a positive 32-bit size.
  if (llSize <= static_cast<long long>(kBmpHeaderBytes) || llSize > 0x7FFFFFFF) {
    LOG_XERROR("\"%ls\" picSize is error.\n", pwcFilePath);
    return RT_BMP_ERR_SIZE;
  }
  const u32 dwFileSize = static_cast<u32>(llSize);
  std::unique_ptr<u8[]> pData(new (std::nothrow) u8[dwFileSize]);
  if (!pData) {
    LOG_ERROR("Memory allocation failed with operator \"new\". pointer pData = NULL.\n");
    LOG_ERROR("new u8[%d] failed.\n", dwFileSize);
    return RT_BMP_ERR_MEMORY;
  }
  u32 dwRead = 0;
  // Reads repeat until the whole file is in or a read returns 0 or less; a short total is a size
  // error.
  while (dwRead < dwFileSize) {
    long long n = plat::FileRead(file, pData.get() + dwRead, dwFileSize - dwRead);
    if (n <= 0) break;
    dwRead += static_cast<u32>(n);
  }
  if (dwRead != dwFileSize) {
    LOG_XERROR("\"%ls\" picSize is error.\n", pwcFilePath);
    return RT_BMP_ERR_SIZE;
  }
  const u8* p = pData.get();
  if (p[0] != 'B' || p[1] != 'M') {
    LOG_XERROR("The first two characters(%c%c) are not BM, so %ls is not BMP.\n", p[0], p[1], pwcFilePath);
    return RT_BMP_ERR_NOT_BMP;
  }
  // Offsets follow the BMP headers: 10 pixel data, 18 width, 22 height, 28 bits per pixel, 30
  // compression.
  if (ReadU16(p + 28) != 24 || ReadU32(p + 30) != 0) {  // 24 bit, uncompressed
    LOG_XERROR("%ls is not 24 bit pic.\n", pwcFilePath);
    return RT_BMP_ERR_NOT_24BIT;
  }
  // Sound reading: pixel data where the header says, rows padded to 4 bytes,
  // bottom-up (positive height) or top-down (negative), and nothing read past
  // the end of the file. Odd sizes lose their last column/row (I420 works in
  // 2x2 blocks).
  const s32 nWidth = static_cast<s32>(ReadU32(p + 18));
  const s32 nHeightRaw = static_cast<s32>(ReadU32(p + 22));
  const u32 dwPixelOffset = ReadU32(p + 10);
  const BOOL32 bTopDown = nHeightRaw < 0;
  const u32 dwBmpW = nWidth > 0 ? static_cast<u32>(nWidth) : 0;
  // INT32_MIN cannot be negated, so it counts as 0 and fails the checks below.
  const u32 dwBmpH = nHeightRaw == INT32_MIN ? 0 : static_cast<u32>(bTopDown ? -nHeightRaw : nHeightRaw);
  const u32 dwW = dwBmpW & ~1u;
  const u32 dwH = dwBmpH & ~1u;
  // Rows pad to 4 bytes: a 641-pixel row is 1923 bytes padded to 1924, and the picture keeps 640
  // columns.
  const u64 qwRowBytes = (static_cast<u64>(dwBmpW) * 3 + 3) & ~static_cast<u64>(3);
  // Every stored row, not only the kept ones, must lie inside the file.
  if (dwW == 0 || dwH == 0 || dwBmpW > kMaxBmpSide || dwBmpH > kMaxBmpSide || dwPixelOffset < kBmpHeaderBytes ||
      static_cast<u64>(dwPixelOffset) + qwRowBytes * dwBmpH > dwFileSize) {
    LOG_XERROR("\"%ls\" picSize is error.\n", pwcFilePath);
    return RT_BMP_ERR_SIZE;
  }

  // Two bytes per pixel, more than the 1.5 that I420 needs.
  if (ReInitRawYuvData(pYuvData, dwW * dwH * 2) != RT_OK) return RT_BMP_ERR_MEMORY;
  const u32 dwLuma = dwW * dwH;
  pYuvData->dwWidth = dwW;
  pYuvData->dwHeight = dwH;
  pYuvData->pU = pYuvData->pY + dwLuma;
  pYuvData->pV = pYuvData->pY + dwLuma * 5 / 4;
  pYuvData->dwYStride = dwW;
  pYuvData->dwUStride = dwW / 2;
  pYuvData->dwVStride = dwW / 2;

  const u8* pPixels = p + dwPixelOffset;
  auto row = [&](u32 y) {  // picture row y, top first
    // Bottom-up files store the picture's last row first; with an odd height, the picture's bottom
    // row is the one dropped either way.
    u32 fileRow = bTopDown ? y : dwBmpH - 1 - y;
    return pPixels + qwRowBytes * fileRow;
  };
  for (u32 y = 0; y < dwH; y += 2) {
    const u8* r0 = row(y);
    const u8* r1 = row(y + 1);
    u8* y0 = pYuvData->pY + static_cast<size_t>(y) * dwW;
    u8* y1 = y0 + dwW;
    u8* pu = pYuvData->pU + static_cast<size_t>(y / 2) * (dwW / 2);
    u8* pv = pYuvData->pV + static_cast<size_t>(y / 2) * (dwW / 2);
    for (u32 x = 0; x < dwW; x += 2) {
      s32 sumR = 0, sumG = 0, sumB = 0;
      const u8* px[4] = {r0 + x * 3, r0 + x * 3 + 3, r1 + x * 3, r1 + x * 3 + 3};
      u8* py[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
      for (int k = 0; k < 4; ++k) {
        s32 b = px[k][0], g = px[k][1], r = px[k][2];
        *py[k] = static_cast<u8>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
        sumR += r;
        sumG += g;
        sumB += b;
      }
      // Chroma uses the 2x2 block's sums; >> 10 divides by 4 pixels and by 256, and grey blocks
      // give 128.
      pu[x / 2] = static_cast<u8>(((112 * sumB - 74 * sumG - 38 * sumR) >> 10) + 128);
      pv[x / 2] = static_cast<u8>(((112 * sumR - 94 * sumG - 18 * sumB) >> 10) + 128);
    }
  }
  // Cleared only on success, so a failed load is tried again on the next call.
  if (pbReload != nullptr) *pbReload = FALSE;
  return RT_OK;
}

s32 libyuv_I420ToNV12(const TRawYuvData* ptSrcI420, TRawYuvData* ptDstNV12) {
  if (ptSrcI420 == nullptr || ptDstNV12 == nullptr) {
    LOG_ERROR("Input param is invalid. ptSrcI420=0x%p, ptDstNV12=0x%p\n", static_cast<const void*>(ptSrcI420),
              static_cast<void*>(ptDstNV12));
    return RT_S_FAIL;
  }
  if (ptSrcI420->dwWidth != ptDstNV12->dwWidth || ptSrcI420->dwHeight != ptDstNV12->dwHeight) {
    LOG_ERROR("Input param is invalid. Src wxh != Dst wxh\n");
    return RT_S_FAIL;
  }
  if (ptSrcI420->pY == nullptr || ptSrcI420->pU == nullptr || ptSrcI420->pV == nullptr || ptDstNV12->pY == nullptr) {
    LOG_ERROR("Input param is invalid. ptSrcI420=0x%p, ptDstNV12=0x%p\n", static_cast<const void*>(ptSrcI420),
              static_cast<void*>(ptDstNV12));
    return RT_S_FAIL;
  }
  const int w = static_cast<int>(ptSrcI420->dwWidth);
  const int h = static_cast<int>(ptSrcI420->dwHeight);
  // The UV plane follows the Y plane unless the record says otherwise.
  u8* pUV = ptDstNV12->pU != nullptr ? ptDstNV12->pU : ptDstNV12->pY + static_cast<size_t>(w) * h;
  // Both destination planes are written with stride w; libyuv's result (0 on success) is returned.
  return libyuv::I420ToNV12(ptSrcI420->pY, static_cast<int>(ptSrcI420->dwYStride), ptSrcI420->pU,
                            static_cast<int>(ptSrcI420->dwUStride), ptSrcI420->pV,
                            static_cast<int>(ptSrcI420->dwVStride), ptDstNV12->pY, w, pUV, w, w, h);
}

void PaintBlackI420(u8* pbyBuf, u32 dwWidth, u32 dwHeight) {
  const size_t luma = static_cast<size_t>(dwWidth) * dwHeight;
  std::memset(pbyBuf, 16, luma);
  // luma / 2 covers the U and V planes together, a quarter of luma each, so the buffer must be
  // contiguous and hold at least 3/2 luma bytes.
  std::memset(pbyBuf + luma, 128, luma / 2);
}
