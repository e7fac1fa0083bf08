#include "video/VidEncoder.h"

#include <atomic>
#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/LoadDll.h"
#include "video/VidDecoder.h"  // VidPayloadName
#include "video/VideoCommon.h"

namespace {

// Encoders alive in the process; the newest one's index is the count.
std::atomic<u32> g_dwVidEncoderCount{0};

const u32 kScaleInputMode = 2;

BOOL32 IsKnownMediaType(u8 byType) {
  switch (byType) {
    case VID_PT_H261: case VID_PT_MPEG2: case VID_PT_H263: case VID_PT_MPEG4:
    case VID_PT_H263P: case VID_PT_H264: case VID_PT_H265:
      return TRUE;
    default:
      return FALSE;
  }
}

u16 RoundUp(u32 v, u32 m) { return static_cast<u16>((v + m - 1) / m * m); }

// Fits the encoding size to what the media type can code.
void FitEncodingSize(TVideoEncParam* p) {
  u32 w = RoundUp(p->m_wWidth, 2);
  u32 h = RoundUp(p->m_wHeight, 2);
  switch (p->m_byEncType) {
    case VID_PT_H265:
      w = RoundUp(w, 64);
      break;
    case VID_PT_MPEG2:
    case VID_PT_MPEG4:
      w = RoundUp(w, 16);
      h = RoundUp(h, 16);
      break;
    case VID_PT_H261:
      if (!((w == 176 && h == 144) || (w == 352 && h == 288))) {
        if (w > 176) {
          w = 352, h = 288;
        } else {
          w = 176, h = 144;
        }
      }
      break;
    case VID_PT_H263:
    case VID_PT_H263P: {
      const bool bKeep = (w == 352 && h == 288) || (w == 640 && h == 480) || (w == 800 && h == 600) ||
                         (w == 1024 && h == 768) || (w == 1280 && h == 1024);
      if (!bKeep) {
        if (w <= 352) {
          w = 352, h = 288;
        } else if (w <= 640) {
          w = 640, h = 480;
        } else if (w <= 800) {
          w = 800, h = 600;
        } else if (w > 1024) {
          w = 1280, h = 1024;
        } else {
          w = 1024, h = 768;
        }
      }
      break;
    }
    default:
      break;
  }
  p->m_wWidth = static_cast<u16>(w);
  p->m_wHeight = static_cast<u16>(h);
}


}  // namespace

const char* VidEncoderTypeName(u8 byType) {
  switch (byType) {
    case em_Enc_None: return "None";
    case em_Enc_HW: return "HW";
    case em_Enc_VFW: return "VFW";
    case em_Enc_VU: return "VU";
    default: return "Unknown";
  }
}

u32 CVidEncoder::InstanceCount() { return g_dwVidEncoderCount.load(); }

CVidEncoder::CVidEncoder() {
  m_wEncIndex = static_cast<u16>(++g_dwVidEncoderCount);
  m_cLock.SemCreate();
  if (g_pcLoadDll != nullptr && g_pcLoadDll->IsLoadedOK(LOAD_DLL_HWCODEC)) {
    m_pHwCodec = g_pcLoadDll->Entry<PFN_HWEnc_CreateInstance>(LOAD_DLL_HWCODEC, HWENC_CreateInstance)();
  } else {
    LOG_ERROR("\"HwCodecWrapper.dll\" located API failed.\n");
  }
}

CVidEncoder::~CVidEncoder() {
  CloseSoftEncoder();
  CloseHwEncoder();
  if (m_pHwCodec != nullptr && g_pcLoadDll != nullptr && g_pcLoadDll->IsLoadedOK(LOAD_DLL_HWCODEC)) {
    g_pcLoadDll->Entry<PFN_HWEnc_DestoryInstance>(LOAD_DLL_HWCODEC, HWENC_DestoryInstance)(m_pHwCodec);
  }
  m_pHwCodec = nullptr;
  FreeRawYuvData(&m_tHwNv12);
  FreeRawYuvData(&m_tScaleBuf);
  FreeRawYuvData(&m_tFilterBuf);
  --g_dwVidEncoderCount;
}

