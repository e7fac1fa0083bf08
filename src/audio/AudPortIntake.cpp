/*
 * Decodes each port's incoming audio into one staging loop buffer, which is emptied at the start
 * of every call, and mirrors what went into the mix to an optional WAV copy. Init creates the
 * decoders of ports 0 and 1, the staging buffer and a scratch buffer. Release frees the decoders
 * and the scratch buffer, while Reset keeps the decoders but makes them forget their source. When
 * a decode fails, silence of the frame's length is put in its place.
 */
#include "audio/AudPortIntake.h"

#include <algorithm>
#include <new>

#include "audio/AudPcmUnits.h"
#include "audio/AudWavCopy.h"
#include "audio/AudioDec.h"
#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "recordtransfer/rt_results.h"

CAudPortIntake::CAudPortIntake() = default;

CAudPortIntake::~CAudPortIntake() = default;

u16 CAudPortIntake::Init() {
  // Existing decoders are dropped first, so every Init starts with fresh ones; a failure returns
  // at once and leaves later ports without a decoder.
  for (u32 i = 0; i < 2; ++i) {
    m_apcAudDecoder[i].reset();
    const u16 ret = EnsureDecoder(i);
    if (ret != RT_OK) return ret;
  }
  // A size of zero means the staging loop was never set up; if that setup fails, the storage is
  // freed here.
  if (m_cStageLoop.LoopBuf_size() == 0) {
    u8* storage = new (std::nothrow) u8[AUD_STAGE_BUF_LEN];
    if (storage == nullptr || !m_cStageLoop.LoopBuf_init(storage, AUD_STAGE_BUF_LEN)) {
      delete[] storage;
      LOG_ERROR("[Rec]new u8[] failed.pDataRecv=NULL\n");
      return RT_ERR_GENERIC;
    }
  }
  if (!m_pbyScratch) m_pbyScratch.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  return m_pbyScratch ? RT_OK : RT_ERR_GENERIC;
}

void CAudPortIntake::Release() {
  for (auto& d : m_apcAudDecoder) d.reset();
  m_pbyScratch.reset();
}

void CAudPortIntake::Reset() {
  for (auto& d : m_apcAudDecoder) {
    if (d) d->ForgetSource();
  }
}

u16 CAudPortIntake::EnsureDecoder(u32 dwPort) {
  if (m_apcAudDecoder[dwPort]) return RT_OK;
  m_apcAudDecoder[dwPort].reset(new (std::nothrow) CAudioDec());
  if (!m_apcAudDecoder[dwPort]) {
    LOG_ERROR("[quit]>>> pAudDecoderTemp is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  // A decoder whose Init fails is dropped, so the next EnsureDecoder creates it again.
  if (m_apcAudDecoder[dwPort]->Init(dwPort) != RT_OK) {
    LOG_ERROR("[Rec]AddOneStream failed. Init failed. m_dwAudDecoderNum = %d\n", dwPort);
    m_apcAudDecoder[dwPort].reset();
    return RT_ERR_GENERIC;
  }
  if (g_dwRecLogOn) LOG_DEBUG("[Rec]allocate a new audio decoder. dwIndex = %d.\n", dwPort);
  return RT_OK;
}

u16 CAudPortIntake::Decode(u32 dwPort, TInAudStream* ptIn, BOOL32 bFillGap, u8 byOutMode, const TPcmHead& tFmt,
                           CAudWavCopy* pcWav, u32* pdwDurMs) {
  CAudioDec* dec = m_apcAudDecoder[dwPort].get();
  const u32 frameMs = ptIn->dwFrameMs;
  u32 written = 0;
  m_cStageLoop.LoopBuf_reset();
  const u16 ret = dec->DecAudData(ptIn, &m_cStageLoop, &written, &m_tFramePcmHead, byOutMode, bFillGap);
  const bool wav = pcWav != nullptr && pcWav->IsSaving();
  if (ret == RT_OK) {
    *pdwDurMs = AudBytesToMs(tFmt, written);
    if (wav) {
      // The WAV copy follows what went into the mix: silence while the port
      // is muted after an SSRC change, filled gaps as silence, then the frame.
      u8* last = nullptr;
      u32 lastLen = 0;
      dec->GetLastFramePcm(&last, &lastLen);
      // A muted port, or output shorter than the last frame, goes to the WAV copy as silence only.
      // Otherwise the gap is written as silence and then the frame: for example, written 6144 and
      // lastLen 4096 give 2048 bytes of silence, then the frame.
      if (dec->LastFrameMuted() || written < lastLen) {
        pcWav->WriteSilence(tFmt, written);
      } else {
        pcWav->WriteSilence(tFmt, written - lastLen);
        pcWav->Write(last, lastLen);
      }
    }
    return RT_OK;
  }
  LOG_ERROR("[Rec]Audio decode failed. Add mute audio.\n");
  // Silence is capped at one chunk of the shared block: a 32 ms frame at 48 kHz, stereo, 16 bits
  // wants 6144 bytes, which is under that cap.
  const u32 want = std::min(AudMsToBytes(tFmt, frameMs), AudSilenceChunkBytes(tFmt));
  const u32 put = m_cStageLoop.LoopBuf_put(AudSilence(), want);
  if (put < want) {
    LOG_ERROR("[Rec]Write mute pcm to m_aPostResampleLoop failed. write %d byte success %d byte\n", want, put);
    return RT_ERR_GENERIC;
  }
  *pdwDurMs = AudBytesToMs(tFmt, put + written);
  if (wav) pcWav->WriteSilence(tFmt, put + written);
  return RT_OK;
}

u32 CAudPortIntake::ResamplerPendingSamples(u32 dwPort) const {
  // A port without a decoder reports no pending samples.
  return m_apcAudDecoder[dwPort] ? m_apcAudDecoder[dwPort]->ResamplerPendingSamples() : 0;
}
