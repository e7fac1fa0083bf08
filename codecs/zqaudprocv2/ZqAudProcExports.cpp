// The exported entry points of zqaudprocv2.so: one converter per handle.
// Results are 0 or 0x60000000 + n; no exception leaves the library.
#include <cstdio>
#include <memory>

#include "PcmConverter.h"

// Gives C linkage and default visibility so the entry points stay exported from the shared
// library.
#define ZQAUDPROC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kVersion[] = "zqaudprocv2 1.0 (libswresample)";

uint32_t Err(uint32_t n) { return ZQAUDPROC_ERR_BASE + n; }

}  // namespace

// pdwFlags is ignored. On any failure *phProc stays null, and the unique_ptr frees the unfinished
// converter.
ZQAUDPROC_EXPORT uint32_t AudProcOpen(ZqAudHandle* phProc, const TAudProcOpenParam* ptParam, uint32_t* /*pdwFlags*/) {
  if (phProc == nullptr || ptParam == nullptr) return Err(ZQAUDPROC_ERR_PARAM_POINTER_NULL);
  *phProc = nullptr;
  try {
    auto p = std::make_unique<zqaudproc::CPcmConverter>();
    const uint32_t dwRet = p->Open(*ptParam);
    if (dwRet != 0) return dwRet;
    *phProc = p.release();
    return 0;
  } catch (...) {
    return Err(ZQAUDPROC_ERR_MEM_INIT);
  }
}

// Re-opens the converter of a handle with new parameters (state is reset).
ZQAUDPROC_EXPORT uint32_t AudProcSetParams(ZqAudHandle hProc, const TAudProcOpenParam* ptParam) {
  if (hProc == nullptr) return Err(ZQAUDPROC_ERR_PROC_HANDLE_NULL);
  if (ptParam == nullptr) return Err(ZQAUDPROC_ERR_PARAM_POINTER_NULL);
  try {
    // Calls Open on the existing converter. On success the old resampler state is dropped, and on
    // failure the previous settings stay in force.
    return static_cast<zqaudproc::CPcmConverter*>(hProc)->Open(*ptParam);
  } catch (...) {
    return Err(ZQAUDPROC_ERR_MEM_INIT);
  }
}

ZQAUDPROC_EXPORT uint32_t AudProcess(ZqAudHandle hProc, TAudProcInput* ptIn, TAudProcOutput* ptOut) {
  if (hProc == nullptr) return Err(ZQAUDPROC_ERR_PROC_HANDLE_NULL);
  if (ptIn == nullptr || ptOut == nullptr) return Err(ZQAUDPROC_ERR_PROC_PARA_NULL);
  // Cleared first, so a failed call never reports output from an earlier one.
  ptOut->dwOutLen = 0;
  try {
    uint32_t dwOutLen = 0;
    const uint32_t dwRet = static_cast<zqaudproc::CPcmConverter*>(hProc)->Process(
        ptIn->pbyIn, ptIn->dwInLen, ptIn->pbyOut, ptIn->dwOutCapacity, ptIn->dwVolumeIndex, ptIn->dwVolumeScale,
        &dwOutLen);
    ptOut->dwOutLen = dwOutLen;
    return dwRet;
  } catch (...) {
    return Err(ZQAUDPROC_ERR_MEM_INIT);
  }
}

ZQAUDPROC_EXPORT uint32_t AudProcGetStatus(ZqAudHandle hProc, TAudProcOpenParam* ptParam) {
  if (hProc == nullptr) return Err(ZQAUDPROC_ERR_PROC_HANDLE_NULL);
  if (ptParam == nullptr) return Err(ZQAUDPROC_ERR_PARAM_POINTER_NULL);
  *ptParam = static_cast<zqaudproc::CPcmConverter*>(hProc)->Param();
  return 0;
}

ZQAUDPROC_EXPORT uint32_t AudProcGetVersion(char* pchBuf, int32_t nBufLen, int32_t* pnVerLen) {
  if (pchBuf == nullptr || nBufLen <= 0) return Err(ZQAUDPROC_ERR_PARAM_POINTER_NULL);
  const int n = std::snprintf(pchBuf, static_cast<size_t>(nBufLen), "%s", kVersion);
  // A truncated string reports the stored length, nBufLen - 1, together with
  // ZQAUDPROC_ERR_VER_BUF_SMALL.
  if (pnVerLen != nullptr) *pnVerLen = n < nBufLen ? n : nBufLen - 1;
  return n < nBufLen ? 0 : Err(ZQAUDPROC_ERR_VER_BUF_SMALL);
}

ZQAUDPROC_EXPORT uint32_t AudProcClose(ZqAudHandle hProc) {
  delete static_cast<zqaudproc::CPcmConverter*>(hProc);
  return 0;
}
