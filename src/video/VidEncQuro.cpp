/*
 * Opens the codec library's encoder from a TVideoEncParam record, then encodes or flushes one
 * picture at a time into the caller's output buffer. Open destroys any earlier encoder and
 * rebuilds m_tQuroEncParam from an empty record, so nothing carries over between opens.
 * m_bHoldsBack becomes TRUE only after Create succeeds with look-ahead, and it tells CVidEncoder
 * that Encode may return no bytes. Encode uses the m_dwWidth and m_dwHeight recorded by Open, so
 * it needs a successful Open first.
 */
#include "video/VidEncQuro.h"

#include "base/CodecWrapperLog.h"
#include "base/StageResults.h"
#include "video/VidDecoder.h"  // VidPayloadName

BOOL32 CVidEncQuro::Open(TVideoEncParam* ptParam) {
  // Destroy comes first so that reopening with new parameters never leaves the earlier encoder
  // running beside the new one.
  m_cQuroEncoder.Destroy();
  const TVideoEncParam& p = *ptParam;
  m_tQuroEncParam = TQuroEncParam{};
  u32 dwPacketMode = 0;
  // The packet mode comes back through the out-parameter, so both values are derived from the
  // media type alone.
  m_tQuroEncParam.EncType = QuroCodecType(p.m_byEncType, &dwPacketMode);
  m_tQuroEncParam.PacketMode = dwPacketMode;
  m_tQuroEncParam.Width = p.m_wWidth;
  m_tQuroEncParam.Height = p.m_wHeight;
  m_tQuroEncParam.FrmRate = p.m_byFrameRate;
  m_tQuroEncParam.BitRate = p.m_wBitRate;
  m_tQuroEncParam.MaxQP = p.m_byMaxQP;
  m_tQuroEncParam.MinQP = p.m_byMinQP;
  m_tQuroEncParam.IDRInterval = p.m_wIDRInterval;
  // Presets 4 and 5 set no Quality, so it keeps the zero of the fresh record; preset 1 and any
  // unlisted value fall through to 512.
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
  // For example, preset 1 with H.264 gives 0, while preset 2 or 3 with any media type, or any
  // preset with H.265, gives 0x10000.
  m_tQuroEncParam.SliceValue =
      (p.m_byLevelPreset == 2 || p.m_byLevelPreset == 3 || p.m_byEncType == VID_PT_H265) ? 0x10000 : 0;
  m_tQuroEncParam.KeyFrameQP = 0;
  // The count given to SetLookAhead is used for H.264 only; every other media type opens with no
  // look-ahead.
  m_tQuroEncParam.LookAhead = p.m_byEncType == VID_PT_H264 ? m_dwLookAhead : 0;
  // This is cleared before Create so that a failed open cannot report the hold-back of an earlier
  // successful one.
  m_bHoldsBack = FALSE;
  if (m_cQuroEncoder.Create(&m_tQuroEncParam) != QURO_OK) {
    LOG_ERROR("[Rec][Encoder:%d][VU] CquroVidEncoder::Create() failed. \n", m_wEncIndex);
    return FALSE;
  }
  m_dwWidth = p.m_wWidth;
  m_dwHeight = p.m_wHeight;
  // With look-ahead, Encode may give back 0 bytes while the library keeps the picture, and Flush
  // later hands such pictures out.
  m_bHoldsBack = m_tQuroEncParam.LookAhead != 0;
  LOG_INFO("\033[35m[Encoder:%d][VU] --- { %s } Video Encoder Init OK\033[m \n", m_wEncIndex,
           VidPayloadName(p.m_byEncType));
  return TRUE;
}

u16 CVidEncQuro::Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) {
  TQuroEncFrame tFrame{};
  tFrame.pByteInYuv = pbyPic;
  tFrame.dwFormat = ZQ_YUV420;
  tFrame.dwWidth = m_dwWidth;
  tFrame.dwHeight = m_dwHeight;
  // The stride equals the width, so the picture must be packed I420 of exactly the encoding size;
  // CVidEncoder scales it to that size before calling.
  tFrame.dwStride = m_dwWidth;
  tFrame.pbyOutBuf = ptOut->pOutStreamData;
  tFrame.dwOutSize = VID_ENC_OUT_SIZE;
  // This is used in both directions: it goes in as the force request, and the value left after the
  // call is copied out as the frame's key flag.
  tFrame.bKeyFrame = bForce;
  if (m_cQuroEncoder.Encode(&tFrame) != QURO_OK) {
    LOG_ERROR("[Rec][Encoder:%d][VU] CquroVidEncoder::Encode() failed. \n", m_wEncIndex);
    return RT_VENC_ERR_ENCODE;
  }
  ptOut->dwOutSize = tFrame.dwOutSize;
  ptOut->bKeyFrame = tFrame.bKeyFrame;
  return RT_OK;
}

u16 CVidEncQuro::Flush(TOutPutData* ptOut) {
  TQuroEncFrame tFrame{};
  // A flush has no input picture and only needs the output buffer; CVidEncoder calls it repeatedly
  // until it returns 0 bytes.
  tFrame.pbyOutBuf = ptOut->pOutStreamData;
  tFrame.dwOutSize = VID_ENC_OUT_SIZE;
  if (m_cQuroEncoder.Flush(&tFrame) != QURO_OK) {
    LOG_ERROR("[Rec][Encoder:%d][VU] CquroVidEncoder::Flush() failed. \n", m_wEncIndex);
    return RT_VENC_ERR_ENCODE;
  }
  ptOut->dwOutSize = tFrame.dwOutSize;
  ptOut->bKeyFrame = tFrame.bKeyFrame;
  return RT_OK;
}
