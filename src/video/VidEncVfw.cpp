#include "video/VidEncVfw.h"

#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "video/VidDecoder.h"  // VidPayloadName

void CVidEncVfw::Close() {
  if (m_hIC != nullptr) {
    ICSendMessage(m_hIC, ICM_COMPRESS_END, 0, 0);
    ICClose(m_hIC);
    m_hIC = nullptr;
  }
}

BOOL32 CVidEncVfw::Open(TVideoEncParam* ptParam) {
  Close();
  m_tParam = *ptParam;
  const TVideoEncParam& p = m_tParam;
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
  m_hIC = ICOpen(mmioFOURCC('v', 'i', 'd', 'c'), dwFourcc, ICMODE_COMPRESS);
  if (m_hIC == nullptr) {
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
    ICSendMessage(m_hIC, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<intptr_t>(&tFrames), sizeof(tFrames));
  }
  if (!SetState(p.m_byEncType)) {
    ICClose(m_hIC);
    m_hIC = nullptr;
    LOG_ERROR("[Rec][Encoder:%d][VFW] InitXXXXEncoder() Failed!\xef\xbc\x9a" "byEncType=%d\n", m_wEncIndex,
              p.m_byEncType);
    return FALSE;
  }
  m_tOut = BITMAPINFOHEADER{};
  m_tOut.biSize = 40;
  m_tOut.biWidth = p.m_wWidth;
  m_tOut.biHeight = p.m_wHeight;
  m_tOut.biPlanes = 1;
  m_tOut.biBitCount = wBits;
  m_tOut.biCompression = dwFourcc;
  m_tOut.biSizeImage = static_cast<u32>(p.m_wWidth) * p.m_wHeight * wBits / 8;
  m_tIn = m_tOut;
  m_tIn.biCompression = mmioFOURCC('I', '4', '2', '0');
  const intptr_t dwRet = ICSendMessage(m_hIC, ICM_COMPRESS_BEGIN, reinterpret_cast<intptr_t>(&m_tIn),
                                       reinterpret_cast<intptr_t>(&m_tOut));
  if (dwRet != ICERR_OK) {
    ICClose(m_hIC);
    m_hIC = nullptr;
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICCompressBegin() Failed!:dwRet=%d\n", m_wEncIndex, static_cast<int>(dwRet));
    return FALSE;
  }
  LOG_INFO("\033[35m[Encoder:%d][VFW] --- { %s } Video Encoder Init OK\033[m \n", m_wEncIndex,
           VidPayloadName(p.m_byEncType));
  return TRUE;
}

BOOL32 CVidEncVfw::SetState(u8 byType) {
  const TVideoEncParam& p = m_tParam;
  const u32 dwKbps1024 = static_cast<u32>(p.m_wBitRate) * 1024;
  const u32 dwRate = p.m_byFrameRate != 0 ? p.m_byFrameRate : 15;
  u32* s = m_adwState;
  std::memset(m_adwState, 0, sizeof(m_adwState));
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
      m_adwExtEntry[dwExt][0] = 303;
      m_adwExtEntry[dwExt][1] = 2;
      m_adwExtEntry[dwExt][2] = 0;
      m_apExtEntry[dwExt] = m_adwExtEntry[dwExt];
      ++dwExt;
    }
    m_adwExtEntry[dwExt][0] = 404;
    m_adwExtEntry[dwExt][1] = b265 ? 0x10000 : m_bSingleSlice ? 0x200000 : (dwPreset == 2 || dwPreset == 3) ? 0x10000 : 1100;
    m_adwExtEntry[dwExt][2] = 0;
    m_apExtEntry[dwExt] = m_adwExtEntry[dwExt];
    ++dwExt;
    m_tExtHeader.u32Magic = ZQ_EXT_MAGIC;
    m_tExtHeader.u32Count = dwExt;
    m_tExtHeader.ppEntries = m_apExtEntry;
    if (!b265) LOG_INFO("[Encoder:%d][VFW] >>>>> m_bSingleSlice = %d\n", m_wEncIndex, m_bSingleSlice);
    u32* b = m_adwParamBlock;
    std::memset(m_adwParamBlock, 0, sizeof(m_adwParamBlock));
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
    ICSendMessage(m_hIC, ICM_GETSTATE, reinterpret_cast<intptr_t>(s), 40);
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
  const intptr_t dwRet = ICSendMessage(m_hIC, ICM_SETSTATE, reinterpret_cast<intptr_t>(s), dwSize);
  if (dwRet < 0) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICSetState() failed!.dwRet=%d\n", m_wEncIndex, static_cast<int>(dwRet));
    return FALSE;
  }
  return TRUE;
}

u16 CVidEncVfw::Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) {
  if (m_hIC == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] m_tEncParamVFW.m_hIC = NULL\n", m_wEncIndex);
    return RT_ERR_GENERIC;
  }
  if (pbyPic == nullptr || ptOut->pOutStreamData == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] Input param is invalid. pbyInData=0x%p, pbyOutData=0x%p\n", m_wEncIndex,
              static_cast<void*>(pbyPic), static_cast<void*>(ptOut->pOutStreamData));
    return RT_VENC_ERR_NO_CODEC;
  }
  m_tIn.biWidth = m_tParam.m_wWidth;
  m_tIn.biHeight = m_tParam.m_wHeight;
  m_tIn.biBitCount = 16;
  m_tIn.biCompression = mmioFOURCC('I', '4', '2', '0');
  m_tIn.biSizeImage = m_tOut.biSizeImage;
  m_tOut.biSizeImage = 0;
  u32 dwCkid = 0;
  u32 dwFlags = 0;
  const s32 nRet = ICCompress(m_hIC, bForce ? ICCOMPRESS_KEYFRAME : 0, &m_tOut, ptOut->pOutStreamData, &m_tIn,
                              pbyPic, &dwCkid, &dwFlags, 0, 0, 0, nullptr, nullptr);
  if (nRet != 0) {
    LOG_ERROR("[Rec][Encoder:%d][VFW] ICCompress() failed. ret=%d, \n", m_wEncIndex, nRet);
    return RT_VENC_ERR_ENCODE;
  }
  ptOut->dwOutSize = m_tOut.biSizeImage;
  ptOut->bKeyFrame = (dwFlags == AVIIF_KEYFRAME);
  if (ptOut->dwOutSize == 0) {
    LOG_INFO("[Encoder:%d][VFW] Encode one empty frame. nRet=%d,dwOutSize=%d,bOutKeyFlag=%d\n", m_wEncIndex, nRet,
             ptOut->dwOutSize, ptOut->bKeyFrame);
  }
  return RT_OK;
}
