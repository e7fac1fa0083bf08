/*
 * Stands in for the Video for Windows encoder and accepts nothing: Open logs a message chosen by
 * whether the media type is known and always fails, and Encode always logs and fails.
 */
#include "video/VidEncVfw.h"

#include "base/CodecWrapperLog.h"
#include "video/VideoTypes.h"

BOOL32 CVidEncVfw::Open(TVideoEncParam* ptParam) {
  if (VidPayloadKnown(ptParam->m_byEncType)) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICOpen() failed!:byEncType=%d\n", m_wEncIndex, ptParam->m_byEncType);
  } else {
    LOG_ERROR("[Rec][Encoder:%d][VFW] Input media type is invalid. byEncType=%d\n", m_wEncIndex,
              ptParam->m_byEncType);
  }
  return FALSE;
}

u16 CVidEncVfw::Encode(u8*, TOutPutData*, BOOL32) {
  LOG_ERROR("[Rec][Encoder:%d][VFW] m_tEncParamVFW.m_hIC = NULL\n", m_wEncIndex);
  return RT_ERR_GENERIC;
}
