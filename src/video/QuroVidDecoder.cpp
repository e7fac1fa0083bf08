/*
 * Wraps one decoder instance of the codec library behind Create, Decode and Destroy. Create builds
 * m_tDecParam from the caller's record, hangs an extension list on it when a case needs one, and
 * opens the instance, retrying with rounded sizes when the library rejects the size. Decode
 * compares each stream's size with m_tCtrlParam, closes and re-creates the instance when it
 * differs, then runs one process call and writes the output size back. The extension header, its
 * entry and the entry vector are members, so the pointers m_tDecParam holds into them stay valid
 * after Create returns.
 */
#include "video/QuroVidDecoder.h"

#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/LoadDll.h"
#include "video/VideoTypes.h"  // RoundUp

// Zeroing both records makes DecParam() read all zeros before the first open; ResetExtensions then
// restores the extension id and magic.
CquroVidDecoder::CquroVidDecoder() {
  std::memset(&m_tCtrlParam, 0, sizeof(m_tCtrlParam));
  std::memset(&m_tDecParam, 0, sizeof(m_tDecParam));
  ResetExtensions();
}

// Destroy is called only while open; when the library is not loaded, Destroy returns before
// closing anything.
CquroVidDecoder::~CquroVidDecoder() {
  if (m_pVideoCodec != nullptr) Destroy();
}

// Called before each build of the extension list, so an entry added for one open never carries
// over to the next.
void CquroVidDecoder::ResetExtensions() {
  std::memset(&m_tExt103, 0, sizeof(m_tExt103));
  m_tExt103.u32Id = ZQ_EXT_DEC_FIELD_HINT;
  std::memset(&m_tExtHeader, 0, sizeof(m_tExtHeader));
  m_tExtHeader.u32Magic = ZQ_EXT_MAGIC;
  m_vecExtEntries.clear();
}

