/*
 * Wraps one open instance of the external audio codec library, as encoder or decoder, for one
 * audio mode at a time. dllSetRatio picks the mode and buffer sizes, then calls dllInit, which
 * releases any previous instance and opens a new one with two 16-byte aligned work buffers.
 * dllConvert copies each input frame into the source buffer and runs it through the library into
 * the destination buffer. dllFree closes the instance and frees every buffer; it runs at the start
 * of each open, on each failed open and in the destructor. Every call into the library first
 * checks that the global loader has bound it.
 */
#include "audio/AudCodec.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/LoadDll.h"

namespace {

// True only when the global loader exists and reports the audio codec library as loaded; checked
// before any entry point is fetched.
bool AudCodecBound() {
  return g_pcLoadDll != nullptr && g_pcLoadDll->IsLoadedOK(LOAD_DLL_AUDCODEC);
}

// Fetches an entry point with no check of its own, so callers test AudCodecBound first;
// ReportVersion is reached only from dllInit after that test.
template <typename Fn>
Fn AudEntry(u32 dwEntry) {
  return g_pcLoadDll->Entry<Fn>(LOAD_DLL_AUDCODEC, dwEntry);
}

// Rounds up to the next multiple of 16, e.g. 0x1003 + 15 = 0x1012, masked to 0x1010. The shift is
// at most 15 bytes, which the 16 extra bytes allocated in dllInit absorb.
u8* AlignUp16(u8* p) {
  return reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
}

}  // namespace

CAudCodec::CAudCodec() = default;

CAudCodec::~CAudCodec() { dllFree(); }

BOOL32 CAudCodec::dllSetRatio(u8 byAudioMode, BOOL32 bEncoder, BOOL32* pbRecreated) {
  if (byAudioMode >= AUDIO_MODE_NUM) {
    LOG_ERROR("Input AudioMode is not in the legal range of 0~%d!:byMode=%d\n", AUDIO_MODE_MAX, byAudioMode);
    return FALSE;
  }
  // Modes 0 to 3 are not opened; they are remapped to mode 4 and opened as mode 4.
  if (byAudioMode < 4) {
    LOG_ERROR("Don't support AudioMode:0-mp3、1-mp3、2-mp3、3-mp3 .\n");
    LOG_ERROR(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> so change %d-mp3 to 4-mp3 ( mp3_32k_stereo_16bit )\n",
              byAudioMode);
    byAudioMode = 4;
  }
  // Already open in this mode with no re-open requested: returns at once and leaves *pbRecreated
  // untouched.
  if (m_byCurMode == byAudioMode && !m_bReCreate) {
    return TRUE;
  }

  m_bReCreate = FALSE;
  m_dwScratch1 = 0;
  m_dwScratch2 = 0;
  TPcmHead tHead{};
  if (!GetPcmHeadFromMode(byAudioMode, &tHead)) {
    LOG_ERROR("This AudioMode does not exist!:byAudioMode=%d\n", byAudioMode);
    LOG_ERROR("GetPcmHeadFromMode() failed!:byAudioMode=%u\n", byAudioMode);
    return FALSE;
  }
  // Format and payload type are taken from the mode before the open, so they are set even if the
  // open then fails.
  m_dwSamplesPerSecond = tHead.dwSampleRate;
  m_dwChannels = tHead.dwChannels;
  m_bEncoder = bEncoder;
  m_dwPayloadType = GetPayloadFromAudioMode(byAudioMode);

  // Buffer capacities by role. A decoder gets 5000 source and 10000 destination bytes. An encoder
  // gets 5000 destination bytes and 10000 source bytes, or 5280 for modes 7 and 8, or 5120 for
  // mode 11.
  s32 nSrcLen = 5000;
  s32 nDesLen = 10000;
  if (bEncoder) {
    nSrcLen = 10000;
    if (byAudioMode == 7 || byAudioMode == 8) {
      nSrcLen = 5280;
    } else if (byAudioMode == 11) {
      nSrcLen = 5120;
    }
    nDesLen = 5000;
  }

  const BOOL32 bOk = dllInit(nSrcLen, nDesLen, byAudioMode, bEncoder);
  if (bOk) {
    // The current mode is recorded only on success, so a failed open is tried again on the next
    // call with the same mode.
    m_byCurMode = byAudioMode;
    LOG_INFO("\033[36m --- { %s } Audio %s Init OK \033[m \n", GetAudioModeName(byAudioMode),
             bEncoder ? "Encoder" : "Decoder");
  } else {
    LOG_ERROR("%s dllInit() failed!:byAudioMode=%d\n", GetAudioModeName(byAudioMode), byAudioMode);
  }
  // Set on success and on failure alike; it reports that an open was attempted.
  if (pbRecreated != nullptr) {
    *pbRecreated = TRUE;
  }
  return bOk;
}

