/*
 * Drives the hardware codec plug-in reached through g_pcLoadDll. Each call checks that the plug-in
 * is loaded, looks up the entry point and calls it with the instance made in the constructor. Open
 * initialises the encoder and stores the picture size. Encode converts each I420 picture into the
 * owned NV12 buffer at that size and hands it to the plug-in. Close, then the destructor, undo
 * these steps in reverse order.
 */
#include "video/VidEncHw.h"

#include "base/CodecWrapperLog.h"
#include "base/LoadDll.h"
#include "base/StageResults.h"
#include "video/VidDecoder.h"  // VidPayloadName
#include "video/VideoCommon.h"

namespace {

// The loader and the module are both checked on every call rather than once.
BOOL32 HwLoaded() { return g_pcLoadDll != nullptr && g_pcLoadDll->IsLoadedOK(LOAD_DLL_HWCODEC); }

}  // namespace

CVidEncHw::CVidEncHw(u16 wEncIndex) : m_wEncIndex(wEncIndex) {
  if (HwLoaded()) {
    // The instance is created once; if the plug-in is missing it stays null and Open fails.
    m_pHwCodec = g_pcLoadDll->Entry<PFN_HWEnc_CreateInstance>(LOAD_DLL_HWCODEC, HWENC_CreateInstance)();
  } else {
    LOG_ERROR("\"HwCodecWrapper.dll\" located API failed.\n");
  }
}

CVidEncHw::~CVidEncHw() {
  // The encoder is closed before the instance it belongs to is destroyed.
  Close();
  if (m_pHwCodec != nullptr && HwLoaded()) {
    g_pcLoadDll->Entry<PFN_HWEnc_DestoryInstance>(LOAD_DLL_HWCODEC, HWENC_DestoryInstance)(m_pHwCodec);
  }
  m_pHwCodec = nullptr;
  FreeRawYuvData(&m_tNv12);
}

void CVidEncHw::Close() {
  // Only an open encoder is closed; m_bOpen is cleared either way, so a second Close does nothing.
  if (m_bOpen && m_pHwCodec != nullptr && HwLoaded()) {
    g_pcLoadDll->Entry<PFN_HWEnc_CloseEncoder>(LOAD_DLL_HWCODEC, HWENC_CloseEncoder)(m_pHwCodec);
  }
  m_bOpen = FALSE;
}

BOOL32 CVidEncHw::Open(TVideoEncParam* p) {
  if (!HwLoaded()) {
    LOG_ERROR("[Encoder:%d][HW] \"HwCodecWrapper.dll\" located API failed.\n", m_wEncIndex);
    return FALSE;
  }
  if (m_pHwCodec == nullptr) {
    LOG_ERROR("[Encoder:%d][HW] CHwCodecWrapper* m_pHwCodec = NULL.\n", m_wEncIndex);
    return FALSE;
  }
  if (p->m_byEncType == VID_PT_H264 || p->m_byEncType == VID_PT_H265) {
    // The caller's width is rounded up in place to a multiple of 32 (1270 becomes 1280), and
    // Encode then treats each picture as being that wide. The height is unchanged.
    p->m_wWidth = static_cast<u16>(RoundUp(p->m_wWidth, 32));
  }
  LOG_INFO("---------- [HW] Enc param ----------\n");
  LOG_INFO("EncType: %d\n", p->m_byEncType);
  LOG_INFO("WXH: %dx%d\n", p->m_wWidth, p->m_wHeight);
  LOG_INFO("FrmRate: %d\n", p->m_byFrameRate);
  LOG_INFO("BitRate: %d\n", p->m_wBitRate);
  LOG_INFO("MinBitRate: %d\n", p->m_wMinBitRate);
  LOG_INFO("MaxBitRate: %d\n", p->m_wMaxBitRate);
  const s32 nRet = g_pcLoadDll->Entry<PFN_HWEnc_InitEncoder>(LOAD_DLL_HWCODEC, HWENC_InitEncoder)(m_pHwCodec, 0, p);
  if (nRet != 0) {
    LOG_ERROR("[Encoder:%d][HW] g_pDllHWEnc_InitEncoder() Failed! Ret: %d\n", m_wEncIndex, nRet);
    return FALSE;
  }
  m_bOpen = TRUE;
  // The size is stored only after a successful init; Encode uses it for both the source and the
  // NV12 layout.
  m_dwWidth = p->m_wWidth;
  m_dwHeight = p->m_wHeight;
  LOG_INFO("\033[35m[Encoder:%d][HW] --- { %s } Video Encoder Init OK\033[m \n", m_wEncIndex,
           VidPayloadName(p->m_byEncType));
  return TRUE;
}

