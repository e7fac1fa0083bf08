/*
 * Wraps one encoder instance of the codec library. Create turns the caller's TQuroEncParam into
 * m_tEncParam through InitEncParam (rate control, interlace, extension entries), adds the input
 * and output picture layout and opens the instance. Encode and Flush share Process, which sends
 * one picture or a flush request and copies back the frame type, byte count and held count.
 * Destroy closes the instance and zeroes all records. The extension records and their vector are
 * members, because m_tEncParam.u32Reserved points into them.
 */
#include "video/QuroVidEncoder.h"

#include <algorithm>
#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/LoadDll.h"

namespace {

// Codec type 7 takes its output block from the input picture.
constexpr u32 kCodecType7 = 7;

// True for widths 720 or 352 with heights 576 or 480; InitEncParam sets u32Interlace to 2 for
// these sizes and to 1 for every other size.
BOOL32 IsFieldSize(u32 w, u32 h) {
  return (w == 720 && (h == 576 || h == 480)) || (w == 352 && (h == 576 || h == 480));
}

}  // namespace

CquroVidEncoder::CquroVidEncoder() {
  std::memset(&m_tInPic, 0, sizeof(m_tInPic));
  std::memset(&m_tEncParam, 0, sizeof(m_tEncParam));
  std::memset(&m_tSavedParam, 0, sizeof(m_tSavedParam));
  ResetExtensions();
}

CquroVidEncoder::~CquroVidEncoder() {
  if (m_pVideoCodec != nullptr) Destroy();
}

// Each of the four extension records is cleared and given back its id, and the entry list is
// emptied, so only entries chosen by the current InitEncParam are sent.
void CquroVidEncoder::ResetExtensions() {
  std::memset(&m_tExt303, 0, sizeof(m_tExt303));
  m_tExt303.u32Id = ZQ_EXT_NUM_THREADS;
  std::memset(&m_tExt404, 0, sizeof(m_tExt404));
  m_tExt404.u32Id = ZQ_EXT_SET_SLICE;
  std::memset(&m_tExt413, 0, sizeof(m_tExt413));
  m_tExt413.u32Id = ZQ_EXT_KEY_FRAME_QP;
  std::memset(&m_tExt420, 0, sizeof(m_tExt420));
  m_tExt420.u32Id = ZQ_EXT_LOOKAHEAD;
  std::memset(&m_tExtHeader, 0, sizeof(m_tExtHeader));
  m_tExtHeader.u32Magic = ZQ_EXT_MAGIC;
  m_vecExtEntries.clear();
}

// For H.261 this edits the caller's record itself: a frame rate of 30 or more becomes 25 (24 stays
// 24), and the IDR interval is forced to 25. Create saves the edited record.
void CquroVidEncoder::InitEncParam(TQuroEncParam* pEncParam) {
  if (pEncParam->EncType == VCODEC_H261) {
    if (pEncParam->FrmRate >= 30) pEncParam->FrmRate = 25;
    pEncParam->IDRInterval = 25;
  }
  TVideoUnitEncParam& p = m_tEncParam;
  std::memset(&p, 0, sizeof(p));
  // The size is rounded down to even, e.g. 1279x721 becomes 1278x720.
  const u32 w = pEncParam->Width & ~1u;
  const u32 h = pEncParam->Height & ~1u;
  p.u32EncType = pEncParam->EncType;
  p.u32PacketMode = pEncParam->PacketMode;
  p.u32Width = w;
  p.u32Height = h;
  // Minimum and maximum are set equal, so rate and bitrate are fixed. BitRate is scaled by 1024,
  // e.g. 2048 gives 2097152 bps; values above 4194303 wrap in u32.
  p.u32MaxFrameRate = pEncParam->FrmRate;
  p.u32MinFrameRate = pEncParam->FrmRate;
  p.u32MaxBitRate = pEncParam->BitRate * 1024;
  p.u32MinBitRate = pEncParam->BitRate * 1024;
  p.u32MaxQP = pEncParam->MaxQP;
  p.u32MinQP = pEncParam->MinQP;
  p.u32IDRInterval = pEncParam->IDRInterval;
  p.u32Quality = pEncParam->Quality;
  p.u32VideoMode = pEncParam->FrmRate;
  p.u32Interlace = IsFieldSize(w, h) ? 2 : 1;

  ResetExtensions();
  const u32 type = pEncParam->EncType;
  const u32 cpus = g_dwProcessorNum.load();
  // Threads are used for H.264 unless SingleThread is set, and always for H.265, but only with
  // more than one processor, capped at 4: 8 CPUs give 4 threads, 2 give 2.
  if (((type == VCODEC_H264 && pEncParam->SingleThread == 0) || type == VCODEC_H265) && cpus > 1) {
    LOG_INFO("++++++[VU] ENC_NUM_TYPE +++++\n");
    m_tExt303.u32Threads = std::min<u32>(cpus, 4);
    m_vecExtEntries.push_back(&m_tExt303);
  }
  if ((type == VCODEC_H264 || type == VCODEC_H265) && pEncParam->SliceValue != 0) {
    LOG_INFO("++++++[VU] ENC_SET_SLICE +++++\n");
    m_tExt404.u32Value = pEncParam->SliceValue;
    m_vecExtEntries.push_back(&m_tExt404);
  }
  if (type == VCODEC_H264 && pEncParam->KeyFrameQP != 0) {
    LOG_INFO("++++++[VU] ENC_SET_KEY_FRAME_QP +++++\n");
    m_tExt413.u32Value = pEncParam->KeyFrameQP;
    m_vecExtEntries.push_back(&m_tExt413);
  }
  if (type == VCODEC_H264 && pEncParam->LookAhead != 0) {
    m_tExt420.u32Value = pEncParam->LookAhead;
    m_vecExtEntries.push_back(&m_tExt420);
  }
  // Entries go to the library in the order they were pushed; with none, u32Reserved stays null
  // from the memset.
  if (!m_vecExtEntries.empty()) {
    m_tExtHeader.u32Count = static_cast<u32>(m_vecExtEntries.size());
    m_tExtHeader.ppEntries = m_vecExtEntries.data();
    p.u32Reserved = &m_tExtHeader;
  }
}

