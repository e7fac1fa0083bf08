#include "audio/RecAudDecWrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "audio/AudMixer.h"
#include "audio/AudioDec.h"
#include "audio/AudioEnc.h"
#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/Platform.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/Mp4Recorder.h"

namespace {

enum : u32 { kTaskProcess = 0, kTaskMix = 1 };
constexpr u32 kPollMs = 3;
constexpr u32 kMixWaitTries = 12;
constexpr size_t kRecordRingCap = 64;
constexpr size_t kIndexRingCap = 256;

// Largest whole-sample block of silence that fits the silence buffer.
u32 MuteCap(const TPcmHead& h) {
  const u32 unit = h.dwChannels * (h.dwBitsPerSample / 8);
  return unit ? (AUD_PCM_BUF_LEN / unit) * unit : AUD_PCM_BUF_LEN;
}

// PCM bytes of the mixing format -> ms.
u32 BytesToMs(const TPcmHead& h, u32 bytes) {
  const u64 frameBytes = static_cast<u64>(h.dwSamplesPerFrame) * h.dwChannels * 2;
  return frameBytes ? static_cast<u32>(static_cast<u64>(bytes) * h.nTimeLen / frameBytes) : 0;
}

// ms of the mixing format -> PCM bytes.
u32 MsToBytes(const TPcmHead& h, u32 ms) {
  return static_cast<u32>(static_cast<u64>(ms) * h.dwSampleRate * h.dwChannels * h.dwBitsPerSample / 8000);
}

}  // namespace

CRecAudDecWrapper::CRecAudDecWrapper() {
  for (auto& r : m_tAudDecToPrcInfo.alist_tAudSetDataCnt) r.Reserve(kRecordRingCap);
  m_tAudDecToPrcInfo.list_dwAbleProcessIndex.Reserve(kIndexRingCap);
  GetPcmHeadFromMode(m_byOutMode, &m_tEncFormat);
  std::memset(m_atAudSetDataCnt, 0, sizeof(m_atAudSetDataCnt));
  m_cWavLock.SemCreate();
}

CRecAudDecWrapper::~CRecAudDecWrapper() { Destroy(); }

u16 CRecAudDecWrapper::InitRecAudDecWrapper(CMp4Recorder* pcMp4Recorder) {
  if (m_bInit) return 0;
  LOG_INFO("[Rec][Status]******InitRecAudDecWrapper******\n");
  m_bStopReq = FALSE;
  for (u32 i = 0; i < 2; ++i) {
    m_apcAudDecoder[i].reset(new (std::nothrow) CAudioDec());
    if (!m_apcAudDecoder[i]) {
      LOG_ERROR("[quit]>>> pAudDecoderTemp is NULL.\n");
      return 10001;
    }
    if (m_apcAudDecoder[i]->Init(i) != 0) {
      LOG_ERROR("[Rec]AddOneStream failed. Init failed. m_dwAudDecoderNum = %d\n", i);
      m_apcAudDecoder[i].reset();
      return 65535;
    }
    if (g_dwRecLogOn) LOG_DEBUG("[Rec]allocate a new audio decoder. dwIndex = %d.\n", i);
  }
  if (!m_pcAudMixer) {
    m_pcAudMixer.reset(new (std::nothrow) CAudMixer());
    if (!m_pcAudMixer) {
      LOG_ERROR("[quit]>>> m_pcAudMixer is NULL.\n");
      return 10001;
    }
  }
  if (m_pcAudMixer->Init() != 0) return 65535;
  if (!m_pcAudEncoder) {
    m_pcAudEncoder.reset(new (std::nothrow) CAudioEnc());
    if (!m_pcAudEncoder) {
      LOG_ERROR("[quit]>>> m_pcAudEncoder is NULL.\n");
      return 10001;
    }
    m_pcAudEncoder->m_bReady = TRUE;
  }
  m_pcMp4Recorder = pcMp4Recorder;

  if (!m_pbyMuteBuf) m_pbyMuteBuf.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  if (!m_pbyMuteBuf) return 65535;
  for (u32 i = 0; i < AUD_MAX_PORT; ++i) {
    if (m_aPostResampleLoop[i].LoopBuf_size() != 0) continue;
    u8* storage = new (std::nothrow) u8[AUD_LOOP_BUF_LEN];
    if (storage == nullptr || !m_aPostResampleLoop[i].LoopBuf_init(storage, AUD_LOOP_BUF_LEN)) {
      delete[] storage;
      LOG_ERROR("[Rec]new u8[] failed.pDataRecv=NULL\n");
      return 65535;
    }
  }
  if (m_cStageLoop.LoopBuf_size() == 0) {
    u8* storage = new (std::nothrow) u8[AUD_STAGE_BUF_LEN];
    if (storage == nullptr || !m_cStageLoop.LoopBuf_init(storage, AUD_STAGE_BUF_LEN)) {
      delete[] storage;
      LOG_ERROR("[Rec]new u8[] failed.pDataRecv=NULL\n");
      return 65535;
    }
  }
  if (!m_pbyStage) m_pbyStage.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  if (!m_pbyStage) return 65535;
  if (!m_pbyMixOut) m_pbyMixOut.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  if (!m_ptMixOut) m_ptMixOut.reset(new (std::nothrow) TAudMixOutput{});
  if (!m_pbyEncOut) m_pbyEncOut.reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
  if (!m_pbyMixOut || !m_ptMixOut || !m_pbyEncOut) return 65535;
  m_ptMixOut->pSamples = m_pbyMixOut.get();
  for (u32 i = 0; i < AUD_MAX_PORT; ++i) {
    if (!m_aptInAudBuf[i]) m_aptInAudBuf[i].reset(new (std::nothrow) TAudMixInput{});
    if (!m_aptInAudBuf[i]) {
      LOG_ERROR("[quit]>>> m_aptInAudBuf[dwIndex] is NULL.\n");
      return 10001;
    }
    if (!m_apInBuf[i]) m_apInBuf[i].reset(new (std::nothrow) u8[AUD_PCM_BUF_LEN]());
    if (!m_apInBuf[i]) {
      LOG_ERROR("[quit]>>> m_apInBuf[dwIndex] is NULL.\n");
      return 10001;
    }
    m_aptInAudBuf[i]->pSamples = m_apInBuf[i].get();
    m_aptInAudBuf[i]->nGain = AUDMIX_GAIN_UNITY;
  }
  m_cMixLock.SemCreate();
  m_cStepLock.SemCreate();
  Reset();

  char achProcess[] = "AudioProcess";
  char achMix[] = "AudioMix";
  char* names[2] = {achProcess, achMix};
  if (CreateTask(2, nullptr, names, nullptr) != 0) {
    LOG_ERROR("[Rec]CreateTask(AudioProcess + AudioMix) failed.create thread failed\n");
    DestroyTask();
    return 65535;
  }
  m_bInit = TRUE;
  return 0;
}