// Called only after a failed open. It logs the library's version text, cutting it at the last byte
// in case the library left it unterminated.
void CAudCodec::ReportVersion(u32 dwCodecType, bool bEncoder) {
  char achVer[128];
  std::memset(achVer, 0, sizeof(achVer));
  s32 nVerLen = 0;
  if (bEncoder) {
    AudEntry<PFAudEncGetVersion>(AUDC_EncGetVersion)(achVer, sizeof(achVer), &nVerLen, dwCodecType);
  } else {
    AudEntry<PFAudDecGetVersion>(AUDC_DecGetVersion)(achVer, sizeof(achVer), &nVerLen, dwCodecType);
  }
  achVer[sizeof(achVer) - 1] = '\0';
  LOG_ERROR("####{ %s", achVer);
  if (bEncoder) {
    LOG_ERROR("+++++nVerLen:%d, zqaudcodec.dll's dwEncType:%d }####\n\n", nVerLen, dwCodecType);
  } else {
    LOG_ERROR("+++++nVerLen:%d, zqaudcodec.dll's dwDecType:%d }####\n\n", nVerLen, dwCodecType);
  }
}

BOOL32 CAudCodec::dllInit(s32 nMaxSrcLen, s32 nMaxDesLen, u8 byMode, BOOL32 bEncoder) {
  if (nMaxSrcLen <= 0 || nMaxDesLen <= 0) {
    LOG_ERROR("Input param is invalid!:nMaxDesLen=%d,nMaxSrcLen=%d\n", nMaxDesLen, nMaxSrcLen);
    return FALSE;
  }
  if (byMode >= AUDIO_MODE_NUM) {
    LOG_ERROR("Input AudioMode is not in the legal range of 0~%d!:byMode=%d\n", AUDIO_MODE_MAX, byMode);
    return FALSE;
  }
  if (!AudCodecBound()) {
    LOG_ERROR("\"zqaudcodec.dll\" failed to Locate Function !\n");
    return FALSE;
  }
  // Releases any earlier instance and its buffers before anything new is allocated; each failure
  // below calls dllFree again so nothing half-built stays behind.
  dllFree();

  if (bEncoder && IsOpusAudioMode(byMode)) {
    m_pbyOpusPacketBuf = new (std::nothrow) u8[AUD_OPUS_PACKET_BUF_LEN];
    m_pbyLastOpusBuf = new (std::nothrow) u8[AUD_OPUS_LAST_BUF_LEN];
    if (m_pbyOpusPacketBuf == nullptr || m_pbyLastOpusBuf == nullptr) {
      LOG_ERROR("Memory allocation failed!:m_pbyOpusPacketBuf=%p\n", static_cast<void*>(m_pbyOpusPacketBuf));
      dllFree();
      return FALSE;
    }
    m_dwOpusState1 = 1;
    m_dwOpusState2 = 0;
  }

  // 16 spare bytes let the aligned pointer still have nMaxSrcLen bytes after it.
  m_pbyPreSrcBuf = new (std::nothrow) u8[nMaxSrcLen + 16];
  if (m_pbyPreSrcBuf == nullptr) {
    LOG_ERROR("Memory allocation failed!:m_pbyPreSrcBuf=%p\n", static_cast<void*>(m_pbyPreSrcBuf));
    dllFree();
    return FALSE;
  }
  m_pbySrcBuf = AlignUp16(m_pbyPreSrcBuf);
  std::memset(m_pbySrcBuf, 0, nMaxSrcLen);
  m_pbyPreDstBuf = new (std::nothrow) u8[nMaxDesLen + 16];
  if (m_pbyPreDstBuf == nullptr) {
    LOG_ERROR("Memory allocation failed!:m_pbyPreDesBuf=%p\n", static_cast<void*>(m_pbyPreDstBuf));
    dllFree();
    return FALSE;
  }
  m_pbyDesBuf = AlignUp16(m_pbyPreDstBuf);
  std::memset(m_pbyDesBuf, 0, nMaxDesLen);

  s32 nRet = 0;
  u32 dwCodecType = 0;
  if (bEncoder) {
    TAudEncParam tParam;
    GetAudEncParamOfMode(byMode, &tParam);
    dwCodecType = tParam.dwCodecType;
    nRet = AudEntry<PFAudEncOpen>(AUDC_EncOpen)(&m_hCodec, &tParam, nullptr);
  } else {
    TAudDecParam tParam;
    GetAudDecParamOfMode(byMode, &tParam);
    dwCodecType = tParam.dwCodecType;
    nRet = AudEntry<PFAudDecOpen>(AUDC_DecOpen)(&m_hCodec, &tParam, nullptr);
  }
  if (nRet != 0 || m_hCodec == nullptr) {
    ReportVersion(dwCodecType, bEncoder != FALSE);
    LOG_ERROR("%s failed!:nRet=%d,m_hCodec=0x%x\n", bEncoder ? "m_pDllAudEncOpen" : "m_pDllAudDecOpen", nRet,
              static_cast<u32>(reinterpret_cast<uintptr_t>(m_hCodec)));
    dllFree();
    return FALSE;
  }
  // Decoders in modes 14 and 16 carry the AAC-LC flag into each decode call; dllFree clears it for
  // every other mode.
  if (!bEncoder && (byMode == 14 || byMode == 16)) m_dwAacLcFlag = AUD_AACLC_FLAG;

  // The capacities are stored only after a successful open; dllConvert bounds its input length by
  // m_nMaxSrcLen.
  m_nMaxSrcLen = nMaxSrcLen;
  m_nMaxDesLen = nMaxDesLen;
  m_bEncoder = bEncoder;
  LOG_INFO("\033[36m====>> Audio %s Init OK: %s\033[m \n", bEncoder ? "Encoder" : "Decoder",
           GetAudioModeName(byMode));
  return TRUE;
}