u16 CVidEncoder::SetVideoEncParam(TVideoEncParam* p) {
  if (p == nullptr || p->m_wWidth == 0 || p->m_wHeight == 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. EncSize: %ux%u\n", m_wEncIndex, p ? p->m_wWidth : 0u,
              p ? p->m_wHeight : 0u);
    return 65535;
  }
  if (!IsKnownMediaType(p->m_byEncType)) {
    LOG_ERROR("[Rec][Encoder:%d] Input MediaType is error. tVideoEncParam.m_byEncType=%u\n", m_wEncIndex,
              p->m_byEncType);
    return 65534;
  }
  if (p->m_wBitRate == 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input BitRate is error. tVideoEncParam.m_wBitRate=0\n", m_wEncIndex);
    return 65533;
  }
  CAutoLockCom cLock(&m_cLock);
  TVideoEncParam tFitted = *p;
  FitEncodingSize(&tFitted);
  if (std::memcmp(&tFitted, &m_tVideoEncParam, sizeof(TVideoEncParam)) == 0) return 0;
  LOG_INFO("[Encoder:%d] The encoding parameters that the user just set are changed compared to the previous one: "
           "m_bEncParamChanged = TRUE \n",
           m_wEncIndex);
  m_bEncParamChanged = TRUE;
  m_tVideoEncParam = tFitted;
  return 0;
}

void CVidEncoder::CloseSoftEncoder() {
  if (m_tEncParamVFW.m_hIC != nullptr) {
    ICSendMessage(m_tEncParamVFW.m_hIC, ICM_COMPRESS_END, 0, 0);
    ICClose(m_tEncParamVFW.m_hIC);
    m_tEncParamVFW.m_hIC = nullptr;
  }
  m_cQuroEncoder.Destroy();
}

void CVidEncoder::CloseHwEncoder() {
  if (m_bHwOpen && m_pHwCodec != nullptr && g_pcLoadDll != nullptr && g_pcLoadDll->IsLoadedOK(LOAD_DLL_HWCODEC)) {
    g_pcLoadDll->Entry<PFN_HWEnc_CloseEncoder>(LOAD_DLL_HWCODEC, HWENC_CloseEncoder)(m_pHwCodec);
  }
  m_bHwOpen = FALSE;
}