u16 CRecAudDecWrapper::SetAudioMode(u8 byMode) {
  if (!m_pcAudEncoder) return 65535;
  TPcmHead head{};
  if (!GetPcmHeadFromMode(byMode, &head) || head.nTimeLen == 0) {
    std::memset(&m_tEncFormat, 0, sizeof(m_tEncFormat));
    LOG_ERROR("[Rec]audio mode is error. mode=%d\n", byMode);
    return 65535;
  }
  // A step's plan and a mixing frame must fit the fixed arrays and buffers.
  const u32 samples = head.dwSamplesPerFrame * head.dwChannels;
  if (AUD_STEP_MS / head.nTimeLen >= AUD_MAX_PLAN_FRM || samples > AUDMIX_MAX_SAMPLES ||
      samples * 2 > AUD_PCM_BUF_LEN) {
    LOG_ERROR("[Rec]audio mode %d cannot be mixed: frame %u ms, %u samples.\n", byMode, head.nTimeLen, samples);
    return 65535;
  }
  // 0 (already in this mode) is fine too: the pipeline is reused across transfers.
  const u16 ret = m_pcAudEncoder->SetAudioMode(byMode);
  if (ret != 1 && ret != 0) return 65535;
  m_tEncFormat = head;
  m_byOutMode = byMode;
  CAutoLockCom lock(&m_cMixLock);
  m_cPlanner.Reset(head.nTimeLen, head.dwSamplesPerFrame);
  return 0;
}

u16 CRecAudDecWrapper::StartAudioDec(BOOL32 bStart) {
  LOG_INFO("[Rec][Status]Start CRecVidDecWrapper, bStart = %d\n", bStart);
  m_bStarted = bStart ? TRUE : FALSE;
  return 0;
}

u16 CRecAudDecWrapper::SetTransOverNotify(PFAudTransOver pfOver, void* pvContext) {
  if (pfOver == nullptr || pvContext == nullptr) {
    LOG_ERROR("[Rec]pcTransfer = NULL.\n");
    return 65535;
  }
  m_pfTransOver = pfOver;
  m_pvTransOverCtx = pvContext;
  return 0;
}

u16 CRecAudDecWrapper::SetNewWavCB(PFNewFileCB pfCB, u32 dwUserData) {
  if (pfCB == nullptr) return 65535;
  m_pNewWavCB = pfCB;
  m_dwNewWavUserData = dwUserData;
  return 0;
}

u64 CRecAudDecWrapper::OutPosLocked(u32 dwMs) const {
  const u32 rate = m_tEncFormat.dwSampleRate;
  if (dwMs >= m_dwSegStartMs) return m_qwSegOut + static_cast<u64>(dwMs - m_dwSegStartMs) * rate / 1000;
  // Audio from before the last pause, arriving late: its own run, never past the cut.
  if (m_bHavePrevSeg && dwMs >= m_dwPrevSegStartMs) {
    return std::min(m_qwSegOut, m_qwPrevSegOut + static_cast<u64>(dwMs - m_dwPrevSegStartMs) * rate / 1000);
  }
  return 0;
}

u64 CRecAudDecWrapper::FrameStartLocked(u64 qwPos) const {
  const u64 f = m_tEncFormat.dwSamplesPerFrame ? m_tEncFormat.dwSamplesPerFrame : 1;
  return qwPos / f * f;
}

void CRecAudDecWrapper::ListPortLocked(u32 port) {
  // A port's PCM starts where the mixing frame that first mixes it starts.
  m_aqwPortPos[port] = FrameStartLocked(m_qwCurStepOut);
  m_aPostResampleLoop[port].LoopBuf_reset();
}

void CRecAudDecWrapper::CutStepLocked(u32 dwEnd, BOOL32 bNext, u32 dwNextStart) {
  TAudPendingStep step{};
  step.dwEndMs = dwEnd;
  step.qwOutEnd = OutPosLocked(dwEnd);
  step.dwPortNum = std::min<u32>(m_tDecCurrentMode.dwPortNum, AUD_MAX_PORT);
  std::memcpy(step.adwPort, m_tDecCurrentMode.adwPort, sizeof(step.adwPort));
  for (u32 i = 0; i < step.dwPortNum; ++i) {
    const u32 port = m_tDecCurrentMode.adwPort[i];
    if (port >= AUD_MAX_PORT) continue;
    TAudSetDataCnt& rec = m_atAudSetDataCnt[port];
    rec.dwPortNum = m_tDecCurrentMode.dwPortNum;
    std::memcpy(rec.adwPort, m_tDecCurrentMode.adwPort, sizeof(rec.adwPort));
    rec.dwStartStepTime = m_dwCurStepStart;
    rec.dwEndStepTime = dwEnd;
    rec.bAlign = 1;
    rec.qwOutEnd = step.qwOutEnd;
    step.atRec[port] = rec;
    std::memset(&rec, 0, sizeof(rec));
  }
  if (step.dwPortNum > 0) m_qPending.Push(step);
  m_qwCurStepOut = step.qwOutEnd;
  if (bNext) {
    // A pause: the next run continues the output where this one was cut.
    m_dwPrevSegStartMs = m_dwSegStartMs;
    m_qwPrevSegOut = m_qwSegOut;
    m_bHavePrevSeg = TRUE;
    m_dwSegStartMs = dwNextStart;
    m_qwSegOut = step.qwOutEnd;
  }
  m_dwCurStepStart = bNext ? dwNextStart : dwEnd;
  m_dwCurStepEnd = m_dwCurStepStart + AUD_STEP_MS;
}