u32 CquroVidDecoder::Create(TQuroDecCtrlParam* pDecParam) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) {
    LOG_XERROR("[VU] \"zqcodec.dll\" located API failed.\n");
    return QURO_ERR_NOT_LOADED;
  }
  if (pDecParam == nullptr) {
    LOG_XERROR("[VU] Input param is error. pDecParam=NULL\n");
    return QURO_ERR_PARAM;
  }
  // An open instance is kept as it is: the new record is ignored and m_tCtrlParam is not updated,
  // which is why Decode closes and nulls the handle before calling Create.
  if (m_pVideoCodec != nullptr) return QURO_OK;

  TVideoUnitDecParam& p = m_tDecParam;
  std::memset(&p, 0, sizeof(p));
  p.u32DecType = pDecParam->u32CodecType;
  p.u32PacketMode = pDecParam->u32PacketMode;
  p.u32Width = pDecParam->u32MaxWidth;
  p.u32Height = pDecParam->u32MaxHeight;
  p.u32YUVType = pDecParam->u32OutFormat;
  p.u32IsInterlace = 1;
  // An output size of 0 means the stream size, e.g. max 1280x720 with out 0x0 gives W=1280, H=720,
  // YStride 1280 and UVStride 640.
  p.u32W = pDecParam->u32OutWidth != 0 ? pDecParam->u32OutWidth : pDecParam->u32MaxWidth;
  p.u32H = pDecParam->u32OutHeight != 0 ? pDecParam->u32OutHeight : pDecParam->u32MaxHeight;
  p.u32YStride = p.u32W;
  p.u32UVStride = static_cast<u32>(static_cast<s32>(p.u32W) >> 1);
  p.u32ImgQuality = 0;
  p.u32Reserved2 = nullptr;

  ResetExtensions();
  // Only a 720x576 MPEG-4 stream gets the field-hint entry; in every other case the list stays
  // empty and u32Reserved stays null from the memset.
  if (p.u32Width == 720 && p.u32Height == 576 && p.u32DecType == VCODEC_MPEG4) {
    m_tExt103.au32Value[2] = 2;  // fourth word of the entry
    m_vecExtEntries.push_back(&m_tExt103);
  }
  // The header points at the vector's storage, so the vector must not grow after this while the
  // header is used: a reallocation would leave ppEntries dangling.
  if (!m_vecExtEntries.empty()) {
    m_tExtHeader.u32Count = static_cast<u32>(m_vecExtEntries.size());
    m_tExtHeader.ppEntries = m_vecExtEntries.data();
    p.u32Reserved = &m_tExtHeader;
  }

  LOG_DEBUG("--- [VU] Dec Param ------\n");
  LOG_DEBUG("    DecType: %d(H263:2, H264:3, H265:11, MP2:4, MP4:5)\n", p.u32DecType);
  LOG_DEBUG(" PacketMode: %d\n", p.u32PacketMode);
  LOG_DEBUG("       Size: %dx%d\n", p.u32Width, p.u32Height);
  LOG_DEBUG("u32Reserved: 0x%p\n", p.u32Reserved);
  LOG_DEBUG("--- [VU] Post Process Param -----\n");
  LOG_DEBUG("    YUVType: %d\n", p.u32YUVType);
  LOG_DEBUG(" ImgQuality: %d\n", p.u32ImgQuality);
  LOG_DEBUG("IsInterlace: %d\n", p.u32IsInterlace);
  LOG_DEBUG("        WxH: %dx%d\n", p.u32W, p.u32H);
  LOG_DEBUG("    YStride: %d\n", p.u32YStride);
  LOG_DEBUG("   UVStride: %d\n", p.u32UVStride);
  LOG_DEBUG("u32Reserved: 0x%p\n", p.u32Reserved2);

  // Passing 255 for a 256-byte zeroed buffer keeps its last byte zero, so the %s log stays
  // terminated.
  char achVersion[256] = {0};
  l32 nVerLen = 0;
  g_pcLoadDll->Entry<PFN_VideoUnitDecoderGetVersion>(LOAD_DLL_ZQCODEC, VU_DecoderGetVersion)(
      achVersion, 255, &nVerLen, p.u32DecType);
  LOG_DEBUG("[VU] Video-Unit Decoder Version: %s\n", achVersion);
  LOG_DEBUG("[VU] Video-Unit Decoder Version Len = %d\n", nVerLen);

  auto pfnOpen = g_pcLoadDll->Entry<PFN_VideoUnitDecoderOpen>(LOAD_DLL_ZQCODEC, VU_DecoderOpen);
  auto pfnError =
      g_pcLoadDll->Entry<PFN_VideoUnitDecoderAnalyzeErrorCode>(LOAD_DLL_ZQCODEC, VU_DecoderAnalyzeErrorCode);
  // Asks the library to explain the code for the current handle, which may be null, and forces
  // termination before logging.
  auto logOpenFailure = [&](l32 nRet) {
    char achErr[256] = {0};
    LOG_ERROR("[VU] VideoUnitDecoderOpen() failed. m_pVideoCodec=0x%p, ret=%d,\n", m_pVideoCodec, nRet);
    pfnError(m_pVideoCodec, static_cast<u32>(nRet), sizeof(achErr), achErr);
    achErr[sizeof(achErr) - 1] = '\0';
    LOG_INFO("[VU] ####s8ErrorReport:%s\n", achErr);
  };

  l32 nRet = pfnOpen(&m_pVideoCodec, &p, 1);
  // A size the library does not accept is retried rounded up to 16, then 64;
  // the output size and strides stay.
  const u32 kAligns[2] = {16, 64};
  // The caller's record keeps the stream size: Decode compares pictures with
  // it, and a rounded size there would re-open the decoder on every picture.
  for (u32 align : kAligns) {
    // The loop runs at most twice and stops at the first result other than ZQ_ERR_DEC_SIZE. For
    // example, 1366x768 is retried as 1376x768, then as 1408x768.
    if (static_cast<u32>(nRet) != ZQ_ERR_DEC_SIZE) break;
    logOpenFailure(nRet);
    u32 dwNewW = RoundUp(p.u32Width, align);
    u32 dwNewH = RoundUp(p.u32Height, align);
    LOG_INFO("[VU] Change Init size from %dx%d to %dx%d, then Reinitialize decoder.\n", p.u32Width, p.u32Height,
             dwNewW, dwNewH);
    p.u32Width = dwNewW;
    p.u32Height = dwNewH;
    m_pVideoCodec = nullptr;
    nRet = pfnOpen(&m_pVideoCodec, &p, 1);
  }
  // An open counts as failed on a non-zero return or a null handle; a handle returned together
  // with an error is closed so IsOpen reports false.
  if (m_pVideoCodec == nullptr || nRet != 0) {
    logOpenFailure(nRet);
    if (m_pVideoCodec != nullptr) {
      g_pcLoadDll->Entry<PFN_VideoUnitDecoderClose>(LOAD_DLL_ZQCODEC, VU_DecoderClose)(m_pVideoCodec);
      m_pVideoCodec = nullptr;
    }
    return QURO_ERR_OPEN;
  }
  LOG_INFO("[VU] VideoUnitDecoderOpen() success. m_pVideoCodec=0x%p\n", m_pVideoCodec);
  // Reached only on success. On failure m_tCtrlParam keeps its previous value, and Decode has
  // already stored the new size there itself.
  m_tCtrlParam = *pDecParam;
  return QURO_OK;
}