u16 CVidEncoder::ResizeAndEncode(TIn420Data* ptIn, TOutPutData* ptOut) {
  if (ptIn == nullptr || ptOut == nullptr || ptIn->pInData == nullptr || ptOut->pOutStreamData == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. tIn420Data.pInData=0x%p, OutPutData.pOutStreamData=0x%p\n",
              m_wEncIndex, ptIn ? static_cast<void*>(ptIn->pInData) : nullptr,
              ptOut ? static_cast<void*>(ptOut->pOutStreamData) : nullptr);
    return 65535;
  }
  TVidEncInData* ptPic = ptIn->pInData;
  if (ptPic->pDataY == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. tIn420Data.pInData->pDataY=NULL\n", m_wEncIndex);
    return 65535;
  }
  if (ptPic->dwWidth == 0 || ptPic->dwHeight == 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. WxH=%dx%d\n", m_wEncIndex, ptPic->dwWidth, ptPic->dwHeight);
    return 65535;
  }
  if (ptPic->dwCompression != 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input format is not I420. tIn420Data.pInData->dwCompression=%d (0-I420)\n",
              m_wEncIndex, ptPic->dwCompression);
    return 65535;
  }
  CAutoLockCom cLock(&m_cLock);
  ptOut->dwOutSize = 0;
  ptOut->bKeyFrame = FALSE;
  if (m_bEncParamChanged) {
    CloseSoftEncoder();
    CloseHwEncoder();
    const u8 byType = m_tVideoEncParam.m_byEncType;
    m_byEncoderType = em_Enc_None;
    if (m_bUseHwEncoder && (byType == VID_PT_H264 || byType == VID_PT_H265)) {
      if (InitHwEncoder(&m_tVideoEncParam)) {
        m_byEncoderType = em_Enc_HW;
      } else {
        LOG_ERROR("[Encoder:%d][HW] InitHwEncoder() failed, so close HW encoder and open SW encoder: "
                  "m_bUseHwEncoder = FALSE\n",
                  m_wEncIndex);
        m_bUseHwEncoder = FALSE;
      }
    }
    if (m_byEncoderType == em_Enc_None && QuroSetRatio()) m_byEncoderType = em_Enc_VU;
    if (m_byEncoderType == em_Enc_None && InitSoftEncoder()) m_byEncoderType = em_Enc_VFW;
    if (m_byEncoderType == em_Enc_None) {
      LOG_ERROR("[Rec][Encoder:%d] All kind of encoder have create failed. \n", m_wEncIndex);
      return 65534;
    }
    LOG_INFO("[Encoder:%d][%s] Encoder is initialized successfully: m_bEncParamChanged = FALSE \n", m_wEncIndex,
             VidEncoderTypeName(m_byEncoderType));
    m_bEncParamChanged = FALSE;
  }

  const u32 dwEncW = m_tVideoEncParam.m_wWidth;
  const u32 dwEncH = m_tVideoEncParam.m_wHeight;
  u8* pbyPic = ptPic->pDataY;
  if (ptPic->dwWidth != dwEncW || ptPic->dwHeight != dwEncH) {
    if (ReInitRawYuvData(&m_tScaleBuf, dwEncW * dwEncH * 3 / 2) != 0 ||
        m_cScaler.MergeZoom(pbyPic, ptPic->dwWidth, ptPic->dwHeight, ptPic->dwWidth, m_tScaleBuf.pY, dwEncW, dwEncH,
                            dwEncW, kScaleInputMode) == nullptr) {
      LOG_ERROR("[Rec][Encoder:%d] CVidScalerImgunit::MergeZoom() failed. Input_WxH=%dx%d\n", m_wEncIndex,
                ptPic->dwWidth, ptPic->dwHeight);
      return 65533;
    }
    pbyPic = m_tScaleBuf.pY;
  }
  if (dwEncW == 720 && dwEncH == 576 && m_tVideoEncParam.m_byEncType == VID_PT_MPEG4) {
    TImgParam tParam{};
    tParam.emImgType = 0;
    tParam.dwSrcBottom = dwEncH;
    tParam.dwSrcRight = dwEncW;
    tParam.dwDstBottom = dwEncH;
    tParam.dwDstRight = dwEncW;
    u16 wRet = m_cFilter.SetParam(tParam, 0);
    if (wRet != 0) {
      LOG_ERROR("[Rec][Encoder:%d] CVidScalerImgunit::SetParam() failed!:wRet=%d\n", m_wEncIndex, wRet);
    } else if (ReInitRawYuvData(&m_tFilterBuf, dwEncW * dwEncH * 3 / 2) == 0) {
      const u32 dwLuma = dwEncW * dwEncH;
      TImgPlaneParam tIn{{pbyPic, pbyPic + dwLuma, pbyPic + dwLuma * 5 / 4}, dwEncW, dwEncW / 2};
      u8* pF = m_tFilterBuf.pY;
      TImgPlaneParam tOutPl{{pF, pF + dwLuma, pF + dwLuma * 5 / 4}, dwEncW, dwEncW / 2};
      wRet = m_cFilter.Process(&tIn, &tOutPl);
      if (wRet != 0) {
        LOG_ERROR("[Rec][Encoder:%d] CVidScalerImgunit::Process() failed!:wRet=%d\n", m_wEncIndex, wRet);
      } else {
        pbyPic = pF;
      }
    }
  }

  const BOOL32 bForce = ptIn->bForceKeyFrame;
  switch (m_byEncoderType) {
    case em_Enc_HW:
      if (HwEncode(pbyPic, ptOut, bForce) != 0) {
        LOG_ERROR("[Encoder:%d][HW] HwEncode() failed, so close HW encoder and open SW encoder: m_bUseHwEncoder = "
                  "FALSE, m_bEncParamChanged = TRUE\n",
                  m_wEncIndex);
        CloseHwEncoder();
        m_bUseHwEncoder = FALSE;
        m_bEncParamChanged = TRUE;
        return 65533;
      }
      break;
    case em_Enc_VU:
      if (!QuroConvert(pbyPic, ptOut, bForce)) {
        LOG_ERROR("[Rec][Encoder:%d][VU] QuroConvert() failed.\n", m_wEncIndex);
        return 65533;
      }
      break;
    case em_Enc_VFW: {
      const u16 nRet = VFWEncode(pbyPic, ptOut, bForce);
      if (nRet != 0) {
        LOG_ERROR("[Rec][Encoder:%d][VFW] VFWEncode() failed. nRet=%d\n", m_wEncIndex, nRet);
        return 65533;
      }
      break;
    }
    default:
      LOG_ERROR("[Rec][Encoder:%d] m_byEncoderType=%d (em_Codec_None:%d)\n", m_wEncIndex, m_byEncoderType,
                em_Enc_None);
      return 65532;
  }
  if (ptOut->bKeyFrame && g_dwRecLogOn.load() != 0) {
    LOG_DEBUG("[Rec]=======>[Encoder:%d][%s] This is Key frame! Current key frame interval=%d.IdrSize=%d\n",
              m_wEncIndex, VidEncoderTypeName(m_byEncoderType), m_tVideoEncParam.m_wIDRInterval, ptOut->dwOutSize);
  }
  return 0;
}