void CRecAudDecWrapper::FlushStepsLocked(BOOL32 bForce) {
  while (!m_qPending.Empty()) {
    const TAudPendingStep& step = m_qPending.Front();
    // Planned when every port has delivered up to the step's end, or the
    // newest audio is a reorder window past it (the rest is late or lost).
    bool bReady = bForce || static_cast<u64>(m_dwNewestMs) >= static_cast<u64>(step.dwEndMs) + AUD_REORDER_MS;
    if (!bReady) {
      bReady = true;
      for (u32 i = 0; i < step.dwPortNum; ++i) {
        const u32 port = step.adwPort[i];
        if (port < AUD_MAX_PORT && m_aqwPortPos[port] < step.qwOutEnd) bReady = false;
      }
    }
    if (!bReady) return;
    for (u32 i = 0; i < step.dwPortNum; ++i) {
      const u32 port = step.adwPort[i];
      if (port >= AUD_MAX_PORT) continue;
      // Late past the window or silent: silence up to the step's end.
      if (m_aqwPortPos[port] < step.qwOutEnd) PutSilenceLocked(port, step.qwOutEnd - m_aqwPortPos[port]);
      m_tAudDecToPrcInfo.alist_tAudSetDataCnt[port].Push(step.atRec[port]);
      m_tAudDecToPrcInfo.list_dwAbleProcessIndex.Push(port);
      ++m_tAudDecToPrcInfo.dwAbleProcessCnt;
    }
    m_qPending.Pop(nullptr);
  }
}

BOOL32 CRecAudDecWrapper::PutPortLocked(u32 port, const u8* pbyPcm, u32 dwBytes) {
  CLoopBuf& loop = m_aPostResampleLoop[port];
  // A long hole can fill the buffer before the mixer has taken the steps
  // already released: wait for it, with the step lock free meanwhile.
  while (loop.LoopBuf_size() - loop.LoopBuf_dataLen() < dwBytes && !ShouldStopWaiting()) {
    m_cStepLock.Give();
    plat::SleepMs(kPollMs);
    m_cStepLock.Take();
  }
  return loop.LoopBuf_put(pbyPcm, dwBytes) == dwBytes;
}

void CRecAudDecWrapper::PutSilenceLocked(u32 port, u64 qwSamples) {
  const u32 unit = m_tEncFormat.dwChannels * (m_tEncFormat.dwBitsPerSample / 8);
  const u32 cap = MuteCap(m_tEncFormat);
  u64 left = qwSamples * unit;
  while (left > 0) {
    const u32 n = static_cast<u32>(std::min<u64>(left, cap));
    if (!PutPortLocked(port, m_pbyMuteBuf.get(), n)) {
      LOG_ERROR("[Rec]Write mute pcm to m_aPostResampleLoop failed. write %d byte success %d byte\n", n, 0);
      break;
    }
    left -= n;
  }
  // The timeline moves on even when the buffer is full: the mix stays in step.
  m_aqwPortPos[port] += qwSamples;
}

void CRecAudDecWrapper::PlaceStagedLocked(u32 port, u32 dwEndMs, u32 dwPending) {
  const u32 unit = m_tEncFormat.dwChannels * (m_tEncFormat.dwBitsPerSample / 8);
  if (unit == 0) return;
  u32 len = m_cStageLoop.LoopBuf_dataLen() / unit;
  const u64 endPos = OutPosLocked(dwEndMs);
  const u64 end = endPos > dwPending ? endPos - dwPending : 0;
  const u64 begin = end > len ? end - len : 0;
  u64& pos = m_aqwPortPos[port];
  const u64 tol = static_cast<u64>(m_tEncFormat.dwSampleRate) * AUD_PLACE_TOLERANCE_MS / 1000;
  if (begin > pos + tol) {
    PutSilenceLocked(port, begin - pos);  // a hole: silence, exactly where it is
  } else if (begin + tol < pos) {
    // Overlaps audio already placed (or a step already closed): drop its head.
    u64 drop = std::min<u64>(pos - begin, len);
    while (drop > 0) {
      const u32 n = static_cast<u32>(std::min<u64>(drop, AUD_PCM_BUF_LEN / unit));
      m_cStageLoop.LoopBuf_get(m_pbyStage.get(), n * unit);
      drop -= n;
      len -= n;
    }
  }
  while (len > 0) {
    const u32 n = std::min<u32>(len, AUD_PCM_BUF_LEN / unit);
    if (m_cStageLoop.LoopBuf_get(m_pbyStage.get(), n * unit) != n * unit) break;
    if (!PutPortLocked(port, m_pbyStage.get(), n * unit)) {
      LOG_ERROR("[Rec]audio dec pcm write not complete, may CLoopBuf m_cPostDecPcmLoopBuf full, write %d byte "
                "success %d byte\n",
                n * unit, 0);
    }
    pos += n;
    len -= n;
  }
  m_cStageLoop.LoopBuf_reset();
}

