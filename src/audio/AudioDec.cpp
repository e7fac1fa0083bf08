/*
 * Decodes one audio port's frames into the PCM format of an output mode and appends them to a loop
 * buffer. Init must run first: it creates the conversion buffer, the last-frame buffer and the
 * resampler. DecAudData validates the mode and tracks frame-id gaps and SSRC changes. It corrects
 * the mode from the payload, unwraps Opus redundancy, reopens the codec through dllSetRatio and
 * decodes with dllConvert. It then resamples, emits silence or gap fill where needed, and keeps
 * the frame for the next gap. Resample rebuilds its parameters only when the codec was recreated
 * or the output mode changed, and it counts samples for ResamplerPendingSamples.
 */
#include "audio/AudioDec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudPcmUnits.h"
#include "audio/OpusRedUnpack.h"
#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/LoopBuf.h"
#include "recordtransfer/rt_results.h"

namespace {
// The name set in the resampler parameters as pchName.
const char kResampName[] = "decpost_";
}  // namespace

CAudioDec::CAudioDec() = default;

// Frees the buffers and resampler first, then the codec held by the CAudCodec base.
CAudioDec::~CAudioDec() {
  Release();
  dllFree();
}

// The resampler is closed before it is destroyed.
void CAudioDec::Release() {
  m_pbyResamplerOut.reset();
  m_pbyLastFramePcmBuf.reset();
  m_dwLastFrameLen = 0;
  if (m_pcDecPostResampler) {
    m_pcDecPostResampler->Close();
    m_pcDecPostResampler.reset();
  }
}

// Existing buffers and the resampler are kept. When one allocation fails the others are still
// attempted, and ret reports whether any failed.
u16 CAudioDec::Init(u32 dwIndex) {
  LOG_INFO("[Rec][Status]Init audio decoder[%d]\n", dwIndex);
  u16 ret = 0;
  if (!m_pbyResamplerOut) {
    m_pbyResamplerOut.reset(new (std::nothrow) u8[AUD_DEC_PCM_BUF_LEN]);
    if (!m_pbyResamplerOut) {
      LOG_ERROR("Memory allocation failed with operator \"new\". pointer m_pbyResamplerOut = NULL.\n");
      ret = RT_ERR_GENERIC;
    }
  }
  if (!m_pbyLastFramePcmBuf) {
    m_pbyLastFramePcmBuf.reset(new (std::nothrow) u8[AUD_DEC_PCM_BUF_LEN]);
    if (!m_pbyLastFramePcmBuf) {
      LOG_ERROR("Memory allocation failed with operator \"new\". pointer m_pbyLastFramePcmBuf = NULL.\n");
      ret = RT_ERR_GENERIC;
    }
  }
  // A zero length means a gap fill repeats nothing until a frame has been decoded.
  m_dwLastFrameLen = 0;
  if (!m_pcDecPostResampler) {
    m_pcDecPostResampler.reset(CreateAudioPcmResampler());
    if (!m_pcDecPostResampler) {
      LOG_ERROR("[Rec]new u8[] failed.pDataRecv=NULL\n");
      ret = RT_ERR_GENERIC;
    }
  }
  m_dwDecIndex = dwIndex;
  m_dwLastFrameId = 0;
  return ret;
}

// Returns the bytes the loop buffer accepted, which DecAudData compares with what it offered to
// detect a full buffer.
u32 CAudioDec::Put(CLoopBuf* pcLoop, const u8* pbyData, u32 dwLen) {
  if (pcLoop == nullptr || pbyData == nullptr || dwLen == 0) return 0;
  return pcLoop->LoopBuf_put(pbyData, dwLen);
}

