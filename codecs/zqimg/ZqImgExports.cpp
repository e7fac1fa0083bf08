// Entry points of zqimg.so. Handles are CImgUnit objects; no exception
// leaves this file.
#include <cstdio>
#include <cstring>

#include <libyuv/version.h>

#include "ImgUnit.h"
#include "zq_plugin_text.h"

namespace zqimg {

std::unique_ptr<CImgUnit> MakeImgMerge();
std::unique_ptr<CImgUnit> MakeImgConvert();

// Every failure returns null with *pError set; success leaves *pError at 0. The pointer pError
// must not be null.
std::unique_ptr<CImgUnit> OpenImgUnit(const void* pOpenRecord, u32 u32ProcessType, l32* pError) {
  std::unique_ptr<CImgUnit> unit;
  if (u32ProcessType == IMG_PROC_MERGE) {
    unit = MakeImgMerge();
  } else if (u32ProcessType == IMG_PROC_CONVERT) {
    unit = MakeImgConvert();
  } else {
    *pError = ZQ_ERR_IMG_TYPE;
    return nullptr;
  }
  *pError = unit->SetParam(pOpenRecord);
  if (*pError != 0) return nullptr;
  return unit;
}

}  // namespace zqimg

namespace {

// u32Code is compared as u32, so each l32 error constant is cast to match it.
const char* ErrorText(u32 code) {
  switch (code) {
    case 0: return "success";
    case static_cast<u32>(ZQ_ERR_IMG_PARAM): return "invalid argument or record";
    case static_cast<u32>(ZQ_ERR_IMG_TYPE): return "process type not supported (21 merge, 24 convert)";
    case static_cast<u32>(ZQ_ERR_IMG_LAYOUT): return "layout code unknown or more inputs than windows";
    case static_cast<u32>(ZQ_ERR_IMG_SIZE): return "picture size not acceptable (even, up to 4096)";
    case static_cast<u32>(ZQ_ERR_IMG_FORMAT): return "picture format or scan type not supported";
    case static_cast<u32>(ZQ_ERR_IMG_NO_MEMORY): return "out of memory";
    case static_cast<u32>(ZQ_ERR_IMG_SCALE): return "scaling failed";
    default: return "unknown error code";
  }
}

}  // namespace

extern "C" {

// *ppHandle is cleared first, so it stays null on every failure past the argument check. u32Mode
// is not read. Any exception escaping OpenImgUnit, such as an allocation failure while SetParam
// copies the record, is reported as ZQ_ERR_IMG_NO_MEMORY.
ZQ_EXPORT l32 ImageUnitOpen(void** ppHandle, void* pOpenRecord, u32 u32Mode, u32 u32ProcessType) {
  if (ppHandle == nullptr || pOpenRecord == nullptr) return ZQ_ERR_IMG_PARAM;
  *ppHandle = nullptr;
  try {
    l32 ret = 0;
    std::unique_ptr<zqimg::CImgUnit> unit = zqimg::OpenImgUnit(pOpenRecord, u32ProcessType, &ret);
    // OpenImgUnit sets ret on each null return, so the ZQ_ERR_IMG_PARAM fallback only guards
    // against that changing.
    if (!unit) return ret != 0 ? ret : ZQ_ERR_IMG_PARAM;
    *ppHandle = unit.release();
    return 0;
  } catch (...) {
    return ZQ_ERR_IMG_NO_MEMORY;
  }
}

ZQ_EXPORT l32 ImageUnitSetParam(void* pHandle, void* pOpenRecord) {
  if (pHandle == nullptr || pOpenRecord == nullptr) return ZQ_ERR_IMG_PARAM;
  try {
    // The record is read as the open record of the kind this handle was opened with, because each
    // unit's SetParam casts it to its own type.
    return static_cast<zqimg::CImgUnit*>(pHandle)->SetParam(pOpenRecord);
  } catch (...) {
    return ZQ_ERR_IMG_NO_MEMORY;
  }
}

// pOutput may be null here. Merge units ignore it; convert units return ZQ_ERR_IMG_PARAM for it.
ZQ_EXPORT l32 ImageUnitProcess(void* pHandle, void* pInput, void* pOutput) {
  if (pHandle == nullptr || pInput == nullptr) return ZQ_ERR_IMG_PARAM;
  try {
    return static_cast<zqimg::CImgUnit*>(pHandle)->Process(pInput, pOutput);
  } catch (...) {
    return ZQ_ERR_IMG_NO_MEMORY;
  }
}

ZQ_EXPORT l32 ImageUnitDebug(void* pHandle, u32 u32Level) { return 0; }

// No handle is needed. Unknown codes still succeed, with "unknown error code" after the
// hexadecimal value.
ZQ_EXPORT l32 ImageUnitAnalyzeErrorCode(void* pHandle, u32 u32Code, l32 nBufLen, char* pchText) {
  if (pchText == nullptr || nBufLen <= 0) return ZQ_ERR_IMG_PARAM;
  char text[256];
  std::snprintf(text, sizeof(text), "0x%08X: %s", u32Code, ErrorText(u32Code));
  ZqCopyText(text, pchText, nBufLen);
  return 0;
}

ZQ_EXPORT l32 ImageUnitGetStatus(void* pHandle, u32* pu32Status) {
  if (pu32Status == nullptr) return ZQ_ERR_IMG_PARAM;
  *pu32Status = pHandle != nullptr ? 1 : 0;
  return 0;
}

ZQ_EXPORT l32 ImageUnitGetVersion(char* pchVer, l32 nBufLen, l32* pnVerLen) {
  if (pchVer == nullptr || nBufLen <= 0) return ZQ_ERR_IMG_PARAM;
  char text[128];
  // LIBYUV_VERSION is taken from the header at build time.
  std::snprintf(text, sizeof(text), "zqimg 1.0: libyuv %d", LIBYUV_VERSION);
  l32 n = ZqCopyText(text, pchVer, nBufLen);
  if (pnVerLen != nullptr) *pnVerLen = n;
  return 0;
}

ZQ_EXPORT l32 ImageUnitClose(void* pHandle) {
  // Deletion goes through CImgUnit's virtual destructor; a null handle is a no-op.
  delete static_cast<zqimg::CImgUnit*>(pHandle);
  return 0;
}

}  // extern "C"