BOOL32 CVidEncoder::InitHwEncoder(TVideoEncParam* p) {
  if (g_pcLoadDll == nullptr || !g_pcLoadDll->IsLoadedOK(LOAD_DLL_HWCODEC)) {
    LOG_ERROR("[Encoder:%d][HW] \"HwCodecWrapper.dll\" located API failed.\n", m_wEncIndex);
    return FALSE;
  }
  if (m_pHwCodec == nullptr) {
    LOG_ERROR("[Encoder:%d][HW] CHwCodecWrapper* m_pHwCodec = NULL.\n", m_wEncIndex);
    return FALSE;
  }
  if (p->m_byEncType == VID_PT_H264 || p->m_byEncType == VID_PT_H265) p->m_wWidth = RoundUp(p->m_wWidth, 32);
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
  m_bHwOpen = TRUE;
  LOG_INFO("\033[35m[Encoder:%d][HW] --- { %s } Video Encoder Init OK\033[m \n", m_wEncIndex,
           VidPayloadName(p->m_byEncType));
  return TRUE;
}

u16 CVidEncoder::HwEncode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) {
  if (g_pcLoadDll == nullptr || !g_pcLoadDll->IsLoadedOK(LOAD_DLL_HWCODEC)) {
    LOG_ERROR("[Encoder:%d][HW] \"HwCodecWrapper.dll\" located API failed.\n", m_wEncIndex);
    return 65535;
  }
  if (m_pHwCodec == nullptr) {
    LOG_ERROR("[Encoder:%d][HW] CHwCodecWrapper* m_pHwEncHandle = NULL.\n", m_wEncIndex);
    return 65534;
  }
  if (pbyPic == nullptr || ptOut->pOutStreamData == nullptr) {
    LOG_ERROR("[Encoder:%d][HW] Input param is invalid. pbyInData=0x%p, pbyOutData=0x%p\n", m_wEncIndex,
              static_cast<void*>(pbyPic), static_cast<void*>(ptOut->pOutStreamData));
    return 65533;
  }
  ptOut->bKeyFrame = FALSE;
  const u32 w = m_tVideoEncParam.m_wWidth;
  const u32 h = m_tVideoEncParam.m_wHeight;
  if (ReInitRawYuvData(&m_tHwNv12, w * h * 3 / 2) != 0) return 65533;
  u8* pNv12 = m_tHwNv12.pY;
  const u32 dwBufSize = m_tHwNv12.dwBufSize;
  FillI420Struct(&m_tHwNv12, pNv12, w, h, 0, 0);
  m_tHwNv12.dwBufSize = dwBufSize;
  TRawYuvData tSrc{};
  FillI420Struct(&tSrc, pbyPic, w, h, 0, 0);
  libyuv_I420ToNV12(&tSrc, &m_tHwNv12);
  if (bForce) g_pcLoadDll->Entry<PFN_HWEnc_RequestIDR>(LOAD_DLL_HWCODEC, HWENC_RequestIDR)(m_pHwCodec);
  u32 dwOutSize = VID_ENC_OUT_SIZE;
  BOOL32 bKey = FALSE;
  const s32 s16Ret = g_pcLoadDll->Entry<PFN_HWEnc_EncodeFrame>(LOAD_DLL_HWCODEC, HWENC_EncodeFrame)(
      m_pHwCodec, ptOut->pOutStreamData, &dwOutSize, &bKey, &m_tHwNv12);
  if (s16Ret != 0) {
    LOG_ERROR("[Encoder:%d][HW] g_pDllHWEnc_EncodeFrame() failed. s16Ret=%d\n", m_wEncIndex, s16Ret);
    return 65532;
  }
  ptOut->dwOutSize = dwOutSize;
  ptOut->bKeyFrame = bKey;
  if (dwOutSize == 0) {
    LOG_INFO("[Encoder:%d][HW] Encode one empty frame. s16Ret=%d,dwOutSize=%d,bOutKeyFlag=%d\n", m_wEncIndex, s16Ret,
             dwOutSize, bKey);
  }
  return 0;
}