u32 CquroVidDecoder::Decode(TQuroDecStream* pStream) {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) {
    LOG_XERROR("[VU] \"zqcodec.dll\" located API failed.\n");
    return QURO_ERR_NOT_LOADED;
  }
  if (pStream == nullptr) {
    LOG_XERROR("[VU] Input param is error. pStream=NULL\n");
    return QURO_ERR_PARAM;
  }
  if (pStream->pByteInStream == nullptr) {
    LOG_XERROR("[VU] Input param is error. pStream->pByteInStream=NULL\n");
    return QURO_ERR_PARAM;
  }
  if (m_pVideoCodec == nullptr) {
    LOG_XERROR("[VU] Decoder is not created. VideoCodecHandle m_pVideoCodec=NULL\n");
    return QURO_ERR_NOT_OPEN;
  }

  // On a size change the output size becomes the stream size, dropping any output size given
  // earlier. The new sizes are stored before Create, so if Create fails the handle stays null and
  // later calls return QURO_ERR_NOT_OPEN until a picture of another size arrives.
  if (pStream->dwWidth != m_tCtrlParam.u32MaxWidth || pStream->dwHeight != m_tCtrlParam.u32MaxHeight) {
    LOG_INFO("[VU] Video stream size change: %ux%u--->%ux%u, so recreate decoder.\n", m_tCtrlParam.u32MaxWidth,
             m_tCtrlParam.u32MaxHeight, pStream->dwWidth, pStream->dwHeight);
    g_pcLoadDll->Entry<PFN_VideoUnitDecoderClose>(LOAD_DLL_ZQCODEC, VU_DecoderClose)(m_pVideoCodec);
    m_pVideoCodec = nullptr;
    TQuroDecCtrlParam tParam = m_tCtrlParam;
    tParam.u32MaxWidth = tParam.u32OutWidth = pStream->dwWidth;
    tParam.u32MaxHeight = tParam.u32OutHeight = pStream->dwHeight;
    m_tCtrlParam = tParam;
    if (Create(&tParam) != QURO_OK) return QURO_ERR_OPEN;
  }

  TVideoUnitDecInput tIn;
  std::memset(&tIn, 0, sizeof(tIn));
  tIn.pu8BitStream = pStream->pByteInStream;
  tIn.u32BitStreamLen = pStream->dwStreamLen;
  // With no destination the library is told not to produce output, so data is consumed without
  // writing a picture.
  tIn.u32NoOutput = pStream->pbyOutYuv == nullptr ? 1 : 0;
  TVideoUnitDecOutput tOut;
  std::memset(&tOut, 0, sizeof(tOut));
  tOut.pu8YUV = pStream->pbyOutYuv;

  l32 nRet = g_pcLoadDll->Entry<PFN_VideoUnitDecoderProcess>(LOAD_DLL_ZQCODEC, VU_DecoderProcess)(
      m_pVideoCodec, &tIn, &tOut);
  // Only a return of 0 writes the output fields back; on 1 or an error they keep whatever the
  // caller left in them.
  if (nRet == 0) {
    pStream->dwOutWidth = tOut.u32Width;
    pStream->dwOutHeight = tOut.u32Height;
    pStream->dwOutExtra = tOut.u32Extra;
    return QURO_OK;
  }
  if (nRet == 1) {
    LOG_INFO("[VU] #### Output: WxH=%dx%d\n", tOut.u32Width, tOut.u32Height);
    return QURO_NO_PICTURE;
  }
  char achErr[256] = {0};
  LOG_XERROR("[VU] VideoUnitDecoderProcess() failed. err=%d\n", nRet);
  g_pcLoadDll->Entry<PFN_VideoUnitDecoderAnalyzeErrorCode>(LOAD_DLL_ZQCODEC, VU_DecoderAnalyzeErrorCode)(
      m_pVideoCodec, static_cast<u32>(nRet), sizeof(achErr), achErr);
  achErr[sizeof(achErr) - 1] = '\0';
  LOG_XERROR("[VU] ####s8ErrorReport(%d):%s\n", nRet, achErr);
  return QURO_ERR_PROCESS;
}

// Zeroes the records even when nothing is open. When the library is not loaded it returns first
// and leaves the handle and records untouched.
u32 CquroVidDecoder::Destroy() {
  if (!g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC)) {
    LOG_ERROR("[VU] \"zqcodec.dll\" located API failed.\n");
    return QURO_ERR_NOT_LOADED;
  }
  if (m_pVideoCodec != nullptr) {
    g_pcLoadDll->Entry<PFN_VideoUnitDecoderClose>(LOAD_DLL_ZQCODEC, VU_DecoderClose)(m_pVideoCodec);
    m_pVideoCodec = nullptr;
  }
  std::memset(&m_tDecParam, 0, sizeof(m_tDecParam));
  std::memset(&m_tCtrlParam, 0, sizeof(m_tCtrlParam));
  ResetExtensions();
  return QURO_OK;
}