u16 CRecAudDecWrapper::SetNextMode(TRecordAudMode* ptMode, BOOL32 bSkip, BOOL32 bFinish) {
  if (ptMode == nullptr) {
    LOG_ERROR("[Rec]Set error Mode, tRecMode = NULL.\n");
    return 65535;
  }
  // At most six distinct ports 0..5: anything else is left out of the mix.
  TRecordAudMode mode = *ptMode;
  mode.dwPortNum = 0;
  for (u32 i = 0; i < ptMode->dwPortNum && i < AUD_MAX_PORT; ++i) {
    const u32 port = ptMode->adwPort[i];
    bool dup = false;
    for (u32 k = 0; k < mode.dwPortNum; ++k) dup = dup || mode.adwPort[k] == port;
    if (port >= AUD_MAX_PORT || dup) {
      LOG_ERROR("[Rec]Audio port %u of the mode is out of range or repeated; it is not mixed.\n", port);
      continue;
    }
    mode.adwPort[mode.dwPortNum++] = port;
  }
  if (ptMode->dwPortNum > AUD_MAX_PORT) {
    LOG_ERROR("[Rec]Audio mode lists %u ports; only the first %d are mixed.\n", ptMode->dwPortNum, AUD_MAX_PORT);
  }
  for (u32 i = mode.dwPortNum; i < AUD_MAX_PORT; ++i) mode.adwPort[i] = 0;

  u32 start = mode.dwStartTime;
  {
    CAutoLockCom lock(&m_cStepLock);
    if (!m_bFirstEntrySeen) {
      if (bFinish) {
        m_tStatis.dwAudEndTime = start;
        m_bEndOfInput = TRUE;
        return 0;
      }
      std::memset(m_atAudSetDataCnt, 0, sizeof(m_atAudSetDataCnt));
      StartTimelineLocked(start);
      m_tStatis.dwAudStartTime = start;
    } else {
      // Ports interleave: a joining port's first frame begins before the
      // newest frame of another port. Such an entry starts at the last data
      // time; only one reaching back more than a step is refused.
      if (start < m_tDecCurrentMode.dwEndTime && m_tDecCurrentMode.dwEndTime - start <= AUD_STEP_MS) {
        LOG_WARN("[Rec]Mode starts %u ms before the last audio frame; it starts at the frame.\n",
                 m_tDecCurrentMode.dwEndTime - start);
        start = m_tDecCurrentMode.dwEndTime;
        mode.dwStartTime = start;
      }
      if (start < m_tDecCurrentMode.dwEndTime) {
        LOG_ERROR("[Rec]Set error Mode, tRecMode.dwStartTime < m_tDecCurrentMode.dwEndTime, tNextMode.dwStartTime "
                  "= %d, m_tDecCurrentMode.dwEndTime = %d\n",
                  start, m_tDecCurrentMode.dwEndTime);
        return 65535;
      }
      if (bFinish) {
        if (m_tDecCurrentMode.dwStartTime < start) {
          while (m_dwCurStepEnd < start) CutStepLocked(m_dwCurStepEnd, FALSE, 0);
          if (m_dwCurStepStart < start) CutStepLocked(start, FALSE, 0);
        }
        FlushStepsLocked(TRUE);
        m_tStatis.dwAudEndTime = start;
        m_bEndOfInput = TRUE;  // after the last record is queued: the planner finishes behind it
        return 0;
      }
      if (!bSkip) {
        while (m_dwCurStepEnd < start) CutStepLocked(m_dwCurStepEnd, FALSE, 0);
        if (m_dwCurStepStart < start) CutStepLocked(start, FALSE, 0);
      } else {
        // A step that got no audio before the pause (the orchestrator has
        // just closed the running entry at the pause) is moved, not closed:
        // closed at full length it would add a step of silence.
        bool bEmpty = true;
        for (u32 p = 0; p < AUD_MAX_PORT; ++p) bEmpty = bEmpty && m_atAudSetDataCnt[p].dwFrameCnt == 0;
        if (bEmpty) {
          // The paused span leaves the output: the next run goes on from here.
          m_dwPrevSegStartMs = m_dwSegStartMs;
          m_qwPrevSegOut = m_qwSegOut;
          m_bHavePrevSeg = TRUE;
          m_dwSegStartMs = start;
          m_qwSegOut = m_qwCurStepOut;
          m_dwCurStepStart = start;
          m_dwCurStepEnd = start + AUD_STEP_MS;
        } else {
          CutStepLocked(m_dwCurStepEnd, TRUE, start);
        }
      }
    }
    for (u32 i = 0; i < mode.dwPortNum; ++i) {
      const u32 port = mode.adwPort[i];
      if (!PortListedLocked(port)) ListPortLocked(port);
    }
    m_tDecCurrentMode = mode;
    m_bEntrySet = TRUE;
    for (u32 i = 0; i < mode.dwPortNum; ++i) m_atAudSetDataCnt[mode.adwPort[i]].bNewPortSet = 1;
    FlushStepsLocked(FALSE);
  }
  return 0;
}

void CRecAudDecWrapper::StartTimelineLocked(u32 dwStart) {
  m_dwCurStepStart = dwStart;
  m_dwCurStepEnd = dwStart + AUD_STEP_MS;
  m_bFirstEntrySeen = TRUE;
  m_qPending.Clear();
  m_qwCurStepOut = 0;
  m_dwSegStartMs = dwStart;
  m_qwSegOut = 0;
  m_bHavePrevSeg = FALSE;
  m_dwPrevSegStartMs = 0;
  m_qwPrevSegOut = 0;
  m_dwNewestMs = dwStart;
  std::memset(m_aqwPortPos, 0, sizeof(m_aqwPortPos));
}

bool CRecAudDecWrapper::PortListedLocked(u32 port) const {
  for (u32 i = 0; i < m_tDecCurrentMode.dwPortNum && i < AUD_MAX_PORT; ++i) {
    if (m_tDecCurrentMode.adwPort[i] == port) return true;
  }
  return false;
}

BOOL32 CRecAudDecWrapper::ShouldStopWaiting() const {
  // The mixing thread cannot drain while it waits for the video side, is
  // not started or not running: waiting then would never end.
  return m_bStopReq || !m_bStarted || m_bWaitingVideo || m_pTaskRunning == nullptr ||
         !m_pTaskRunning[kTaskProcess] || !m_pTaskRunning[kTaskMix];
}

void CRecAudDecWrapper::WriteWav(const u8* pbyPcm, u32 dwLen) {
  if (pbyPcm == nullptr || dwLen == 0) return;
  CAutoLockCom lock(&m_cWavLock);
  if (m_bSaveWav && m_pcWavFile) m_pcWavFile->Write(const_cast<u8*>(pbyPcm), dwLen);
}

void CRecAudDecWrapper::WriteWavMute(u32 dwLen) {
  while (dwLen > 0) {
    const u32 n = std::min(dwLen, MuteCap(m_tEncFormat));
    WriteWav(m_pbyMuteBuf.get(), n);
    dwLen -= n;
  }
}