BOOL32 CVidEncoder::QuroSetRatio() {
  m_cQuroEncoder.Destroy();
  const TVideoEncParam& p = m_tVideoEncParam;
  m_tQuroEncParam = TQuroEncParam{};
  u32 dwPacketMode = 0;
  m_tQuroEncParam.EncType = QuroCodecType(p.m_byEncType, &dwPacketMode);
  m_tQuroEncParam.PacketMode = dwPacketMode;
  m_tQuroEncParam.Width = p.m_wWidth;
  m_tQuroEncParam.Height = p.m_wHeight;
  m_tQuroEncParam.FrmRate = p.m_byFrameRate;
  m_tQuroEncParam.BitRate = p.m_wBitRate;
  m_tQuroEncParam.MaxQP = p.m_byMaxQP;
  m_tQuroEncParam.MinQP = p.m_byMinQP;
  m_tQuroEncParam.IDRInterval = p.m_wIDRInterval;
  switch (p.m_byLevelPreset) {
    case 0:
      m_tQuroEncParam.Quality = 2048;
      LOG_INFO("[Encoder:%d][VU] Set Video Enc Level_4\n", m_wEncIndex);
      break;
    case 2:
      m_tQuroEncParam.Quality = 0x10000;
      LOG_INFO("[Encoder:%d][VU] Set Video Enc Level_11\n", m_wEncIndex);
      break;
    case 3:
      m_tQuroEncParam.Quality = 0x40000;
      LOG_INFO("[Encoder:%d][VU] Set Video Enc Level_13\n", m_wEncIndex);
      break;
    case 4:
      LOG_INFO("[Encoder:%d][VU] Set Video Enc LV_HEVC_MINE_PRIOR\n", m_wEncIndex);
      break;
    case 5:
      LOG_INFO("[Encoder:%d][VU] Set Video Enc LV_HEVC_MINE_SCC\n", m_wEncIndex);
      break;
    default:  // 1 and unknown presets
      m_tQuroEncParam.Quality = 512;
      LOG_INFO("[Encoder:%d][VU] Set Video Enc Level_2\n", m_wEncIndex);
      break;
  }
  m_tQuroEncParam.SingleThread = m_bSingleSlice;
  m_tQuroEncParam.SliceValue =
      (p.m_byLevelPreset == 2 || p.m_byLevelPreset == 3 || p.m_byEncType == VID_PT_H265) ? 0x10000 : 0;
  m_tQuroEncParam.KeyFrameQP = 0;
  if (m_cQuroEncoder.Create(&m_tQuroEncParam) != 0) {
    LOG_ERROR("[Rec][Encoder:%d][VU] CquroVidEncoder::Create() failed. \n", m_wEncIndex);
    return FALSE;
  }
  LOG_INFO("\033[35m[Encoder:%d][VU] --- { %s } Video Encoder Init OK\033[m \n", m_wEncIndex,
           VidPayloadName(p.m_byEncType));
  return TRUE;
}