// Does nothing when the library is not loaded. From Create the handle may still be null.
void CquroVidEncoder::AnalyzeError(u32 code) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) return;
  char achErr[256] = {0};
  g_pcLoadDll->Entry<PFN_VideoUnitEncoderAnalyzeErrorCode>(LOAD_DLL_ZQCODEC, VU_EncoderAnalyzeErrorCode)(
      m_pVideoCodec, code, sizeof(achErr), achErr);
  achErr[sizeof(achErr) - 1] = '\0';
  LOG_XERROR("[VU] ####VideoUnitEncoderAnalyzeErrorCode 0x%x failure! %s\n", code, achErr);
}

u32 CquroVidEncoder::Create(TQuroEncParam* pEncParam) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) {
    LOG_XERROR("[VU] \"zqcodec.dll\" located API failed.\n");
    return QURO_ERR_NOT_LOADED;
  }
  if (pEncParam == nullptr) {
    LOG_XERROR("[VU] Input param is error. pEncParam=NULL\n");
    return QURO_ERR_PARAM;
  }
  // An open instance is kept; the new parameters are ignored and QURO_OK is returned.
  if (m_pVideoCodec != nullptr) return QURO_OK;

  InitEncParam(pEncParam);
  // The input layout uses the even size but the caller's unrounded width as Y stride, e.g. width
  // 1279 gives dwWidth 1278 and stride 1279.
  m_tInPic.dwFormat = ZQ_YUV420;
  m_tInPic.dwWidth = pEncParam->Width & ~1u;
  m_tInPic.dwHeight = pEncParam->Height & ~1u;
  m_tInPic.dwYStride = pEncParam->Width;

  TVideoUnitEncParam& p = m_tEncParam;
  const BOOL32 b704x480 = p.u32EncType == VCODEC_H264 && p.u32Width == 704 && p.u32Height == 480;
  const BOOL32 bType7 = p.u32EncType == kCodecType7;
  p.u32InFormat = ZQ_YUV420;
  p.u32InScan = b704x480 ? 3 : 1;
  p.u32InWidth = m_tInPic.dwWidth;
  p.u32InHeight = m_tInPic.dwHeight;
  p.u32InYStride = m_tInPic.dwYStride;
  // Type 7 derives its output size and strides from the input picture and its UV stride from the
  // even width. The other types use the encoded size, e.g. 1279 wide gives an input UV stride of
  // 639 and an output Y/UV stride of 1278/639.
  p.u32InUVStride = bType7 ? m_tInPic.dwWidth / 2 : m_tInPic.dwYStride / 2;
  p.u32OutFormat = ZQ_YUV420;
  p.u32OutScan = b704x480 ? 3 : (bType7 ? 1 : p.u32Interlace);
  p.u32OutWidth = bType7 ? p.u32InWidth : p.u32Width;
  p.u32OutHeight = bType7 ? p.u32InHeight : p.u32Height;
  p.u32OutYStride = bType7 ? p.u32InYStride : p.u32Width;
  p.u32OutUVStride = bType7 ? p.u32InWidth / 2 : p.u32Width / 2;

  LOG_DEBUG("------ [VU] Enc Param ------\n");
  LOG_DEBUG("    EncType: %d(H263:2, H264:3, H265:11, MP2:4, MP4:5, SCC:16)\n", p.u32EncType);
  LOG_DEBUG(" PacketMode: %d\n", p.u32PacketMode);
  LOG_DEBUG("       Size: %dx%d\n", p.u32Width, p.u32Height);
  LOG_DEBUG("    FrmRate: %d~%d\n", p.u32MinFrameRate, p.u32MaxFrameRate);
  LOG_DEBUG("    BitRate: %d~%d bps\n", p.u32MinBitRate, p.u32MaxBitRate);
  LOG_DEBUG("         QP: %d~%d\n", p.u32MinQP, p.u32MaxQP);
  LOG_DEBUG("IDRInterval: %d\n", p.u32IDRInterval);
  LOG_DEBUG("    Quality: %d\n", p.u32Quality);
  LOG_DEBUG("  VideoMode: %d\n", p.u32VideoMode);
  LOG_DEBUG("  Interlace: %d(FRAME_FORMAT:1, FIELD_FORMAT:2)\n", p.u32Interlace);

  l32 nRet = g_pcLoadDll->Entry<PFN_VideoUnitEncoderOpen>(LOAD_DLL_ZQCODEC, VU_EncoderOpen)(&m_pVideoCodec, &p, 1);
  // As in the decoder, a handle returned with an error is closed so the instance reads as not
  // open.
  if (nRet != 0 || m_pVideoCodec == nullptr) {
    LOG_XERROR("[VU] ####VideoUnitEncoderOpen l32Ret:%d\n", nRet);
    AnalyzeError(static_cast<u32>(nRet));
    if (m_pVideoCodec != nullptr) {
      g_pcLoadDll->Entry<PFN_VideoUnitEncoderClose>(LOAD_DLL_ZQCODEC, VU_EncoderClose)(m_pVideoCodec);
      m_pVideoCodec = nullptr;
    }
    return QURO_ERR_OPEN;
  }
  // Reached only on success; the copy includes InitEncParam's H.261 edits.
  m_tSavedParam = *pEncParam;
  return QURO_OK;
}