u16 CRecAudDecWrapper::SetAudData(TMCFRAMEHDR* ptAudFrameHDR) {
  struct CallCount {
    std::atomic<s32>& n;
    explicit CallCount(std::atomic<s32>& c) : n(c) { ++n; }
    ~CallCount() { --n; }
  } inCall(m_nIntakeCalls);
  if (m_bStopReq) return 65535;
  if (ptAudFrameHDR == nullptr) {
    LOG_ERROR("[quit]>>> ptAudFrameHDR is NULL.\n");
    return 10001;
  }
  if (ptAudFrameHDR->pData == nullptr) {
    LOG_ERROR("[quit]>>> ptAudFrameHDR->pData is NULL.\n");
    return 10001;
  }
  const u32 port = ptAudFrameHDR->dwDecPort;
  if (port >= AUD_MAX_PORT) {
    LOG_ERROR("[Rec]Audio decoder index is out of range.\n");
    return 65535;
  }
  if (!m_bInit || !m_pbyMuteBuf) {
    LOG_ERROR("[Rec]Audio wrapper is not initialised.\n");
    return 65535;
  }

  // Mode and duration first: the step bounds need the duration.
  u8 byMode = static_cast<u8>(ptAudFrameHDR->dwHeight & 0xFF);
  GetAudioModeFromPayload(static_cast<u8>(ptAudFrameHDR->dwPayloadType), &byMode);
  ptAudFrameHDR->dwHeight = (ptAudFrameHDR->dwHeight & ~0xFFu) | byMode;
  if (ptAudFrameHDR->dwPosition == 0) {
    TPcmHead head{};
    if (!GetPcmHeadFromMode(byMode, &head)) {
      LOG_ERROR("audio mode is error. mode=%d\n", byMode);
      return 65535;
    }
    ptAudFrameHDR->dwPosition = head.nTimeLen;
  }
  const u32 ts = ptAudFrameHDR->dwTimeStamp;
  const u32 dur = ptAudFrameHDR->dwPosition;

  {
    CAutoLockCom lock(&m_cStepLock);
    if (!m_bFirstEntrySeen) {
      // No entry yet: the frame opens one of its own rather than a timeline from 0.
      LOG_WARN("[Rec]Audio frame before any audio mode; the mode starts at the frame.\n");
      m_tDecCurrentMode.dwStartTime = ts > dur ? ts - dur : 0;
      m_tStatis.dwAudStartTime = m_tDecCurrentMode.dwStartTime;
      StartTimelineLocked(m_tDecCurrentMode.dwStartTime);
    }
    if (!m_bFirstFrame) {
      m_dwStepOrigin = m_tDecCurrentMode.dwStartTime;
      m_bFirstFrame = TRUE;
      if (g_dwRecLogOn) {
        LOG_DEBUG("[Rec]Audio first frame timestamp - NextMode.dwStartTime = %lu.\n",
                  (unsigned long)(ts - m_tDecCurrentMode.dwStartTime));
      }
    }
    m_tDecCurrentMode.dwEndTime = ts;
    // Steps are cut by the newest audio; each is planned once its ports
    // have delivered up to its end or the reorder window has passed.
    const u32 frameStart = ts > dur ? ts - dur : 0;
    m_dwNewestMs = std::max(m_dwNewestMs, frameStart);
    while (frameStart >= m_dwCurStepEnd) CutStepLocked(m_dwCurStepEnd, FALSE, 0);
    if (!PortListedLocked(port) && m_tDecCurrentMode.dwPortNum < AUD_MAX_PORT) {
      ListPortLocked(port);
      m_tDecCurrentMode.adwPort[m_tDecCurrentMode.dwPortNum++] = port;
    }
  }

  if (!m_apcAudDecoder[port]) {
    m_apcAudDecoder[port].reset(new (std::nothrow) CAudioDec());
    if (!m_apcAudDecoder[port]) {
      LOG_ERROR("[quit]>>> pAudDecoderTemp is NULL.\n");
      return 10001;
    }
    if (m_apcAudDecoder[port]->Init(port) != 0) {
      LOG_ERROR("[Rec]AddOneStream failed. Init failed. m_dwAudDecoderNum = %d\n", port);
      m_apcAudDecoder[port].reset();
      return 65535;
    }
    if (g_dwRecLogOn) LOG_DEBUG("[Rec]allocate a new audio decoder. dwIndex = %d.\n", port);
  }

  // Back-pressure: the intake must not run ahead of the planner and the mixer.
  while ((m_tAudDecToPrcInfo.dwAbleProcessCnt > AUD_MAX_WAIT_RECORDS ||
          m_cPlanner.m_tAudMixInfo.dwAbleMixCnt > AUD_MAX_WAIT_MIX_FRAMES) &&
         !ShouldStopWaiting()) {
    plat::SleepMs(kPollMs);
  }
  if (m_bStopReq) return 65535;

  TInAudStream in{};
  in.dwPayloadType = ptAudFrameHDR->dwPayloadType;
  in.dwAudioMode = byMode;
  in.pbyData = ptAudFrameHDR->pData;
  in.dwDataLen = ptAudFrameHDR->dwDataLen;
  in.dwTimeStamp = ts;
  in.dwSSRC = ptAudFrameHDR->dwReserved1;
  in.dwFrameID = ptAudFrameHDR->dwFrameID;
  in.dwFrameMs = dur;

  CAudioDec* dec = m_apcAudDecoder[port].get();
  const BOOL32 bFillGap = m_atAudSetDataCnt[port].bFirstFrame;
  u32 written = 0;
  // Decoded aside first: where it goes on the timeline is known only after.
  m_cStageLoop.LoopBuf_reset();
  const u16 ret = dec->DecAudData(&in, &m_cStageLoop, &written, &m_tFramePcmHead, m_byOutMode, bFillGap);
  u32 durMs = 0;
  const bool wav = m_bSaveWav && ptAudFrameHDR->dwReserved3 != 0;
  if (ret == 0) {
    durMs = BytesToMs(m_tEncFormat, written);
    if (wav) {
      // The WAV copy follows what went into the mix: silence while the port
      // is muted after an SSRC change, filled gaps as silence, then the frame.
      u8* last = nullptr;
      u32 lastLen = 0;
      dec->GetLastFramePcm(&last, &lastLen);
      if (dec->LastFrameMuted() || written < lastLen) {
        WriteWavMute(written);
      } else {
        WriteWavMute(written - lastLen);
        WriteWav(last, lastLen);
      }
    }
  } else {
    LOG_ERROR("[Rec]Audio decode failed. Add mute audio.\n");
    const u32 want = std::min(MsToBytes(m_tEncFormat, dur), MuteCap(m_tEncFormat));
    const u32 put = m_cStageLoop.LoopBuf_put(m_pbyMuteBuf.get(), want);
    if (put < want) {
      LOG_ERROR("[Rec]Write mute pcm to m_aPostResampleLoop failed. write %d byte success %d byte\n", want, put);
      return 65535;
    }
    durMs = BytesToMs(m_tEncFormat, put + written);
    if (wav) WriteWavMute(put + written);
  }

  {
    CAutoLockCom lock(&m_cStepLock);
    PlaceStagedLocked(port, ts, dec->ResamplerPendingSamples());
    FlushStepsLocked(FALSE);
    TAudSetDataCnt& rec = m_atAudSetDataCnt[port];
    rec.dwLastTime = ts;
    rec.dwDataLen += durMs;
    rec.dwFrameCnt += 1;
    if (!rec.bFirstFrame) {
      rec.dwFirstTime = ts;
      rec.dwFirstLen = durMs;
      rec.bFirstFrame = 1;
    }
    rec.dwLastLen = durMs;
  }
  return 0;
}

