/*
 * Turns the PCM that each port's loop buffer holds into one encoded AAC frame per step of a mixing
 * plan. Init builds the mixer, the encoder and the buffers once and keeps them across calls. On
 * the mixing thread, MixNext then takes a frame plan, reads or discards each port's PCM, mixes the
 * ports at equal gain, optionally normalises loudness, encodes the result and passes it to the
 * hand-off. DrainEncoder flushes the encoder after the last frame. A per-port count of bytes read
 * from the loop buffers is kept so that a restarted port can be brought to its restart mark. Reset
 * prepares the next transfer.
 */
#include "audio/AudFrameMixer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudAacHandOff.h"
#include "audio/AudMixPlan.h"
#include "audio/AudMixer.h"
#include "audio/AudPcmUnits.h"
#include "audio/AudioEnc.h"
#include "base/CodecWrapperLog.h"
#include "base/LoopBuf.h"
#include "recordtransfer/rt_results.h"

namespace {
// The encoder's delay in frames at most (priming included).
constexpr u32 kDrainFrames = 4;

u8* Silence() { return const_cast<u8*>(AudSilence()); }  // the mixer core only reads its inputs

// Whole bytes per ms of the format (what a frame's size is counted in).
u32 BytesPerMs(const TPcmHead& f) { return f.dwSampleRate * f.dwBitsPerSample * f.dwChannels / 8000; }
}  // namespace

CAudFrameMixer::CAudFrameMixer(CLoopBuf* apcPortLoop, CAudAacHandOff* pcHandOff)
    : m_apcPortLoop(apcPortLoop), m_pcHandOff(pcHandOff) {}

CAudFrameMixer::~CAudFrameMixer() = default;