BOOL32 CVidEncoder::QuroConvert(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) {
  TQuroEncFrame tFrame{};
  tFrame.pByteInYuv = pbyPic;
  tFrame.dwFormat = 420;
  tFrame.dwWidth = m_tVideoEncParam.m_wWidth;
  tFrame.dwHeight = m_tVideoEncParam.m_wHeight;
  tFrame.dwStride = m_tVideoEncParam.m_wWidth;
  tFrame.pbyOutBuf = ptOut->pOutStreamData;
  tFrame.dwOutSize = VID_ENC_OUT_SIZE;
  tFrame.bKeyFrame = bForce;
  if (m_cQuroEncoder.Encode(&tFrame) != 0) {
    LOG_ERROR("[Rec][Encoder:%d][VU] CquroVidEncoder::Encode() failed. \n", m_wEncIndex);
    return FALSE;
  }
  ptOut->dwOutSize = tFrame.dwOutSize;
  ptOut->bKeyFrame = tFrame.bKeyFrame;
  return TRUE;
}

BOOL32 CVidEncoder::InitSoftEncoder() {
  TEncParamVFW& v = m_tEncParamVFW;
  if (v.m_hIC != nullptr) {
    ICSendMessage(v.m_hIC, ICM_COMPRESS_END, 0, 0);
    ICClose(v.m_hIC);
    v.m_hIC = nullptr;
  }
  const TVideoEncParam& p = m_tVideoEncParam;
  const char* pchFourcc = nullptr;
  switch (p.m_byEncType) {
    case VID_PT_MPEG4: pchFourcc = "zqm4"; break;
    case VID_PT_H261: pchFourcc = "zqh1"; break;
    case VID_PT_H263:
    case VID_PT_H263P: pchFourcc = "zqh3"; break;
    case VID_PT_H264: pchFourcc = "zxh4"; break;
    case VID_PT_MPEG2: pchFourcc = "zqm2"; break;
    case VID_PT_H265: pchFourcc = "zqh5"; break;
    default:
      LOG_ERROR("[Rec][Encoder:%d][VFW] Input media type is invalid. byEncType=%d\n", m_wEncIndex, p.m_byEncType);
      return FALSE;
  }
  const u32 dwFourcc = mmioFOURCC(pchFourcc[0], pchFourcc[1], pchFourcc[2], pchFourcc[3]);
  const u16 wBits = (p.m_byEncType == VID_PT_H264 || p.m_byEncType == VID_PT_H265) ? 16 : 24;
  v.m_hIC = ICOpen(mmioFOURCC('v', 'i', 'd', 'c'), dwFourcc, ICMODE_COMPRESS);
  if (v.m_hIC == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICOpen() failed!:byEncType=%d\n", m_wEncIndex, p.m_byEncType);
    return FALSE;
  }
  const u32 dwRate = p.m_byFrameRate != 0 ? p.m_byFrameRate : 15;
  if (p.m_byEncType != VID_PT_H261) {
    ICCOMPRESSFRAMES tFrames{};
    tFrames.lStartFrame = 0;
    tFrames.lFrameCount = -1;
    tFrames.lQuality = 90;
    tFrames.dwRate = 1000000;
    tFrames.dwScale = 1000000 / dwRate;
    ICSendMessage(v.m_hIC, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<intptr_t>(&tFrames), sizeof(tFrames));
  }
  if (!SetVfwState(p.m_byEncType)) {
    ICClose(v.m_hIC);
    v.m_hIC = nullptr;
    LOG_ERROR("[Rec][Encoder:%d][VFW] InitXXXXEncoder() Failed!\xef\xbc\x9a" "byEncType=%d\n", m_wEncIndex,
              p.m_byEncType);
    return FALSE;
  }
  v.tOut = BITMAPINFOHEADER{};
  v.tOut.biSize = 40;
  v.tOut.biWidth = p.m_wWidth;
  v.tOut.biHeight = p.m_wHeight;
  v.tOut.biPlanes = 1;
  v.tOut.biBitCount = wBits;
  v.tOut.biCompression = dwFourcc;
  v.tOut.biSizeImage = static_cast<u32>(p.m_wWidth) * p.m_wHeight * wBits / 8;
  v.tIn = v.tOut;
  v.tIn.biCompression = mmioFOURCC('I', '4', '2', '0');
  const intptr_t dwRet = ICSendMessage(v.m_hIC, ICM_COMPRESS_BEGIN, reinterpret_cast<intptr_t>(&v.tIn),
                                       reinterpret_cast<intptr_t>(&v.tOut));
  if (dwRet != ICERR_OK) {
    ICClose(v.m_hIC);
    v.m_hIC = nullptr;
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICCompressBegin() Failed!:dwRet=%d\n", m_wEncIndex, static_cast<int>(dwRet));
    return FALSE;
  }
  LOG_INFO("\033[35m[Encoder:%d][VFW] --- { %s } Video Encoder Init OK\033[m \n", m_wEncIndex,
           VidPayloadName(p.m_byEncType));
  return TRUE;
}