u16 CRecAudDecWrapper::SaveAudToWav(BOOL32 bSave, const wchar_t* pwcFileName, CFilePro* pcWavFile) {
  if (!m_bInit || pwcFileName == nullptr || pcWavFile == nullptr) return 65535;
  CAutoLockCom lock(&m_cWavLock);
  if (bSave) {
    m_pcWavFile = pcWavFile;
    CFilePro::TWaveFormat wf{};
    wf.wFormatTag = 1;
    wf.nChannels = 1;
    wf.nSamplesPerSec = m_tEncFormat.dwSampleRate;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = static_cast<u16>(wf.nChannels * wf.wBitsPerSample / 8);
    wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
    if (pcWavFile->OpenWav(pwcFileName, &wf, 0) != 0) {
      m_bSaveWav = FALSE;
      return 65535;
    }
    std::wcsncpy(m_awcWavName, pwcFileName, MAX_MC_PATH - 1);
    m_awcWavName[MAX_MC_PATH - 1] = 0;
    if (m_pNewWavCB) {
      m_pNewWavCB(m_awcWavName, RT_CB_PATH_BUF_SIZE, emFileType_Wav, m_dwNewWavUserData);
      LOG_CONSOLE("m_pNewWavCB>>> %ls\n", m_awcWavName);
    }
  }
  m_bSaveWav = bSave ? TRUE : FALSE;
  return 0;
}

void CRecAudDecWrapper::RealTaskProcess(u32 nTaskId) {
  LOG_INFO("[Rec][Status][CRecAudDecWrapper] Thread running begin--- nTaskId=%d\n", nTaskId);
  if (nTaskId == kTaskProcess) {
    PlannerLoop(nTaskId);
    LOG_INFO("[Rec][Status]ProcessPreMix Thread running end --- nTaskId=%d\n", nTaskId);
  } else if (nTaskId == kTaskMix) {
    MixLoop(nTaskId);
    LOG_INFO("[Rec][Status]AudMix Thread running end --- nTaskId=%d\n", nTaskId);
  }
}

void CRecAudDecWrapper::PlannerLoop(u32 nTaskId) {
  auto& info = m_tAudDecToPrcInfo;
  while (m_pTaskRunning[nTaskId]) {
    if (info.dwAbleProcessCnt == 0) {
      // Only this thread plans, so nothing is in flight here: the end of
      // input with nothing waiting means the plan is complete.
      if (m_bEndOfInput && !m_bPlanFinished) {
        CAutoLockCom lock(&m_cStepLock);
        if (m_bEndOfInput && info.dwAbleProcessCnt == 0) m_bPlanFinished = TRUE;
      }
      plat::SleepMs(kPollMs);
      continue;
    }
    u32 port = 0;
    TAudSetDataCnt rec{};
    {
      CAutoLockCom lock(&m_cStepLock);
      if (info.list_dwAbleProcessIndex.Empty()) {
        LOG_ERROR("[Rec]m_tAudDecToPrcInfo.dwAbleProcessCnt = %d, but "
                  "m_tAudDecToPrcInfo.list_dwAbleProcessIndex.empty() = 1.\n",
                  info.dwAbleProcessCnt.load());
        info.dwAbleProcessCnt = 0;
        continue;
      }
      info.list_dwAbleProcessIndex.Pop(&port);
      if (!info.alist_tAudSetDataCnt[port].Pop(&rec)) {
        LOG_ERROR("[Rec]m_tAudDecToPrcInfo.dwAbleProcessCnt = %d, but  "
                  "m_tAudDecToPrcInfo.alist_tAudSetDataCnt[dwIndex].empty() = 1.\n",
                  info.dwAbleProcessCnt.load());
        --info.dwAbleProcessCnt;
        continue;
      }
      --info.dwAbleProcessCnt;
    }
    rec.dwSpare = rec.dwEndStepTime - rec.dwStartStepTime;
    CAutoLockCom lock(&m_cMixLock);
    m_cPlanner.PlanRecord(port, rec);
  }
}

void CRecAudDecWrapper::MixLoop(u32 nTaskId) {
  while (m_pTaskRunning[nTaskId]) {
    if (!m_bStarted || !m_bInit) {
      plat::SleepMs(kPollMs);
      continue;
    }
    // Fixed per transfer: the format is set before the transfer starts.
    const TPcmHead fmt = m_tEncFormat;
    const u32 bytesPerMs = fmt.dwSampleRate * fmt.dwBitsPerSample * fmt.dwChannels / 8000;
    const u32 frameBytes = fmt.nTimeLen * bytesPerMs;
    const u32 samples = fmt.dwSampleRate * fmt.dwChannels * fmt.nTimeLen / 1000;

    if (m_bEndOfInput && m_bPlanFinished && m_cPlanner.m_tAudMixInfo.dwAbleMixCnt == 0) {
      // The encoder holds back its last frames (its delay, one frame of
      // priming included): silence pushes them out, so the track ends with
      // the mix instead of short of it.
      for (u32 k = 0; k < 4 && m_tStatis.dwAudWrittenCnt < m_tStatis.dwAudEncCnt + 1 && m_tStatis.dwAudEncCnt != 0; ++k) {
        u32 outLen = 0;
        if (m_pcAudEncoder->EncAudData(m_pbyMuteBuf.get(), frameBytes, m_pbyEncOut.get(), &outLen) != 0) break;
        if (outLen != 0) HandOff(m_pbyEncOut.get(), outLen);
      }
      LogStatis();
      {
        CAutoLockCom lock(&m_cWavLock);
        if (m_bSaveWav && m_pcWavFile) m_pcWavFile->Close();
        m_bSaveWav = FALSE;
      }
      Reset();
      if (m_pfTransOver) m_pfTransOver(m_pvTransOverCtx);
      continue;
    }
    u32 tries = 0;
    while (m_cPlanner.m_tAudMixInfo.dwAbleMixCnt == 0 && tries < kMixWaitTries && m_pTaskRunning[nTaskId]) {
      plat::SleepMs(1);
      ++tries;
    }
    if (m_cPlanner.m_tAudMixInfo.dwAbleMixCnt == 0) continue;
    MixOneFrame(frameBytes, bytesPerMs, samples);
  }
}

