#include "video/VidDecVfw.h"

#include "base/CodecWrapperLog.h"
#include "base/VerboseLog.h"
#include "video/VidDecoder.h"  // VidPayloadName
#include "video/VideoCommon.h"
#include "video/VideoTypes.h"

namespace {

// Video for Windows codecs by payload type.
struct TVfwCodec {
  u32 dwPayload;
  char achFourcc[5];
  u16 wBits;
};
const TVfwCodec kVfwCodecs[] = {
    {VID_PT_MPEG4, "zqm4", 24}, {VID_PT_H261, "zqh1", 24}, {VID_PT_H263, "zqh3", 24},
    {VID_PT_H263P, "zqh3", 24}, {VID_PT_H264, "zxh4", 16}, {VID_PT_MPEG2, "zqm2", 24},
    {VID_PT_H265, "zqh5", 16},  {0xFFFFFFFF, "mjpg", 24},  // selected by no payload type
};

const TVfwCodec* FindVfwCodec(u32 dwPayload) {
  for (const TVfwCodec& c : kVfwCodecs) {
    if (c.dwPayload == dwPayload) return &c;
  }
  return nullptr;
}

u32 FourCC(const char* s) {
  return static_cast<u32>(static_cast<u8>(s[0])) | (static_cast<u32>(static_cast<u8>(s[1])) << 8) |
         (static_cast<u32>(static_cast<u8>(s[2])) << 16) | (static_cast<u32>(static_cast<u8>(s[3])) << 24);
}


}  // namespace

void CVidDecVfw::Close() {
  if (m_hic != nullptr) {
    ICSendMessage(m_hic, ICM_DECOMPRESS_END, 0, 0);
    ICClose(m_hic);
    m_hic = nullptr;
  }
}

u32 CVidDecVfw::Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) {
  if (dwWidth < 1 || dwWidth > VID_MAX_WIDTH || dwHeight < 1 || dwHeight > VID_MAX_HEIGHT) {
    LOG_ERROR("[Rec][VFW] Input param is error. %dx%d (max valid size: %dx%d)\n", dwWidth, dwHeight, VID_MAX_WIDTH,
              VID_MAX_HEIGHT);
    return VIDDEC_OPEN_REFUSED;
  }
  Close();
  if (pbyOut == nullptr) {
    LOG_ERROR("[quit]>>> m_lpOut is NULL.\n");
    return VIDDEC_OPEN_NO_BUFFER;
  }
  PaintBlackI420(pbyOut, VID_MAX_WIDTH, VID_MAX_HEIGHT);
  const TVfwCodec* ptCodec = FindVfwCodec(dwPayload);
  if (ptCodec == nullptr) return VIDDEC_OPEN_REFUSED;

  m_tVfwIn = TVfwBitmapInfoHeader{};
  m_tVfwIn.biSize = 40;
  m_tVfwIn.biWidth = static_cast<s32>(dwWidth);
  m_tVfwIn.biHeight = static_cast<s32>(dwHeight);
  m_tVfwIn.biPlanes = 0x31;
  m_tVfwIn.biBitCount = ptCodec->wBits;
  m_tVfwIn.biCompression = FourCC(ptCodec->achFourcc);
  m_tVfwIn.biSizeImage = dwWidth * dwHeight * ptCodec->wBits / 8;
  m_tVfwOut = TVfwBitmapInfoHeader{};
  m_tVfwOut.biSize = 40;
  m_tVfwOut.biWidth = static_cast<s32>(dwWidth);
  m_tVfwOut.biHeight = static_cast<s32>(dwHeight);
  m_tVfwOut.biPlanes = 1;
  m_tVfwOut.biBitCount = 16;
  m_tVfwOut.biCompression = FourCC("I420");
  m_tVfwOut.biSizeImage = dwWidth * dwHeight * 2;
  VERBOSE("[Rec][VFW] mMediaType=%d, nWidth*nHeight=%d*%d\n", dwPayload, dwWidth, dwHeight);
  VERBOSE("[Rec][VFW] encFOURCC=0x%x, nWidth*nHeight=%d*%d\n", m_tVfwIn.biCompression, dwWidth, dwHeight);

  m_hic = ICOpen(FourCC("vidc"), m_tVfwIn.biCompression, ICMODE_DECOMPRESS);
  if (m_hic == nullptr) {
    LOG_ERROR("[Rec][VFW] ICOpen() Failed!:m_hic=0x%x\n", 0);
    return VIDDEC_OPEN_REFUSED;
  }
  if (dwPayload == VID_PT_H264 || dwPayload == VID_PT_H265) {
    u32 dwFrameMode = 1;
    if (ICSendMessage(m_hic, 0x5001, reinterpret_cast<intptr_t>(&dwFrameMode), sizeof(dwFrameMode)) != ICERR_OK) {
      Close();
      LOG_ERROR("[Rec][VFW] ICSetState() Failed!:STD_H264_CODEC_FRAME_MODE\n");
      return VIDDEC_OPEN_REFUSED;
    }
    u32 adwThreads[4] = {105, 1, dwPayload == VID_PT_H265 ? 2u : 4u, 0};
    if (ICSendMessage(m_hic, 0x5001, reinterpret_cast<intptr_t>(adwThreads), sizeof(adwThreads)) != ICERR_OK) {
      if (dwPayload == VID_PT_H265) {
        LOG_ERROR("[Rec][VFW] ICSetState() failed!:H265-TDecMultiThreadParam\n");
      } else {
        LOG_ERROR("[Rec][VFW] ICSetState() failed!:H264-TDecMultiThreadParam\n");
      }
    }
  }
  const intptr_t dwRet = ICSendMessage(m_hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&m_tVfwIn),
                                       reinterpret_cast<intptr_t>(&m_tVfwOut));
  if (dwRet != ICERR_OK) {
    Close();
    LOG_ERROR("[Rec][VFW] ICDecompressBegin() Failed!:dwRet=%d\n", static_cast<int>(dwRet));
    return VIDDEC_OPEN_REFUSED;
  }
  PaintBlackI420(pbyOut, dwWidth, dwHeight);
  char achVersion[200] = {0};
  ICSendMessage(m_hic, 0x4123, reinterpret_cast<intptr_t>(achVersion), sizeof(achVersion));
  achVersion[sizeof(achVersion) - 1] = 0;
  VERBOSE("[Rec][VFW] Version: %s\n", achVersion);
  VERBOSE("[Rec]\033[35m[VFW] --- { %s } Video Decoder Init OK\033[m \n", VidPayloadName(dwPayload));
  return VIDDEC_OPEN_OK;
}

BOOL32 CVidDecVfw::Decode(const u8* pbySrc, u32 dwSrcSize, u8* pbyOut, BOOL32 /*bWanted*/, BOOL32* pbPicture) {
  *pbPicture = FALSE;
  m_tVfwIn.biSizeImage = dwSrcSize;
  m_tVfwIn.biPlanes = 0x31;
  const intptr_t dwRet = ICDecompress(m_hic, 0, &m_tVfwIn, const_cast<u8*>(pbySrc), &m_tVfwOut, pbyOut);
  if (dwRet == ICERR_OK || dwRet == ICERR_DONTDRAW || dwRet == ICERR_GOTOKEYFRAME) {
    *pbPicture = (dwRet != ICERR_DONTDRAW);
    return TRUE;
  }
  LOG_ERROR("[Rec][VFW] ICDecompress() failed!:dwRet=0x%x\n", static_cast<u32>(dwRet));
  return FALSE;
}