BOOL32 CVidEncoder::SetVfwState(u8 byType) {
  TEncParamVFW& v = m_tEncParamVFW;
  const TVideoEncParam& p = m_tVideoEncParam;
  const u32 dwKbps1024 = static_cast<u32>(p.m_wBitRate) * 1024;
  const u32 dwRate = p.m_byFrameRate != 0 ? p.m_byFrameRate : 15;
  u32* s = v.adwState;
  std::memset(v.adwState, 0, sizeof(v.adwState));
  u32 dwSize = 0;
  if (byType == VID_PT_H264 || byType == VID_PT_H265) {
    const BOOL32 b265 = byType == VID_PT_H265;
    static const char* const kLevelNames[] = {"Level_4", "Level_2", "Level_11", "Level_13"};
    static const u32 kLevels[] = {2048, 512, 0x10000, 0x40000};
    const u32 dwPreset = p.m_byLevelPreset <= 3 ? p.m_byLevelPreset : 1;
    const char* pchProfile = !b265 ? "" : (dwPreset == 2 || dwPreset == 3) ? ": HP" : ": BP";
    LOG_INFO("\033[32m[Encoder:%d][VFW]  Set Video Enc %s%s\033[m\n", m_wEncIndex, kLevelNames[dwPreset], pchProfile);
    u32 dwExt = 0;
    if (g_dwProcessorNum.load() > 1 && (b265 || !m_bSingleSlice)) {
      v.adwExtEntry[dwExt][0] = 303;
      v.adwExtEntry[dwExt][1] = 2;
      v.adwExtEntry[dwExt][2] = 0;
      v.apExtEntry[dwExt] = v.adwExtEntry[dwExt];
      ++dwExt;
    }
    v.adwExtEntry[dwExt][0] = 404;
    v.adwExtEntry[dwExt][1] = b265 ? 0x10000 : m_bSingleSlice ? 0x200000 : (dwPreset == 2 || dwPreset == 3) ? 0x10000 : 1100;
    v.adwExtEntry[dwExt][2] = 0;
    v.apExtEntry[dwExt] = v.adwExtEntry[dwExt];
    ++dwExt;
    v.tExtHeader.u32Magic = ZQ_EXT_MAGIC;
    v.tExtHeader.u32Count = dwExt;
    v.tExtHeader.ppEntries = v.apExtEntry;
    if (!b265) LOG_INFO("[Encoder:%d][VFW] >>>>> m_bSingleSlice = %d\n", m_wEncIndex, m_bSingleSlice);
    u32* b = v.adwParamBlock;
    std::memset(v.adwParamBlock, 0, sizeof(v.adwParamBlock));
    b[0] = b265 ? 0x265123 : 0x264123;
    b[2] = b265 ? 11 : 3;
    b[4] = p.m_wWidth;
    b[5] = p.m_wHeight;
    b[6] = b[7] = dwRate;
    b[8] = b[9] = dwKbps1024;
    b[10] = p.m_byMaxQP;
    b[11] = p.m_byMinQP;
    b[12] = p.m_wIDRInterval;
    b[13] = kLevels[dwPreset];
    b[14] = dwRate;
    b[15] = 1;
    // b[17]: pointer to the extension header; stored in the Windows layout's
    // 32-bit word only as far as the codec needs it (not used here).
    if (!b265) {
      s[0] = p.m_byMode; s[1] = dwKbps1024; s[2] = dwKbps1024; s[4] = 0;
      s[5] = p.m_wIDRInterval; s[6] = p.m_byMinQP; s[7] = p.m_byMaxQP; s[8] = 1;
      dwSize = 36;
    } else {
      s[0] = p.m_byMode; s[1] = dwKbps1024; s[3] = 0;
      s[4] = p.m_wIDRInterval; s[5] = p.m_byMinQP; s[6] = p.m_byMaxQP; s[7] = 1;
      dwSize = 32;
    }
  } else if (byType == VID_PT_H261) {
    ICSendMessage(v.m_hIC, ICM_GETSTATE, reinterpret_cast<intptr_t>(s), 40);
    s[3] = dwKbps1024; s[4] = p.m_wIDRInterval; s[6] = p.m_byMinQP; s[7] = p.m_byMaxQP; s[8] = 1; s[9] = 25;
    dwSize = 40;
  } else if (byType == VID_PT_H263 || byType == VID_PT_H263P) {
    s[1] = dwKbps1024; s[2] = p.m_wIDRInterval; s[3] = 6; s[4] = 4; s[5] = p.m_byMinQP; s[6] = p.m_byMaxQP;
    dwSize = 32;
  } else if (byType == VID_PT_MPEG2) {
    s[0] = static_cast<u32>(p.m_wBitRate) * 1000; s[1] = p.m_wIDRInterval; s[2] = p.m_byMinQP; s[3] = p.m_byMaxQP;
    dwSize = 16;
  } else {  // MPEG-4
    const BOOL32 b720 = p.m_wWidth == 720;
    s[0] = p.m_byMode; s[1] = static_cast<u32>(p.m_wBitRate) * 1000; s[2] = 90; s[4] = 32; s[6] = 1;
    s[7] = p.m_wIDRInterval; s[8] = p.m_byMinQP; s[9] = p.m_byMaxQP; s[10] = b720 ? 2 : 0; s[12] = b720 ? 1 : 0;
    s[14] = 1; s[19] = dwRate;
    dwSize = 80;
  }
  const intptr_t dwRet = ICSendMessage(v.m_hIC, ICM_SETSTATE, reinterpret_cast<intptr_t>(s), dwSize);
  if (dwRet < 0) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICSetState() failed!.dwRet=%d\n", m_wEncIndex, static_cast<int>(dwRet));
    return FALSE;
  }
  return TRUE;
}