u16 CVidEncHw::Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) {
  if (!HwLoaded()) {
    LOG_ERROR("[Encoder:%d][HW] \"HwCodecWrapper.dll\" located API failed.\n", m_wEncIndex);
    return RT_ERR_GENERIC;
  }
  if (m_pHwCodec == nullptr) {
    LOG_ERROR("[Encoder:%d][HW] CHwCodecWrapper* m_pHwEncHandle = NULL.\n", m_wEncIndex);
    return RT_VENC_ERR_NO_CODEC;
  }
  if (pbyPic == nullptr || ptOut->pOutStreamData == nullptr) {
    LOG_ERROR("[Encoder:%d][HW] Input param is invalid. pbyInData=0x%p, pbyOutData=0x%p\n", m_wEncIndex,
              static_cast<void*>(pbyPic), static_cast<void*>(ptOut->pOutStreamData));
    return RT_VENC_ERR_ENCODE;
  }
  // Failures from here on leave bKeyFrame FALSE, but dwOutSize is left as it was.
  ptOut->bKeyFrame = FALSE;
  const u32 w = m_dwWidth;
  const u32 h = m_dwHeight;
  // NV12 needs w*h*3/2 bytes, so 1280x720 takes 1382400.
  if (ReInitRawYuvData(&m_tNv12, w * h * 3 / 2) != RT_OK) return RT_VENC_ERR_ENCODE;
  u8* pNv12 = m_tNv12.pY;
  // The capacity saved here is written back after FillI420Struct lays the planes over the same
  // buffer.
  const u32 dwBufSize = m_tNv12.dwBufSize;
  FillI420Struct(&m_tNv12, pNv12, w, h, 0, 0);
  m_tNv12.dwBufSize = dwBufSize;
  TRawYuvData tSrc{};
  // The source is only described, not copied, and is read as a w x h I420 picture.
  FillI420Struct(&tSrc, pbyPic, w, h, 0, 0);
  libyuv_I420ToNV12(&tSrc, &m_tNv12);
  if (bForce) g_pcLoadDll->Entry<PFN_HWEnc_RequestIDR>(LOAD_DLL_HWCODEC, HWENC_RequestIDR)(m_pHwCodec);
  // dwOutSize goes in as the output capacity and comes back as the number of bytes written.
  u32 dwOutSize = VID_ENC_OUT_SIZE;
  BOOL32 bKey = FALSE;
  const s32 s16Ret = g_pcLoadDll->Entry<PFN_HWEnc_EncodeFrame>(LOAD_DLL_HWCODEC, HWENC_EncodeFrame)(
      m_pHwCodec, ptOut->pOutStreamData, &dwOutSize, &bKey, &m_tNv12);
  if (s16Ret != 0) {
    LOG_ERROR("[Encoder:%d][HW] g_pDllHWEnc_EncodeFrame() failed. s16Ret=%d\n", m_wEncIndex, s16Ret);
    return RT_VENC_ERR_BACKEND;
  }
  ptOut->dwOutSize = dwOutSize;
  ptOut->bKeyFrame = bKey;
  // An empty output still returns RT_OK; it is only logged.
  if (dwOutSize == 0) {
    LOG_INFO("[Encoder:%d][HW] Encode one empty frame. s16Ret=%d,dwOutSize=%d,bOutKeyFlag=%d\n", m_wEncIndex, s16Ret,
             dwOutSize, bKey);
  }
  return RT_OK;
}