void CRecAudDecWrapper::MixOneFrame(u32 frameBytes, u32 bytesPerMs, u32 samples) {
  u32 portNum = 0;
  TAudMixInput* inputs[AUDMIX_MAX_INPUTS] = {};
  {
    CAutoLockCom lock(&m_cMixLock);
    TAudMixInfo& info = m_cPlanner.m_tAudMixInfo;
    if (info.dwAbleMixCnt == 0) return;  // reset in between
    u8 flag = 0;
    info.frameFlags.Pop(&flag);
    if (flag == 1 && info.portSets.Pop(&m_tCurPortSet)) {
      for (u32 p = 0; p < AUD_MAX_PORT; ++p) {
        bool in = false;
        for (u32 i = 0; i < m_tCurPortSet.dwPortNum; ++i) in = in || m_tCurPortSet.adwPort[i] == p;
        if (!in) m_aPostResampleLoop[p].LoopBuf_reset();
      }
    }
    portNum = std::min<u32>(m_tCurPortSet.dwPortNum, AUD_MAX_PORT);
    const s32 gain = portNum ? AUDMIX_GAIN_UNITY / static_cast<s32>(portNum) : AUDMIX_GAIN_UNITY;
    const u32 chunkCap = MuteCap(m_tEncFormat);
    for (u32 i = 0; i < portNum; ++i) {
      const u32 port = m_tCurPortSet.adwPort[i];
      TAudMixInput* in = m_aptInAudBuf[port].get();
      u8* buf = m_apInBuf[port].get();
      TAudMixAct act{AUD_ACT_MUTE, m_tEncFormat.nTimeLen};
      if (!info.aActs[port].Pop(&act)) {
        LOG_ERROR("[Rec]m_tAudMixInfo.dwAbleMixCnt > 0, but m_tAudMixInfo.list_dwAbleMixFrmAct[dwPortIndex].empty() "
                  "= 1.\n");
        act = TAudMixAct{AUD_ACT_MUTE, m_tEncFormat.nTimeLen};
      }
      while (act.dwAct == AUD_ACT_DISCARD) {
        // Long discards are read in pieces the input buffer can hold.
        u32 left = act.dwLenMs * bytesPerMs;
        while (left > 0) {
          const u32 n = std::min(left, chunkCap);
          if (m_aPostResampleLoop[port].LoopBuf_get(buf, n) != n) break;
          left -= n;
        }
        m_tStatis.dwAudEncDiscardCnt += 1;
        m_tStatis.dwAudEncDiscardLen += act.dwLenMs;
        if (!info.aActs[port].Pop(&act)) act = TAudMixAct{AUD_ACT_MUTE, m_tEncFormat.nTimeLen};
      }
      in->pSamples = buf;
      if (act.dwAct == AUD_ACT_MUTE) {
        in->pSamples = m_pbyMuteBuf.get();
        m_tStatis.dwAudEncMuteCnt += 1;
        m_tStatis.dwAudEncMuteLen += act.dwLenMs;
      } else {
        const u32 want = std::min(act.dwLenMs * bytesPerMs, frameBytes);
        // PCM that is not all there (emptied on a port-set switch) is not
        // replayed from an older frame: the port is silent instead.
        if (m_aPostResampleLoop[port].LoopBuf_get(buf, want) != want) in->pSamples = m_pbyMuteBuf.get();
      }
      in->nGain = gain;
      inputs[i] = in;
    }
    --info.dwAbleMixCnt;
  }

  const u8* mixed = m_pbyMixOut.get();
  if (m_pcAudMixer->MixAud16(AUDMIX_MODE_16_GAIN, inputs, portNum, samples, m_ptMixOut.get(), nullptr) != 0) {
    LOG_ERROR("[Rec]Audio mix failed.\n");
    mixed = m_pbyMuteBuf.get();
  }
  u32 outLen = 0;  // stays 0 when the encoder holds the frame back
  if (m_pcAudEncoder->EncAudData(mixed, frameBytes, m_pbyEncOut.get(), &outLen) != 0) {
    LOG_ERROR("[Rec]FETAL_ERROR!!! Encode one audio frame failed.\n");
    return;
  }
  m_tStatis.dwAudEncLen += m_tEncFormat.nTimeLen;
  m_tStatis.dwAudEncCnt += 1;
  if (outLen == 0) return;  // nothing new: never hand the previous frame again
  HandOff(m_pbyEncOut.get(), outLen);
}

void CRecAudDecWrapper::HandOff(u8* pbyAac, u32 dwLen) {
  if (m_pcMp4Recorder == nullptr) return;
  ++m_tStatis.dwAudWrittenCnt;
  IAudNewFileState* pcState = m_bVideoSide ? m_pcNewFile.load() : nullptr;
  const u32 dwFileNum = m_pcMp4Recorder->GetSwitchToNextNum();
  if (pcState != nullptr && dwFileNum != m_dwFileNum) {
    // The writer moved to a new file (by either side's write): the video side
    // fixes where it starts, and the audio before that is dropped.
    u32 startMs = 0;
    m_bWaitingVideo = TRUE;
    while (!pcState->NewFileStart(dwFileNum, &startMs) && !m_bStopReq && m_pTaskRunning[kTaskMix]) {
      plat::SleepMs(kPollMs);
    }
    m_bWaitingVideo = FALSE;
    if (!pcState->NewFileStart(dwFileNum, &startMs)) return;  // stopped while waiting
    m_dwFileNum = dwFileNum;
    const u32 encMs = m_tStatis.dwAudEncLen;
    m_nSkip = (startMs > encMs && m_tEncFormat.nTimeLen)
                  ? static_cast<s32>((startMs - encMs) / m_tEncFormat.nTimeLen)
                  : 0;
  }
  if (m_nSkip > 0) {
    --m_nSkip;
    return;
  }
  m_pcMp4Recorder->SetAudData(pbyAac, dwLen);
}

