/*
 * Implements the codec-library decoder backend. Open checks the size, rebuilds CquroVidDecoder
 * with a control record for that size and payload, and paints the caller's buffer black. Decode
 * feeds one frame and reports whether a picture came out. Close destroys the decoder and resets
 * the recorded size and payload to their closed values.
 */
#include "video/VidDecQuro.h"

#include "base/CodecWrapperLog.h"
#include "base/VerboseLog.h"
#include "video/VidDecoder.h"  // VidPayloadName
#include "video/VideoCommon.h"
#include "video/VideoTypes.h"

void CVidDecQuro::Close() {
  m_cQuroDecoder.Destroy();
  m_dwWidth = 0;
  m_dwHeight = 0;
  m_dwPayload = 255;
}

u32 CVidDecQuro::Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) {
  if (dwWidth < 1 || dwWidth > VID_MAX_WIDTH || dwHeight < 1 || dwHeight > VID_MAX_HEIGHT) {
    LOG_ERROR("[Rec][VU] Input param is invalid!:nWidth=%d,nHeight=%d\n", dwWidth, dwHeight);
    return VIDDEC_OPEN_REFUSED;
  }
  // The old instance is destroyed even when the buffer check below then fails, which leaves no
  // decoder open.
  m_cQuroDecoder.Destroy();
  m_dwWidth = dwWidth;
  m_dwHeight = dwHeight;
  m_dwPayload = dwPayload;
  m_tQuroDecCtrlParam = TQuroDecCtrlParam{};
  m_tQuroDecCtrlParam.u32MaxWidth = dwWidth;
  m_tQuroDecCtrlParam.u32MaxHeight = dwHeight;
  m_tQuroDecCtrlParam.u32OutFormat = ZQ_YUV420;
  u32 dwPacketMode = 0;
  // QuroCodecType returns the codec type and writes the packet mode for the payload into
  // dwPacketMode.
  m_tQuroDecCtrlParam.u32CodecType = QuroCodecType(dwPayload, &dwPacketMode);
  m_tQuroDecCtrlParam.u32PacketMode = dwPacketMode;
  if (pbyOut == nullptr) {
    LOG_ERROR("[quit]>>> m_lpOut is NULL.\n");
    return VIDDEC_OPEN_NO_BUFFER;
  }
  // Only the dwWidth x dwHeight picture is painted, not the maximum picture size.
  PaintBlackI420(pbyOut, dwWidth, dwHeight);
  VERBOSE("[Rec][VU] m_tQuroDecCtrlParam.u32MaxWidth=%d\n", m_tQuroDecCtrlParam.u32MaxWidth);
  VERBOSE("[Rec][VU] m_tQuroDecCtrlParam.u32MaxHeight=%d\n", m_tQuroDecCtrlParam.u32MaxHeight);
  VERBOSE("[Rec][VU] m_tQuroDecCtrlParam.u32OutFormat=%d(YUV420=%d)\n", m_tQuroDecCtrlParam.u32OutFormat, ZQ_YUV420);
  VERBOSE("[Rec][VU] m_tQuroDecCtrlParam.u32PacketMode=%d\n", m_tQuroDecCtrlParam.u32PacketMode);
  VERBOSE("[Rec][VU] m_tQuroDecCtrlParam.u32CodecType=%d(VCODEC_H264=%d)\n", m_tQuroDecCtrlParam.u32CodecType,
          VCODEC_H264);
  if (m_cQuroDecoder.Create(&m_tQuroDecCtrlParam) != QURO_OK) {
    LOG_ERROR("[Rec][VU] CquroVidDecoder::Create() failed. \n");
    return VIDDEC_OPEN_REFUSED;
  }
  VERBOSE("[Rec]\033[VU] --- { %s } Video Decoder Init OK\033[m \n", VidPayloadName(dwPayload));
  return VIDDEC_OPEN_OK;
}

BOOL32 CVidDecQuro::Decode(const u8* pbySrc, u32 dwSrcSize, u8* pbyOut, BOOL32 bWanted, BOOL32* pbPicture) {
  *pbPicture = FALSE;
  if (pbySrc == nullptr || dwSrcSize == 0) {
    LOG_ERROR("[Rec][VU] Input param is invalid. pSrcData=0x%p, dwSrcSize=%d, ppDstYuv=0x%p\n",
              static_cast<const void*>(pbySrc), dwSrcSize, static_cast<void*>(pbyOut));
    return FALSE;
  }
  if (pbyOut == nullptr) {
    LOG_ERROR("[Rec][VU] Decoder output buffer is NULL. m_lpOut = NULL\n");
    return FALSE;
  }
  TQuroDecStream tStream{};
  tStream.pByteInStream = const_cast<u8*>(pbySrc);
  tStream.dwStreamLen = dwSrcSize;
  tStream.dwWidth = m_dwWidth;
  tStream.dwHeight = m_dwHeight;
  // A picture no window takes is decoded for the reference chain only; it
  // is not copied out.
  tStream.pbyOutYuv = bWanted ? pbyOut : nullptr;
  // With pbyOutYuv null the codec still consumes the frame; only the copy-out is skipped.
  const u32 nRet = m_cQuroDecoder.Decode(&tStream);
  if (nRet == QURO_OK) {
    *pbPicture = TRUE;
    return TRUE;
  }
  // QURO_NO_PICTURE returns FALSE without a log line; every other code is logged.
  if (nRet == QURO_NO_PICTURE) return FALSE;
  LOG_ERROR("[Rec][VU] CquroVidDecoder::Decode() failed. nRet=%d\n", nRet);
  return FALSE;
}
