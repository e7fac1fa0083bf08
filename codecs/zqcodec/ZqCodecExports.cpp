// Entry points of zqcodec.so. Handles are CVuDecoder / CVuEncoder objects;
// no exception leaves this file.
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <stdint.h>
#include <x264.h>

#include "VuCommon.h"
#include "VuDecoder.h"
#include "VuEncoder.h"
#include "zq_plugin_text.h"

using zqcodec::CVuDecoder;
using zqcodec::CVuEncoder;

namespace {

l32 VersionText(char* pchVer, l32 nBufLen, l32* pnVerLen, const char* role) {
  if (pchVer == nullptr || nBufLen <= 0) return ZQ_ERR_VU_PARAM;
  char text[256];
  // avcodec_version packs major, minor and micro into 8-bit fields, so 0x3A1364 prints as
  // 58.19.100.
  const unsigned v = avcodec_version();
  std::snprintf(text, sizeof(text), "zqcodec 1.0 %s: libavcodec %u.%u.%u, x264 core %d", role, v >> 16,
                (v >> 8) & 0xFF, v & 0xFF, X264_BUILD);
  l32 n = ZqCopyText(text, pchVer, nBufLen);
  if (pnVerLen != nullptr) *pnVerLen = n;
  return 0;
}

l32 AnalyzeError(u32 u32Code, l32 nBufLen, char* pchText) {
  if (pchText == nullptr || nBufLen <= 0) return ZQ_ERR_VU_PARAM;
  char text[256];
  // For example, code 1 gives "0x00000001: no picture produced for this input".
  std::snprintf(text, sizeof(text), "0x%08X: %s", u32Code, zqcodec::ErrorText(u32Code));
  ZqCopyText(text, pchText, nBufLen);
  return 0;
}

}  // namespace

