// The exported entry points of zqaudcodec.so. Thin: check the records,
// hand over to the codec object, translate failures into ZQAUD_* codes.
// No exception leaves the library.
#include <cstdio>
#include <cstring>
#include <new>

#include "AudCodecImpl.h"

#define ZQAUD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Start of the string that WriteVersion reports, followed by the direction and the codec name.
const char kVersion[] = "zqaudcodec 1.0";

// An encoder handle points to one of these. It keeps a copy of the open record so that
// AudEncGetStatus can return it later.
struct TEncHandle {
  TAudEncParam tParam;
  std::unique_ptr<zqaud::CAudEncImpl> pImpl;
};
struct TDecHandle {
  TAudDecParam tParam;
  std::unique_ptr<zqaud::CAudDecImpl> pImpl;
};

// snprintf returns the length it would have written, so a short buffer is detected afterwards. For
// example, nBufLen 10 with a 30-character string stores 9 characters and returns
// ZQAUD_ERR_VERSION_BUF.
int32_t WriteVersion(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen, uint32_t dwCodecType, const char* pchDir) {
  if (pchBuf == nullptr || nBufLen <= 0) return ZQAUD_ERR_PARAM;
  const int n = std::snprintf(pchBuf, static_cast<size_t>(nBufLen), "%s %s %s", kVersion, pchDir,
                              zqaud::CodecTypeName(dwCodecType));
  if (pnVerLen != nullptr) *pnVerLen = n < nBufLen ? n : nBufLen - 1;
  return n < nBufLen ? ZQAUD_OK : ZQAUD_ERR_VERSION_BUF;
}

// Checks the open record, makes the codec object and hands out the handle.
template <typename Handle, typename Param, typename Create>
int32_t OpenHandle(ZqAudHandle* phCodec, const Param* ptParam, Create pfCreate) {
  if (phCodec == nullptr) return ZQAUD_ERR_PARAM;
  *phCodec = nullptr;
  // dwSize must equal the size this library was built with, so a record of another layout is
  // refused.
  if (ptParam == nullptr || ptParam->dwSize != sizeof(Param)) return ZQAUD_ERR_PARAM;
  try {
    auto pHandle = std::make_unique<Handle>();
    pHandle->tParam = *ptParam;
    int32_t nErr = ZQAUD_OK;
    // A null object means failure, and nErr then holds the creator's code. On that early return,
    // pHandle frees the handle.
    pHandle->pImpl = pfCreate(*ptParam, &nErr);
    if (!pHandle->pImpl) return nErr;
    *phCodec = pHandle.release();
    return ZQAUD_OK;
  } catch (...) {
    return ZQAUD_ERR_MEMORY;
  }
}

}  // namespace

ZQAUD_EXPORT int32_t AudEncOpen(ZqAudHandle* phCodec, const TAudEncParam* ptParam, void* /*pvReserved*/) {
  return OpenHandle<TEncHandle>(phCodec, ptParam, &zqaud::CreateAudEncoder);
}

ZQAUD_EXPORT int32_t AudEncProcess(ZqAudHandle hCodec, TAudEncInput* ptIn, TAudEncOutput* ptOut) {
  if (hCodec == nullptr || ptIn == nullptr || ptOut == nullptr || ptIn->dwSize != sizeof(TAudEncInput) ||
      ptOut->dwSize != sizeof(TAudEncOutput) || ptIn->pbySrc == nullptr || ptIn->pbyDst == nullptr) {
    return ZQAUD_ERR_PARAM;
  }
  ptOut->dwOutLen = 0;
  // The source is 16-bit PCM, so an odd byte count is refused. Half the byte count is the sample
  // total over all channels.
  if (ptIn->dwSrcLen % 2 != 0) return ZQAUD_ERR_INPUT_SIZE;
  TEncHandle* p = static_cast<TEncHandle*>(hCodec);
  try {
    uint32_t dwOut = 0;
    const int32_t nRet = p->pImpl->Encode(reinterpret_cast<const int16_t*>(ptIn->pbySrc), ptIn->dwSrcLen / 2,
                                          ptIn->pbyDst, ptIn->dwDstCapacity, &dwOut);
    // The output length is copied even when Encode fails, and the encoder resets it to 0 before
    // any work.
    ptOut->dwOutLen = dwOut;
    return nRet;
  } catch (...) {
    return ZQAUD_ERR_MEMORY;
  }
}