u16 CAudioDec::DecAudData(TInAudStream* ptIn, CLoopBuf* pcOutLoop, u32* pdwPutLen, TPcmHead* ptHeadOut,
                          u8 byOutMode, BOOL32 bFillGap) {
  // Lets the counting below run the same way whether or not the caller asked for the count.
  u32 dummyPut = 0;
  u32& put = pdwPutLen ? *pdwPutLen : dummyPut;
  put = 0;
  m_bLastMuted = FALSE;
  if (ptIn == nullptr || pcOutLoop == nullptr || !m_pbyResamplerOut || !m_pbyLastFramePcmBuf) {
    LOG_ERROR("[Rec][Decoder:%d] decoder not ready or bad argument.\n", m_dwDecIndex);
    return RT_ERR_GENERIC;
  }
  // The range test comes before the u8 cast because a mode of 257 would cast to 1, which is a
  // valid mode.
  m_bOpus = ptIn->dwAudioMode < AUDIO_MODE_NUM && IsOpusAudioMode(static_cast<u8>(ptIn->dwAudioMode));

  if (ptIn->dwAudioMode >= AUDIO_MODE_NUM || !GetPcmHeadFromMode(static_cast<u8>(ptIn->dwAudioMode), &m_tInHead)) {
    std::memset(&m_tInHead, 0, sizeof(m_tInHead));
    LOG_ERROR("[Rec][Decoder:%d] audio mode is error. mode=%d\n", m_dwDecIndex, ptIn->dwAudioMode);
    return RT_ERR_GENERIC;
  }
  if (ptHeadOut) *ptHeadOut = m_tInHead;

  // Unsigned difference: a last id of 10 and a new id of 13 give a gap of 3, meaning two missing
  // frames. A repeated id gives 0.
  const u32 gap = ptIn->dwFrameID - m_dwLastFrameId;
  if (gap > 1 && g_dwRecLogOn) {
    LOG_DEBUG("[Rec]tInAudStream.dwFrameID = %lu, m_dwLastFrameId = %lu\n", (unsigned long)ptIn->dwFrameID,
              (unsigned long)m_dwLastFrameId);
  }
  m_dwLastFrameId = ptIn->dwFrameID;

  // Rewrites the caller's mode and re-reads the head. With 20 ms frames, 80 bytes is 32 kbps (mode
  // 17) and 120 bytes is 48 kbps (mode 18).
  auto correctMode = [&](u32 mode) {
    ptIn->dwAudioMode = mode;
    GetPcmHeadFromMode(static_cast<u8>(mode), &m_tInHead);
    if (ptHeadOut) *ptHeadOut = m_tInHead;
  };
  if (ptIn->dwPayloadType == 98 && ptIn->dwDataLen == 80) correctMode(17);
  if (ptIn->dwPayloadType == 98 && ptIn->dwDataLen == 120) correctMode(18);
  if (ptIn->dwPayloadType == 96) correctMode(4);

  // A new SSRC restarts the 50-frame mute count. After Init or ForgetSource the first frame also
  // counts as a change.
  if (!m_bHaveSSRC || ptIn->dwSSRC != m_dwLastSSRC) {
    m_dwLastSSRC = ptIn->dwSSRC;
    m_bHaveSSRC = TRUE;
    m_nAudDecFirstClsTimes = 0;
  }

  // Only Opus modes carrying payload 127 are unwrapped. The data pointer and length change in
  // place for the decode below.
  if (m_bOpus && ptIn->dwPayloadType == 127) {
    ZovUnpackOpus(&ptIn->pbyData, 127, &ptIn->dwDataLen);
  }

  BOOL32 bRecreated = FALSE;
  // The direction flag is FALSE here and TRUE in CAudioEnc. A recreated codec makes the next
  // Resample rebuild its parameters.
  if (!dllSetRatio(static_cast<u8>(ptIn->dwAudioMode), FALSE, &bRecreated)) {
    LOG_ERROR("[Rec]AudCodecSetRatio() failed. Mode=%d, bSSRCChanged=%d, bIsRecreated=%d\n", ptIn->dwAudioMode,
              m_nAudDecFirstClsTimes == 0, bRecreated);
    return RT_ERR_GENERIC;
  }
  if (bRecreated) m_bReCreated = TRUE;

  u8* pcm = nullptr;
  s32 pcmLen = 0;
  // dllConvert signals success with 1. Any other value, or a null output, fails the frame.
  const s32 conv = dllConvert(ptIn->pbyData, static_cast<s32>(ptIn->dwDataLen), &pcm, &pcmLen);
  if (conv != 1) {
    LOG_ERROR("[Rec]AudCodecConvert() failed. pIn=0x%p, dwInSize=%d, pOut=0x%p, dwOutLen=%d \n",
              static_cast<void*>(ptIn->pbyData), ptIn->dwDataLen, static_cast<void*>(pcm), pcmLen);
    return RT_ERR_GENERIC;
  }
  if (pcm == nullptr) {
    LOG_ERROR("[Rec]AudCodecConvert() output NULL. pbyDecOutPcm=NULL, nDecOutLen=%d\n", pcmLen);
    return RT_ERR_GENERIC;
  }

  u32 outLen = 0;
  // A negative decoded length is treated as zero bytes.
  if (Resample(pcm, static_cast<u32>(pcmLen > 0 ? pcmLen : 0), ptIn->dwAudioMode, ptIn->dwPayloadType, &outLen,
               byOutMode) != RT_OK) {
    LOG_ERROR("[Rec]Resample failed, nDecOutLen=%d\n", pcmLen);
    return RT_ERR_GENERIC;
  }

  // Muted frames are still decoded and resampled, so codec and filter state keep up. Silence of
  // the converted length (capped at AUD_PCM_BUF_LEN) goes out instead, the last-frame copy is not
  // updated, and no gap is filled.
  if (m_nAudDecFirstClsTimes < AUD_FIRST_CLEAR_TIMES) {
    if (g_dwRecLogOn) {
      LOG_DEBUG("[Rec]After the SSRC is changed, the first 50 frames are only decoded and not mixed. "
                "m_nAudDecFirstClsTimes=%d < AUD_FIRST_CLEAR_TIMES=%d\n",
                m_nAudDecFirstClsTimes, AUD_FIRST_CLEAR_TIMES);
    }
    ++m_nAudDecFirstClsTimes;
    m_bLastMuted = TRUE;
    put += Put(pcOutLoop, AudSilence(), std::min<u32>(outLen, AUD_PCM_BUF_LEN));
    return RT_OK;
  }

  const u32 frameMs = ptIn->dwFrameMs;
  // With 20 ms frames, a gap of 4 (80 ms) is filled and a gap of 11 (220 ms) is not.
  if (gap > 1 && static_cast<u64>(gap) * frameMs <= AUD_DEC_MAX_FILL_GAP_MS && bFillGap) {
    // The first missing frame repeats the one before the loss, the others
    // are silence. Never the frame after the loss: played in the gap, its
    // sound would be heard a frame before its time (a burst, a word's onset).
    u32 filled = Put(pcOutLoop, m_pbyLastFramePcmBuf.get(), m_dwLastFrameLen);
    // Uses the output format of the last Resample. Example: gap 4 at 20 ms into 32000 Hz mono
    // 16-bit gives align 2, and (4 − 2) × 20 × 32000 / 1000 = 1280 samples, so 2560 bytes of
    // silence follow the repeated frame.
    const u32 align = tAudResampParam.dwOutChannel * tAudResampParam.dwOutBytesPerSample;
    u32 mute = ((gap - 2) * frameMs * tAudResampParam.dwOutSampleRate / 1000) * align;
    // Whole samples only, or the stream would lose its sample alignment.
    const u32 cap = align ? (AUD_PCM_BUF_LEN / align) * align : AUD_PCM_BUF_LEN;
    mute = std::min(mute, cap);
    if (mute > 0) filled += Put(pcOutLoop, AudSilence(), mute);
    put += filled;
    if (g_dwRecLogOn) LOG_DEBUG("[Rec]Audio id is not successive. Add mute audio, pcm len = %d\n", filled);
  }

  // A short write fails the call but still counts the bytes written, and it leaves the last-frame
  // copy as it was.
  const u32 done = Put(pcOutLoop, m_pbyResamplerOut.get(), outLen);
  put += done;
  if (done < outLen) {
    LOG_ERROR("[Rec]audio dec pcm write not complete, may CLoopBuf m_cPostDecPcmLoopBuf full, write %d byte "
              "success %d byte\n",
              outLen, done);
    return RT_ERR_GENERIC;
  }
  // Both buffers are AUD_DEC_PCM_BUF_LEN bytes. Resample has already bounded outLen by that size.
  std::memcpy(m_pbyLastFramePcmBuf.get(), m_pbyResamplerOut.get(), outLen);
  m_dwLastFrameLen = outLen;
  return RT_OK;
}