extern "C" {

// ---- decoder ----

ZQ_EXPORT l32 VideoUnitDecoderGetVersion(char* pchVer, l32 nBufLen, l32* pnVerLen, u32 u32DecType) {
  return VersionText(pchVer, nBufLen, pnVerLen, "decoder");
}

ZQ_EXPORT l32 VideoUnitDecoderOpen(void** ppHandle, TVideoUnitDecParam* ptParam, u32 u32Mode) {
  if (ppHandle == nullptr || ptParam == nullptr) return ZQ_ERR_VU_PARAM;
  *ppHandle = nullptr;
  try {
    CVuDecoder* dec = new (std::nothrow) CVuDecoder();
    if (dec == nullptr) return ZQ_ERR_VU_NO_MEMORY;
    l32 ret = dec->Open(*ptParam);
    if (ret != 0) {
      // A decoder whose Open failed is deleted here and never returned.
      delete dec;
      return ret;
    }
    *ppHandle = dec;
    return 0;
  } catch (...) {
    // Any exception from construction or Open is reported as out of memory.
    return ZQ_ERR_VU_NO_MEMORY;
  }
}

ZQ_EXPORT l32 VideoUnitDecoderProcess(void* pHandle, TVideoUnitDecInput* ptIn, TVideoUnitDecOutput* ptOut) {
  if (pHandle == nullptr || ptIn == nullptr) return ZQ_ERR_VU_PARAM;
  try {
    // ptOut may be null; Process then still decodes but reports 1, unless u32NoOutput is set.
    return static_cast<CVuDecoder*>(pHandle)->Process(*ptIn, ptOut);
  } catch (...) {
    return ZQ_ERR_VU_NO_MEMORY;
  }
}

ZQ_EXPORT l32 VideoUnitDecoderClose(void* pHandle) {
  // Deleting null does nothing, so closing a null handle returns 0.
  delete static_cast<CVuDecoder*>(pHandle);
  return 0;
}

// Parameters are fixed at open; re-open to change them.
ZQ_EXPORT l32 VideoUnitDecoderSetParam(void* pHandle, TVideoUnitDecParam* ptParam) {
  // Every well-formed call gets ZQ_ERR_VU_OPEN.
  return pHandle == nullptr || ptParam == nullptr ? ZQ_ERR_VU_PARAM : ZQ_ERR_VU_OPEN;
}

ZQ_EXPORT l32 VideoUnitDecoderGetStatus(void* pHandle, u32* pu32Status) {
  if (pu32Status == nullptr) return ZQ_ERR_VU_PARAM;
  *pu32Status = pHandle != nullptr ? 1 : 0;
  return 0;
}

ZQ_EXPORT l32 VideoUnitDecoderGetStatis(void* pHandle, u32* pu32Pictures, u32* pu32Errors) {
  if (pHandle == nullptr) return ZQ_ERR_VU_PARAM;
  const CVuDecoder* dec = static_cast<const CVuDecoder*>(pHandle);
  if (pu32Pictures != nullptr) *pu32Pictures = dec->Pictures();
  if (pu32Errors != nullptr) *pu32Errors = dec->Errors();
  return 0;
}

ZQ_EXPORT l32 VideoUnitDecoderDebug(void* pHandle, u32 u32Level) { return 0; }

ZQ_EXPORT l32 VideoUnitDecoderAnalyzeErrorCode(void* pHandle, u32 u32Code, l32 nBufLen, char* pchText) {
  return AnalyzeError(u32Code, nBufLen, pchText);
}

// ---- encoder ----

ZQ_EXPORT l32 VideoUnitEncoderGetVersion(char* pchVer, l32 nBufLen, l32* pnVerLen, u32 u32EncType) {
  return VersionText(pchVer, nBufLen, pnVerLen, "encoder");
}

ZQ_EXPORT l32 VideoUnitEncoderOpen(void** ppHandle, TVideoUnitEncParam* ptParam, u32 u32Mode) {
  if (ppHandle == nullptr || ptParam == nullptr) return ZQ_ERR_VU_PARAM;
  *ppHandle = nullptr;
  try {
    l32 ret = 0;
    std::unique_ptr<CVuEncoder> enc = zqcodec::OpenVuEncoder(*ptParam, &ret);
    // OpenVuEncoder sets ret on failure; ZQ_ERR_VU_OPEN covers a null result that arrives with 0.
    if (!enc) return ret != 0 ? ret : ZQ_ERR_VU_OPEN;
    *ppHandle = enc.release();
    return 0;
  } catch (...) {
    return ZQ_ERR_VU_NO_MEMORY;
  }
}

ZQ_EXPORT l32 VideoUnitEncoderProcess(void* pHandle, TVideoUnitEncInput* ptIn, TVideoUnitEncOutput* ptOut) {
  // The picture may be null only for a flush, but a bitstream buffer is always needed because
  // Flush writes the output record.
  if (pHandle == nullptr || ptIn == nullptr || ptOut == nullptr || ptOut->pu8BitStream == nullptr ||
      (ptIn->pu8YUV == nullptr && ptIn->u32Flush == 0)) {
    return ZQ_ERR_VU_PARAM;
  }
  try {
    CVuEncoder* enc = static_cast<CVuEncoder*>(pHandle);
    // The base Flush answers with empty output; the x264 encoder overrides it to drain the
    // pictures it holds.
    return ptIn->u32Flush != 0 ? enc->Flush(ptOut) : enc->Encode(*ptIn, ptOut);
  } catch (...) {
    return ZQ_ERR_VU_NO_MEMORY;
  }
}

ZQ_EXPORT l32 VideoUnitEncoderClose(void* pHandle) {
  // The virtual destructor of CVuEncoder lets this delete free either encoder kind.
  delete static_cast<CVuEncoder*>(pHandle);
  return 0;
}

ZQ_EXPORT l32 VideoUnitEncoderSetParam(void* pHandle, TVideoUnitEncParam* ptParam) {
  return pHandle == nullptr || ptParam == nullptr ? ZQ_ERR_VU_PARAM : ZQ_ERR_VU_OPEN;
}

ZQ_EXPORT l32 VideoUnitEncoderGetStatus(void* pHandle, u32* pu32Status) {
  if (pu32Status == nullptr) return ZQ_ERR_VU_PARAM;
  *pu32Status = pHandle != nullptr ? 1 : 0;
  return 0;
}

ZQ_EXPORT l32 VideoUnitEncoderGetStatis(void* pHandle, u32* pu32Pictures, u32* pu32Bytes) {
  if (pHandle == nullptr) return ZQ_ERR_VU_PARAM;
  const CVuEncoder* enc = static_cast<const CVuEncoder*>(pHandle);
  // These counters cover only pictures that were encoded successfully and bytes that were copied
  // out.
  if (pu32Pictures != nullptr) *pu32Pictures = enc->Pictures();
  if (pu32Bytes != nullptr) *pu32Bytes = enc->Bytes();
  return 0;
}

ZQ_EXPORT l32 VideoUnitEncoderDebug(void* pHandle, u32 u32Level) { return 0; }

ZQ_EXPORT l32 VideoUnitEncoderAnalyzeErrorCode(void* pHandle, u32 u32Code, l32 nBufLen, char* pchText) {
  return AnalyzeError(u32Code, nBufLen, pchText);
}

}  // extern "C"