// Returns the record as given at open time, not any state of the codec.
ZQAUD_EXPORT int32_t AudEncGetStatus(ZqAudHandle hCodec, TAudEncParam* ptParam) {
  if (hCodec == nullptr || ptParam == nullptr) return ZQAUD_ERR_PARAM;
  *ptParam = static_cast<TEncHandle*>(hCodec)->tParam;
  return ZQAUD_OK;
}

// Destroying the handle frees the codec object through its unique_ptr, and a null handle is a
// no-op.
ZQAUD_EXPORT int32_t AudEncClose(ZqAudHandle hCodec) {
  delete static_cast<TEncHandle*>(hCodec);
  return ZQAUD_OK;
}

ZQAUD_EXPORT int32_t AudEncGetVersion(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen, uint32_t dwCodecType) {
  return WriteVersion(pchBuf, nBufLen, pnVerLen, dwCodecType, "encoder");
}

// Parameters are fixed at open time; changing them needs a new handle.
ZQAUD_EXPORT int32_t AudEncSetParams(ZqAudHandle hCodec, const TAudEncParam* ptParam) {
  // Parameter changes are never applied, even for a valid handle.
  if (hCodec == nullptr || ptParam == nullptr) return ZQAUD_ERR_PARAM;
  return ZQAUD_ERR_UNSUPPORTED;
}

ZQAUD_EXPORT int32_t AudDecOpen(ZqAudHandle* phCodec, const TAudDecParam* ptParam, void* /*pvReserved*/) {
  return OpenHandle<TDecHandle>(phCodec, ptParam, &zqaud::CreateAudDecoder);
}

ZQAUD_EXPORT int32_t AudDecProcess(ZqAudHandle hCodec, TAudDecInput* ptIn, TAudDecOutput* ptOut) {
  // A null source is allowed only with length 0, which a decoder may treat as a lost packet.
  if (hCodec == nullptr || ptIn == nullptr || ptOut == nullptr || ptIn->dwSize != sizeof(TAudDecInput) ||
      ptOut->dwSize != sizeof(TAudDecOutput) || ptIn->pbyDst == nullptr ||
      (ptIn->pbySrc == nullptr && ptIn->dwSrcLen != 0)) {
    return ZQAUD_ERR_PARAM;
  }
  ptOut->dwSamples = 0;
  TDecHandle* p = static_cast<TDecHandle*>(hCodec);
  try {
    uint32_t dwSamples = 0;
    // The destination capacity is given in bytes and is passed on as a count of 16-bit samples.
    const int32_t nRet = p->pImpl->Decode(ptIn->pbySrc, ptIn->dwSrcLen, ptIn->dwChannels,
                                          reinterpret_cast<int16_t*>(ptIn->pbyDst), ptIn->dwDstCapacity / 2,
                                          &dwSamples);
    ptOut->dwSamples = dwSamples;
    return nRet;
  } catch (...) {
    return ZQAUD_ERR_MEMORY;
  }
}

ZQAUD_EXPORT int32_t AudDecGetStatus(ZqAudHandle hCodec, TAudDecParam* ptParam) {
  if (hCodec == nullptr || ptParam == nullptr) return ZQAUD_ERR_PARAM;
  *ptParam = static_cast<TDecHandle*>(hCodec)->tParam;
  return ZQAUD_OK;
}

ZQAUD_EXPORT int32_t AudDecClose(ZqAudHandle hCodec) {
  // Frees the decoder object and the saved open record. A null handle is a no-op.
  delete static_cast<TDecHandle*>(hCodec);
  return ZQAUD_OK;
}

ZQAUD_EXPORT int32_t AudDecGetVersion(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen, uint32_t dwCodecType) {
  return WriteVersion(pchBuf, nBufLen, pnVerLen, dwCodecType, "decoder");
}

ZQAUD_EXPORT int32_t AudDecSetParams(ZqAudHandle hCodec, const TAudDecParam* ptParam) {
  if (hCodec == nullptr || ptParam == nullptr) return ZQAUD_ERR_PARAM;
  return ZQAUD_ERR_UNSUPPORTED;
}