u16 CVidEncoder::VFWEncode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) {
  TEncParamVFW& v = m_tEncParamVFW;
  if (v.m_hIC == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] m_tEncParamVFW.m_hIC = NULL\n", m_wEncIndex);
    return 65535;
  }
  if (pbyPic == nullptr || ptOut->pOutStreamData == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] Input param is invalid. pbyInData=0x%p, pbyOutData=0x%p\n", m_wEncIndex,
              static_cast<void*>(pbyPic), static_cast<void*>(ptOut->pOutStreamData));
    return 65534;
  }
  v.tIn.biWidth = m_tVideoEncParam.m_wWidth;
  v.tIn.biHeight = m_tVideoEncParam.m_wHeight;
  v.tIn.biBitCount = 16;
  v.tIn.biCompression = mmioFOURCC('I', '4', '2', '0');
  v.tIn.biSizeImage = v.tOut.biSizeImage;
  v.tOut.biSizeImage = 0;
  u32 dwCkid = 0;
  u32 dwFlags = 0;
  const s32 nRet = ICCompress(v.m_hIC, bForce ? ICCOMPRESS_KEYFRAME : 0, &v.tOut, ptOut->pOutStreamData, &v.tIn,
                              pbyPic, &dwCkid, &dwFlags, 0, 0, 0, nullptr, nullptr);
  if (nRet != 0) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICCompress() failed. ret=%d, \n", m_wEncIndex, nRet);
    return 65533;
  }
  ptOut->dwOutSize = v.tOut.biSizeImage;
  ptOut->bKeyFrame = (dwFlags == AVIIF_KEYFRAME);
  if (ptOut->dwOutSize == 0) {
    LOG_INFO("[Encoder:%d][VFW] Encode one empty frame. nRet=%d,dwOutSize=%d,bOutKeyFlag=%d\n", m_wEncIndex, nRet,
             ptOut->dwOutSize, ptOut->bKeyFrame);
  }
  return 0;
}