s32 CAudCodec::dllConvert(const u8* pbySrcBuf, s32 nSrcLen, u8** ppbyDesBuf, s32* pnDesLen) {
  // A zero length is accepted: nothing is copied and the library is called with an empty input.
  if (pbySrcBuf == nullptr || nSrcLen < 0 || nSrcLen > m_nMaxSrcLen) {
    LOG_ERROR("Input param is invalid!:pbySrcBuf=0x%p,nSrcLen=%d,m_nMaxSrcLen=%d\n",
              static_cast<const void*>(pbySrcBuf), nSrcLen, m_nMaxSrcLen);
    return 0;
  }
  if (ppbyDesBuf == nullptr) {
    LOG_ERROR("Input param is error. ppbyDesBuf=NULL \n");
    return 0;
  }
  if (!AudCodecBound()) {
    LOG_ERROR("\"zqaudcodec.dll\" Located Function failed!\n");
    return 0;
  }
  // After a failed or missing open the buffers are null, so conversion refuses here rather than
  // call the library.
  if (m_pbySrcBuf == nullptr || m_pbyDesBuf == nullptr) {
    LOG_ERROR("Codec have not allocated buffer. m_pbySrcBuf=0x%p, m_pbyDesBuf=0x%p\n",
              static_cast<void*>(m_pbySrcBuf), static_cast<void*>(m_pbyDesBuf));
    return 0;
  }
  if (nSrcLen > 0) {
    std::memcpy(m_pbySrcBuf, pbySrcBuf, nSrcLen);
  }

  if (m_bEncoder) {
    TAudEncInput tIn{};
    tIn.dwSize = sizeof(tIn);
    tIn.pbySrc = m_pbySrcBuf;
    tIn.dwSrcLen = static_cast<u32>(nSrcLen);
    tIn.pbyDst = m_pbyDesBuf;
    tIn.dwDstCapacity = static_cast<u32>(m_nMaxDesLen);
    TAudEncOutput tOut{};
    tOut.dwSize = sizeof(tOut);
    const s32 nRet = AudEntry<PFAudEncProcess>(AUDC_EncProcess)(m_hCodec, &tIn, &tOut);
    if (nRet != 0) {
      LOG_ERROR("m_pDllAudEncProcess() failed!:nRet=%d,m_hCodec=0x%x\n", nRet,
                static_cast<u32>(reinterpret_cast<uintptr_t>(m_hCodec)));
      return 0;
    }
    // The output length is checked against the buffer before it is reported, so a caller never
    // reads past the destination buffer.
    if (tOut.dwOutLen > static_cast<u32>(m_nMaxDesLen)) {
      // A library that claims more than the buffer holds must not be believed.
      LOG_ERROR("m_pDllAudEncProcess() output too long!:dwOutLen=%u,nMaxDesLen=%d\n", tOut.dwOutLen, m_nMaxDesLen);
      return 0;
    }
    *ppbyDesBuf = m_pbyDesBuf;
    if (pnDesLen != nullptr) {
      *pnDesLen = static_cast<s32>(tOut.dwOutLen);
    }
    return 1;
  }

  // Decoder path: the library reports samples, not bytes.
  TAudDecInput tIn{};
  tIn.dwSize = sizeof(tIn);
  tIn.pbySrc = m_pbySrcBuf;
  tIn.dwSrcLen = static_cast<u32>(nSrcLen);
  tIn.pbyDst = m_pbyDesBuf;
  tIn.dwDstCapacity = static_cast<u32>(m_nMaxDesLen);
  tIn.dwSrcLen2 = static_cast<u32>(nSrcLen);
  tIn.dwAacLcFlag = m_dwAacLcFlag;
  tIn.dwChannels = m_dwChannels;
  TAudDecOutput tOut{};
  tOut.dwSize = sizeof(tOut);
  const s32 nRet = AudEntry<PFAudDecProcess>(AUDC_DecProcess)(m_hCodec, &tIn, &tOut);
  if (nRet != 0) {
    LOG_ERROR("m_pDllAudDecProcess() failed!:nRet=%d,m_hCodec=0x%x\n", nRet,
              static_cast<u32>(reinterpret_cast<uintptr_t>(m_hCodec)));
    // A failed decode returns the library's own non-zero code, where every other failure returns
    // 0.
    return nRet;
  }
  // Each sample is two bytes, so at most half the capacity in samples fits; with 10000 bytes, 5000
  // samples give 10000 bytes.
  if (tOut.dwSamples > static_cast<u32>(m_nMaxDesLen) / 2) {
    LOG_ERROR("m_pDllAudDecProcess() output too long!:dwSamples=%u,nMaxDesLen=%d\n", tOut.dwSamples, m_nMaxDesLen);
    return 0;
  }
  *ppbyDesBuf = m_pbyDesBuf;
  if (pnDesLen != nullptr) {
    *pnDesLen = static_cast<s32>(tOut.dwSamples * 2);
  }
  return 1;
}