u32 CquroVidEncoder::Encode(TQuroEncFrame* pParam) { return Process(pParam, FALSE); }

u32 CquroVidEncoder::Flush(TQuroEncFrame* pParam) { return Process(pParam, TRUE); }

// A flush sends a null picture and never a key request, so a null input is accepted only then.
// dwOutSize carries the output buffer's capacity in and the bytes written out.
u32 CquroVidEncoder::Process(TQuroEncFrame* pParam, BOOL32 bFlush) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) {
    LOG_XERROR("[VU] \"zqcodec.dll\" located API failed.\n");
    return QURO_ERR_NOT_LOADED;
  }
  if (pParam == nullptr) {
    LOG_XERROR("[VU] Input param is error. pParam=NULL\n");
    return QURO_ERR_PARAM;
  }
  if (!bFlush && pParam->pByteInYuv == nullptr) {
    LOG_XERROR("[VU] Input param is error. pParam->pByteInYuv=NULL\n");
    return QURO_ERR_PARAM;
  }
  if (m_pVideoCodec == nullptr) {
    LOG_XERROR("[VU] Encoder is not created. VideoCodecHandle m_pVideoCodec=NULL\n");
    return QURO_ERR_NOT_OPEN;
  }
  TVideoUnitEncInput tIn;
  std::memset(&tIn, 0, sizeof(tIn));
  tIn.pu8YUV = bFlush ? nullptr : pParam->pByteInYuv;
  tIn.u32KeyRequest = (!bFlush && pParam->bKeyFrame) ? 1 : 0;
  tIn.u32Flush = bFlush ? 1 : 0;
  TVideoUnitEncOutput tOut;
  std::memset(&tOut, 0, sizeof(tOut));
  tOut.pu8BitStream = pParam->pbyOutBuf;
  tOut.u32BitStreamLen = pParam->dwOutSize;

  l32 nRet = g_pcLoadDll->Entry<PFN_VideoUnitEncoderProcess>(LOAD_DLL_ZQCODEC, VU_EncoderProcess)(
      m_pVideoCodec, &tIn, &tOut);
  // On failure the caller's record is left as it was; only a successful call overwrites bKeyFrame,
  // dwOutSize and dwHeld.
  if (nRet != 0) {
    LOG_XERROR("[VU] VideoUnitEncoderProcess() failed. err=%d\n", nRet);
    AnalyzeError(static_cast<u32>(nRet));
    return QURO_ERR_PROCESS;
  }
  pParam->bKeyFrame = tOut.u32FrameType == 1 ? TRUE : FALSE;
  pParam->dwOutSize = tOut.u32BitStreamLen;
  pParam->dwHeld = tOut.u32Held;
  return QURO_OK;
}

// Like the decoder's Destroy, it clears every record even when nothing was open, and does nothing
// when the library is not loaded.
u32 CquroVidEncoder::Destroy() {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) {
    LOG_ERROR("[VU] \"zqcodec.dll\" located API failed.\n");
    return QURO_ERR_NOT_LOADED;
  }
  if (m_pVideoCodec != nullptr) {
    g_pcLoadDll->Entry<PFN_VideoUnitEncoderClose>(LOAD_DLL_ZQCODEC, VU_EncoderClose)(m_pVideoCodec);
    m_pVideoCodec = nullptr;
  }
  std::memset(&m_tSavedParam, 0, sizeof(m_tSavedParam));
  std::memset(&m_tEncParam, 0, sizeof(m_tEncParam));
  std::memset(&m_tInPic, 0, sizeof(m_tInPic));
  ResetExtensions();
  return QURO_OK;
}