// Safe to call again: objects that already exist are kept, and only the mixer's Init and the input
// wiring run each time. A failed creation returns RT_ERR_NO_OBJECT; a failed mixer Init or a
// missing mix or encode buffer returns RT_ERR_GENERIC.
u16 CAudFrameMixer::Init() {
  if (!m_pcAudMixer) {
    m_pcAudMixer.reset(new (std::nothrow) CAudMixer());
    if (!m_pcAudMixer) {
      LOG_ERROR("[quit]>>> m_pcAudMixer is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
  }
  if (m_pcAudMixer->Init() != RT_OK) return RT_ERR_GENERIC;
  if (!m_pcAudEncoder) {
    m_pcAudEncoder.reset(new (std::nothrow) CAudioEnc());
    if (!m_pcAudEncoder) {
      LOG_ERROR("[quit]>>> m_pcAudEncoder is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    m_pcAudEncoder->m_bReady = TRUE;
  }
  if (!m_pbyMixOut) m_pbyMixOut.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  if (!m_ptMixOut) m_ptMixOut.reset(new (std::nothrow) TAudMixOutput{});
  if (!m_pbyEncOut) m_pbyEncOut.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  if (!m_pbyMixOut || !m_ptMixOut || !m_pbyEncOut) return RT_ERR_GENERIC;
  m_ptMixOut->pSamples = m_pbyMixOut.get();
  for (u32 i = 0; i < AUD_MAX_PORT; ++i) {
    if (!m_aptInAudBuf[i]) m_aptInAudBuf[i].reset(new (std::nothrow) TAudMixInput{});
    if (!m_aptInAudBuf[i]) {
      LOG_ERROR("[quit]>>> m_aptInAudBuf[dwIndex] is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    if (!m_apInBuf[i]) m_apInBuf[i].reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
    if (!m_apInBuf[i]) {
      LOG_ERROR("[quit]>>> m_apInBuf[dwIndex] is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    m_aptInAudBuf[i]->pSamples = m_apInBuf[i].get();
    m_aptInAudBuf[i]->nGain = AUDMIX_GAIN_UNITY;
  }
  return RT_OK;
}

void CAudFrameMixer::Release() {
  m_pcAudEncoder.reset();
  m_pcAudMixer.reset();
  m_pbyMixOut.reset();
  m_ptMixOut.reset();
  m_pbyEncOut.reset();
  for (auto& p : m_aptInAudBuf) p.reset();
  for (auto& p : m_apInBuf) p.reset();
}

u16 CAudFrameMixer::SetEncoderMode(u8 byMode) {
  return m_pcAudEncoder ? m_pcAudEncoder->SetAudioMode(byMode) : static_cast<u16>(RT_ERR_GENERIC);
}

// Example at 48000 Hz, 16-bit, 2 channels, 20 ms frames: 192 bytes per ms, a frame of 3840 bytes,
// and 1920 interleaved samples.
void CAudFrameMixer::MixNext(CAudMixPlan* pcPlan) {
  TAudFramePlan plan{};
  if (!pcPlan->TakeFrame(&m_tCurPortSet, &plan)) return;
  const TPcmHead& fmt = m_tFmt;
  const u32 bytesPerMs = BytesPerMs(fmt);
  const u32 frameBytes = fmt.nTimeLen * bytesPerMs;
  const u32 samples = fmt.dwSampleRate * fmt.dwChannels * fmt.nTimeLen / 1000;
  // A port (re)listed by the intake starts its PCM at a mark in its
  // buffer's stream: what lies before it and was not mixed (the port had
  // left) is left out here, so a port that left brings nothing stale back,
  // whichever thread ran ahead.
  const u32 portNum = std::min<u32>(m_tCurPortSet.dwPortNum, AUD_MAX_PORT);
  // Restart marks apply only when the plan starts a new port set.
  if (plan.bNewSet) {
    for (u32 i = 0; i < portNum; ++i) {
      if (m_tCurPortSet.abRestart[i]) SkipTo(m_tCurPortSet.adwPort[i], m_tCurPortSet.aqwRestartMark[i]);
    }
  }
  // Each port gets an equal share, e.g. three ports get a third of unity each; an empty set keeps
  // unity.
  const s32 gain = portNum ? AUDMIX_GAIN_UNITY / static_cast<s32>(portNum) : AUDMIX_GAIN_UNITY;
  const u32 chunkCap = AudSilenceChunkBytes(fmt);
  TAudMixInput* inputs[AUDMIX_MAX_INPUTS] = {};
  for (u32 i = 0; i < portNum; ++i) {
    const u32 port = m_tCurPortSet.adwPort[i];
    const TAudPortAct& act = plan.atAct[i];
    CLoopBuf& loop = m_apcPortLoop[port];
    TAudMixInput* in = m_aptInAudBuf[port].get();
    u8* buf = m_apInBuf[port].get();
    // Discarded audio is read in pieces the input buffer can hold.
    u32 left = act.dwDiscardMs * bytesPerMs;
    // Reading stops early when the buffer runs dry; the byte counter still advances by what was
    // actually read.
    while (left > 0) {
      const u32 n = std::min(left, chunkCap);
      const u32 got = loop.LoopBuf_get(buf, n);
      m_aqwPortBytesOut[port] += got;
      if (got != n) break;
      left -= n;
    }
    m_tStatis.dwAudEncDiscardCnt += act.dwDiscardCnt;
    m_tStatis.dwAudEncDiscardLen += act.dwDiscardMs;
    in->pSamples = buf;
    if (act.tAct.dwAct == AUD_ACT_MUTE) {
      in->pSamples = Silence();
      m_tStatis.dwAudEncMuteCnt += 1;
      m_tStatis.dwAudEncMuteLen += act.tAct.dwLenMs;
    } else {
      // Capped at one frame, so the fixed input buffer never overflows whatever length the plan
      // asks for.
      const u32 want = std::min(act.tAct.dwLenMs * bytesPerMs, frameBytes);
      // PCM that is not all there (its frames never came) is not
      // replayed from an older frame: the port is silent instead.
      const u32 got = loop.LoopBuf_get(buf, want);
      m_aqwPortBytesOut[port] += got;
      if (got != want) in->pSamples = Silence();
    }
    in->nGain = gain;
    inputs[i] = in;
  }

  const u8* mixed = m_pbyMixOut.get();
  // If the mix fails, silence is encoded instead, so the frame still takes its place in time.
  if (m_pcAudMixer->MixAud16(AUDMIX_MODE_16_GAIN, inputs, portNum, samples, m_ptMixOut.get(), nullptr) != RT_OK) {
    LOG_ERROR("[Rec]Audio mix failed.\n");
    mixed = AudSilence();
  }
  if (mixed == m_pbyMixOut.get() && m_bLoudness) {
    // Loudness is configured on first use; if that fails it stays off for the rest of the
    // transfer.
    if (!m_cLoudness.IsEnabled() &&
        m_cLoudness.Configure(TRUE, m_dLoudnessLufs, fmt.dwSampleRate, fmt.dwChannels) != RT_OK) {
      LOG_ERROR("[Rec]Loudness normalisation not possible (%.1f LUFS, %u Hz, %u channels): the mix goes as it is.\n",
                m_dLoudnessLufs, fmt.dwSampleRate, fmt.dwChannels);
      m_bLoudness = FALSE;
    }
    // Process takes samples per channel: 1920 interleaved stereo samples become 960.
    m_cLoudness.Process(reinterpret_cast<s16*>(m_pbyMixOut.get()), samples / std::max<u32>(fmt.dwChannels, 1));
  }
  u32 outLen = 0;  // stays 0 when the encoder holds the frame back
  // A failed encode returns before the counters advance, so that frame is not counted.
  if (m_pcAudEncoder->EncAudData(mixed, frameBytes, m_pbyEncOut.get(), &outLen) != RT_OK) {
    LOG_ERROR("[Rec]FETAL_ERROR!!! Encode one audio frame failed.\n");
    return;
  }
  // The encoded length counts held-back frames too; the hand-off stamps each frame at this length
  // minus one frame, e.g. 60 − 20 = 40 ms for the third 20 ms frame.
  m_tStatis.dwAudEncLen += fmt.nTimeLen;
  m_tStatis.dwAudEncCnt += 1;
  if (outLen == 0) return;  // nothing new: never hand the previous frame again
  m_pcHandOff->HandOff(m_pbyEncOut.get(), outLen, m_tStatis.dwAudEncLen, fmt.nTimeLen);
}

// Feeds silent frames to push out what the encoder holds. It stops after kDrainFrames tries, on an
// encode error, or once the hand-off count exceeds the encoded count. Nothing is fed if no frame
// was ever encoded.
void CAudFrameMixer::DrainEncoder() {
  const u32 frameBytes = m_tFmt.nTimeLen * BytesPerMs(m_tFmt);
  for (u32 k = 0; k < kDrainFrames && m_pcHandOff->HandedFrames() < m_tStatis.dwAudEncCnt + 1 &&
                  m_tStatis.dwAudEncCnt != 0;
       ++k) {
    u32 outLen = 0;
    if (m_pcAudEncoder->EncAudData(AudSilence(), frameBytes, m_pbyEncOut.get(), &outLen) != RT_OK) break;
    if (outLen != 0) m_pcHandOff->HandOff(m_pbyEncOut.get(), outLen, m_tStatis.dwAudEncLen, m_tFmt.nTimeLen);
  }
}

// The target range is enforced only when enabling; a NaN target fails both comparisons and is
// refused.
u16 CAudFrameMixer::SetLoudness(BOOL32 bEnable, double dTargetLufs) {
  if (bEnable && !(dTargetLufs >= CAudLoudness::kMinTargetLufs && dTargetLufs <= CAudLoudness::kMaxTargetLufs))
    return RT_ERR_GENERIC;
  m_bLoudness = bEnable;
  m_dLoudnessLufs = dTargetLufs;
  return RT_OK;
}

// Discards a port's PCM until its read count reaches the mark, e.g. from 1000 to 5000 in 1920-byte
// pieces: 1920, 1920 and then 160. It stops early if the buffer runs dry.
void CAudFrameMixer::SkipTo(u32 dwPort, u64 qwMark) {
  u64& out = m_aqwPortBytesOut[dwPort];
  // Already read past the mark: nothing can be undone, so it only warns.
  if (out > qwMark) {
    LOG_WARN("[Rec]Port %u: %llu bytes past its restart were mixed with its earlier set.\n", dwPort,
             static_cast<unsigned long long>(out - qwMark));
    return;
  }
  CLoopBuf& loop = m_apcPortLoop[dwPort];
  u8* buf = m_apInBuf[dwPort].get();
  const u32 chunkCap = AudSilenceChunkBytes(m_tFmt);
  while (out < qwMark) {
    const u32 n = static_cast<u32>(std::min<u64>(qwMark - out, chunkCap));
    const u32 got = loop.LoopBuf_get(buf, n);
    out += got;
    if (got != n) break;
  }
}

// Clears the port set, the per-port byte counts and the statistics, and turns loudness off; new
// restart marks then count from zero.
void CAudFrameMixer::Reset() {
  m_bLoudness = FALSE;
  m_cLoudness.Reset();
  std::memset(&m_tCurPortSet, 0, sizeof(m_tCurPortSet));
  std::memset(m_aqwPortBytesOut, 0, sizeof(m_aqwPortBytesOut));
  std::memset(&m_tStatis, 0, sizeof(m_tStatis));
  // The next transfer starts from a fresh encoder, not the tail of this one.
  if (m_pcAudEncoder) m_pcAudEncoder->RequestReopen();
}