void CRecAudDecWrapper::LogStatis() {
  const TAudEncStatis& st = m_tStatis;
  LOG_INFO("[Rec][Statis]********** audio transfer over info**********.\n");
  LOG_INFO("[Rec][Statis]AudStartTime = %lu(ms)\n", (unsigned long)st.dwAudStartTime);
  LOG_INFO("[Rec][Statis]AudEndTime = %lu(ms)\n", (unsigned long)st.dwAudEndTime);
  LOG_INFO("[Rec][Statis]AudEndTime - AudStartTime = %lu(ms)\n",
           (unsigned long)(st.dwAudEndTime - st.dwAudStartTime));
  LOG_INFO("[Rec][Statis]AudLastDataTime - AudFirstDataTime = %lu(ms)\n",
           (unsigned long)(m_tDecCurrentMode.dwEndTime - st.dwAudStartTime));
  LOG_INFO("[Rec][Statis]AudEncCnt = %lu(f)\n", (unsigned long)st.dwAudEncCnt);
  LOG_INFO("[Rec][Statis]AudEncLen = %lu(ms)\n", (unsigned long)st.dwAudEncLen);
  LOG_INFO("[Rec][Statis]AudEncDiscardCnt = %lu(f)\n", (unsigned long)st.dwAudEncDiscardCnt);
  LOG_INFO("[Rec][Statis]AudEncDiscardLen = %lu(ms)\n", (unsigned long)st.dwAudEncDiscardLen);
  LOG_INFO("[Rec][Statis]AudEncMuteCnt = %lu(f)\n", (unsigned long)st.dwAudEncMuteCnt);
  LOG_INFO("[Rec][Statis]AudEncMuteLen = %lu(ms)\n", (unsigned long)st.dwAudEncMuteLen);
  LOG_INFO("[Rec][Statis]********** audio transfer over **********.\n");
  LOG_INFO("[Rec][Status]********** audio transfer over info**********.\n");
  LOG_INFO("[Rec][Status]m_tEncFormat.nTimeLen = %lu(ms)\n", (unsigned long)m_tEncFormat.nTimeLen);
  LOG_INFO("[Rec][Status]********** audio transfer over **********.\n");
  m_tLastStatis = st;
}

TAudEncStatis CRecAudDecWrapper::GetStatis() const { return m_tLastStatis; }

void CRecAudDecWrapper::Reset() {
  {
    CAutoLockCom lock(&m_cStepLock);
    m_bStarted = FALSE;
    m_bEndOfInput = FALSE;
    m_bPlanFinished = FALSE;
    m_bFirstFrame = FALSE;
    m_bEntrySet = FALSE;
    m_bFirstEntrySeen = FALSE;
    m_dwStepOrigin = 0;
    m_byOutMode = AUDIO_MODE_AACLC_32K_MO;
    GetPcmHeadFromMode(m_byOutMode, &m_tEncFormat);
    std::memset(&m_tDecCurrentMode, 0, sizeof(m_tDecCurrentMode));
    std::memset(m_atAudSetDataCnt, 0, sizeof(m_atAudSetDataCnt));
    m_dwCurStepStart = m_dwCurStepEnd = 0;
    m_qPending.Clear();
    std::memset(m_aqwPortPos, 0, sizeof(m_aqwPortPos));
    m_qwCurStepOut = m_qwSegOut = m_qwPrevSegOut = 0;
    m_dwSegStartMs = m_dwPrevSegStartMs = m_dwNewestMs = 0;
    m_bHavePrevSeg = FALSE;
    m_tAudDecToPrcInfo.dwAbleProcessCnt = 0;
    m_tAudDecToPrcInfo.list_dwAbleProcessIndex.Clear();
    for (auto& r : m_tAudDecToPrcInfo.alist_tAudSetDataCnt) r.Clear();
  }
  {
    CAutoLockCom lock(&m_cMixLock);
    m_cPlanner.Reset(m_tEncFormat.nTimeLen, m_tEncFormat.dwSamplesPerFrame);
    std::memset(&m_tCurPortSet, 0, sizeof(m_tCurPortSet));
  }
  for (auto& loop : m_aPostResampleLoop) loop.LoopBuf_reset();
  std::memset(&m_tStatis, 0, sizeof(m_tStatis));
  m_nSkip = 0;
  m_dwFileNum = 0;
  // The next transfer starts from a fresh encoder, not the tail of this one.
  if (m_pcAudEncoder) m_pcAudEncoder->RequestReopen();
}

void CRecAudDecWrapper::Destroy() {
  if (!m_bInit && GetTaskNum() == 0 && !m_pcAudEncoder && !m_pcAudMixer) return;
  LOG_INFO("[Rec][Status]******CRecAudDecWrapper::Destroy******\n");
  m_bStopReq = TRUE;  // ends the back-pressure wait and the wait for the video side
  // A frame still being taken in on another thread leaves within one poll.
  for (u32 i = 0; i < 1000 && m_nIntakeCalls > 0; ++i) plat::SleepMs(1);
  DestroyTask();
  plat::SleepMs(10);
  m_bInit = FALSE;
  m_pcAudEncoder.reset();
  m_pcAudMixer.reset();
  for (auto& d : m_apcAudDecoder) d.reset();
  m_pbyMixOut.reset();
  m_ptMixOut.reset();
  m_pbyEncOut.reset();
  for (auto& p : m_aptInAudBuf) p.reset();
  for (auto& p : m_apInBuf) p.reset();
  m_pbyMuteBuf.reset();
  m_pbyStage.reset();
  m_cMixLock.SemDelete();
  m_cStepLock.SemDelete();
}
