// Entry points of HwCodecWrapper.so; instances are CHwEncoder objects and no
// exception leaves this file.
#include <new>

#include "HwEncoder.h"

using hwcodec::CHwEncoder;

extern "C" {

// With nothrow new, an allocation failure returns null instead of throwing.
ZQ_EXPORT void* HWEnc_CreateInstance(void) { return new (std::nothrow) CHwEncoder(); }

// Deleting a null pointer does nothing.
ZQ_EXPORT void HWEnc_DestoryInstance(void* pInstance) { delete static_cast<CHwEncoder*>(pInstance); }

// Exceptions from Init are reported as ZQ_ERR_HW_OPEN.
ZQ_EXPORT s32 HWEnc_InitEncoder(void* pInstance, u32 u32Mode, const TVideoEncParam* ptParam) {
  if (pInstance == nullptr || ptParam == nullptr) return ZQ_ERR_HW_PARAM;
  try {
    return static_cast<CHwEncoder*>(pInstance)->Init(*ptParam);
  } catch (...) {
    return ZQ_ERR_HW_OPEN;
  }
}

ZQ_EXPORT s32 HWEnc_EncodeFrame(void* pInstance, u8* pbyOut, u32* pdwOutSize, BOOL32* pbKey, const TRawYuvData* ptIn) {
  if (pInstance == nullptr || pbyOut == nullptr || pdwOutSize == nullptr || pbKey == nullptr || ptIn == nullptr) {
    return ZQ_ERR_HW_PARAM;
  }
  try {
    // Exceptions from Encode are reported as ZQ_ERR_HW_ENCODE.
    return static_cast<CHwEncoder*>(pInstance)->Encode(pbyOut, pdwOutSize, pbKey, *ptIn);
  } catch (...) {
    return ZQ_ERR_HW_ENCODE;
  }
}

// Releases the encoder's resources but not the instance itself; HWEnc_DestoryInstance is still
// needed.
ZQ_EXPORT s32 HWEnc_CloseEncoder(void* pInstance) {
  if (pInstance == nullptr) return ZQ_ERR_HW_PARAM;
  return static_cast<CHwEncoder*>(pInstance)->Close();
}

ZQ_EXPORT s32 HWEnc_RequestIDR(void* pInstance) {
  if (pInstance == nullptr) return ZQ_ERR_HW_PARAM;
  static_cast<CHwEncoder*>(pInstance)->RequestIdr();
  return 0;
}

}  // extern "C"