u16 CAudioDec::GetLastFramePcm(u8** ppbyBuf, u32* pdwLen) {
  if (!m_pbyLastFramePcmBuf || ppbyBuf == nullptr || pdwLen == nullptr) return RT_ERR_GENERIC;
  *ppbyBuf = m_pbyLastFramePcmBuf.get();
  *pdwLen = m_dwLastFrameLen;
  return RT_OK;
}

// AAC payloads 102 and 103 take their input channel count from m_dwChannelForAAC, not from the
// mode's head. Modes 25..28 double the frame size, so mode 26 goes from 480 to 960.
u16 CAudioDec::Resample(u8* pbyPcm, u32 dwLen, u32 dwInMode, u32 dwPayloadType, u32* pdwOutLen, u8 byOutMode) {
  if (!m_pcDecPostResampler) {
    LOG_ERROR("[Rec]CAudioPcmResampler* m_pcDecPostResampler is NULL\n");
    return RT_ERR_GENERIC;
  }
  if (m_bReCreated || byOutMode != m_byOutMode) {
    TAudResampParam p = tAudResampParam;
    p.dwInSampleRate = m_tInHead.dwSampleRate;
    p.dwInBytesPerSample = m_tInHead.dwBitsPerSample / 8;
    p.dwInChannel = (dwPayloadType == 102 || dwPayloadType == 103) ? m_dwChannelForAAC : m_tInHead.dwChannels;
    p.dwFrameSize = m_tInHead.dwSamplesPerFrame;
    if (dwInMode >= 25 && dwInMode <= 28) p.dwFrameSize *= 2;
    TPcmHead out{};
    if (!GetPcmHeadFromMode(byOutMode, &out)) {
      LOG_ERROR("[Rec]GetPcmHeadFromMode() failed, This AudioMode does not exist!: byAudioMode=%d\n", byOutMode);
      return RT_ERR_GENERIC;
    }
    p.dwOutSampleRate = out.dwSampleRate;
    p.dwOutChannel = out.dwChannels;
    p.dwOutBytesPerSample = out.dwBitsPerSample / 8;
    p.pchName = kResampName;
    tAudResampParam = p;
    m_byOutMode = byOutMode;
    m_bReCreated = FALSE;
  }
  // The parameters are applied on every call, even when they were not rebuilt.
  const u16 set = m_pcDecPostResampler->SetParam(&tAudResampParam);
  if (set != RT_OK) {
    LOG_ERROR("[Rec]CAudioPcmResampler::SetParam() failed. wRet=%d\n", set);
    return set;
  }
  const TAudResampParam& q = tAudResampParam;
  const TAudResampParam& o = m_tOpenedParam;
  // Any change of rates, channels, sample sizes or frame size counts as a reopen and restarts the
  // sample counters.
  if (q.dwInSampleRate != o.dwInSampleRate || q.dwInChannel != o.dwInChannel ||
      q.dwInBytesPerSample != o.dwInBytesPerSample || q.dwOutSampleRate != o.dwOutSampleRate ||
      q.dwOutChannel != o.dwOutChannel || q.dwOutBytesPerSample != o.dwOutBytesPerSample ||
      q.dwFrameSize != o.dwFrameSize) {
    // Re-opened: a fresh filter with nothing held back.
    m_tOpenedParam = q;
    m_qwResampIn = m_qwResampOut = 0;
  }
  // The output buffer is fixed; refuse a frame whose conversion would not fit.
  const u32 inUnit = tAudResampParam.dwInChannel * tAudResampParam.dwInBytesPerSample;
  if (inUnit == 0 || tAudResampParam.dwInSampleRate == 0) return RT_ERR_GENERIC;
  // Bounds the output with 64 sample frames of slack. Mode 16 to mode 16: 2048 bytes → 1024
  // samples → (1024 + 64) × 1 × 2 = 2176 bytes, well within 10000.
  const u64 inSamples = dwLen / inUnit;
  const u64 outBound = (inSamples * tAudResampParam.dwOutSampleRate / tAudResampParam.dwInSampleRate + 64) *
                       tAudResampParam.dwOutChannel * tAudResampParam.dwOutBytesPerSample;
  if (outBound > AUD_DEC_PCM_BUF_LEN) {
    LOG_ERROR("[Rec][Decoder:%d] decoded frame too long for conversion, dwLen=%u\n", m_dwDecIndex, dwLen);
    return RT_ERR_GENERIC;
  }
  u32 outLen = 0;
  const u16 proc = m_pcDecPostResampler->ProcessAudioPcm(pbyPcm, dwLen, m_pbyResamplerOut.get(), &outLen);
  // *pdwOutLen is set even when ProcessAudioPcm fails.
  tAudResampParam.dwOutLen = outLen;
  if (pdwOutLen) *pdwOutLen = outLen;
  if (proc != RT_OK) {
    LOG_ERROR("[Rec]CAudioPcmResampler::ProcessAudioPcm() failed. wRet=%d\n", proc);
    return proc;
  }
  // Counts whole output sample frames only, so a zero output unit adds nothing.
  const u32 outUnit = tAudResampParam.dwOutChannel * tAudResampParam.dwOutBytesPerSample;
  m_qwResampIn += inSamples;
  m_qwResampOut += outUnit ? outLen / outUnit : 0;
  return RT_OK;
}

// Example: 4800 input frames at 48000 Hz into 32000 Hz give 3200 expected frames. If 3100 came
// out, 100 are pending. A negative result returns 0.
u32 CAudioDec::ResamplerPendingSamples() const {
  const TAudResampParam& p = m_tOpenedParam;
  if (p.dwInSampleRate == 0) return 0;
  const u64 inAsOut = m_qwResampIn * p.dwOutSampleRate / p.dwInSampleRate;
  return inAsOut > m_qwResampOut ? static_cast<u32>(inAsOut - m_qwResampOut) : 0;
}

BOOL32 CAudioDec::ZovUnpackOpus(u8** ppbyData, u8 byPayload, u32* pdwLen) {
  return ZovUnpackOpusRed(ppbyData, byPayload, pdwLen);
}