BOOL32 CAudCodec::dllFree() {
  // The close function is chosen by m_bEncoder, and the library is called only when it is still
  // bound.
  if (m_hCodec != nullptr && AudCodecBound()) {
    s32 nRet = 0;
    if (m_bEncoder) {
      nRet = AudEntry<PFAudEncClose>(AUDC_EncClose)(m_hCodec);
    } else {
      nRet = AudEntry<PFAudDecClose>(AUDC_DecClose)(m_hCodec);
    }
    if (nRet != 0) {
      LOG_ERROR("%s failed!:nRet=%d,m_hCodec=0x%x\n", m_bEncoder ? "m_pAudEnc_Close" : "m_pAudDec_Close", nRet,
                static_cast<u32>(reinterpret_cast<uintptr_t>(m_hCodec)));
    }
  }
  m_hCodec = nullptr;
  delete[] m_pbyPreSrcBuf;
  m_pbyPreSrcBuf = nullptr;
  m_pbySrcBuf = nullptr;
  delete[] m_pbyPreDstBuf;
  m_pbyPreDstBuf = nullptr;
  m_pbyDesBuf = nullptr;
  delete[] m_pbyOpusPacketBuf;
  m_pbyOpusPacketBuf = nullptr;
  delete[] m_pbyLastOpusBuf;
  m_pbyLastOpusBuf = nullptr;
  m_dwAacLcFlag = 0;
  return TRUE;
}
