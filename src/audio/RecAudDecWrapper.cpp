#include "audio/RecAudDecWrapper.h"

#include <new>

#include "audio/AudMixer.h"
#include "audio/AudPcmUnits.h"
#include "audio/AudioDec.h"
#include "base/CodecWrapperLog.h"
#include "base/PipelineWait.h"
#include "base/Platform.h"
#include "base/StageResults.h"
#include "recordtransfer/rt_results.h"

namespace {

enum : u32 { kTaskProcess = 0, kTaskMix = 1 };
constexpr u32 kPollMs = 3;
constexpr u32 kMixWaitTries = 12;

// Counts a SetAudData call for as long as it runs.
class CIntakeCall {
 public:
  explicit CIntakeCall(std::atomic<s32>& rnCalls) : m_rnCalls(rnCalls) { ++m_rnCalls; }
  ~CIntakeCall() { --m_rnCalls; }
  CIntakeCall(const CIntakeCall&) = delete;
  CIntakeCall& operator=(const CIntakeCall&) = delete;

 private:
  std::atomic<s32>& m_rnCalls;
};

// The entry as mixed: at most six distinct ports 0..5; anything else is left out.
TRecordAudMode MixableEntry(const TRecordAudMode& tIn) {
  TRecordAudMode mode = tIn;
  mode.dwPortNum = 0;
  for (u32 i = 0; i < tIn.dwPortNum && i < AUD_MAX_PORT; ++i) {
    const u32 port = tIn.adwPort[i];
    bool dup = false;
    for (u32 k = 0; k < mode.dwPortNum; ++k) dup = dup || mode.adwPort[k] == port;
    if (port >= AUD_MAX_PORT || dup) {
      LOG_ERROR("[Rec]Audio port %u of the mode is out of range or repeated; it is not mixed.\n", port);
      continue;
    }
    mode.adwPort[mode.dwPortNum++] = port;
  }
  if (tIn.dwPortNum > AUD_MAX_PORT) {
    LOG_ERROR("[Rec]Audio mode lists %u ports; only the first %d are mixed.\n", tIn.dwPortNum, AUD_MAX_PORT);
  }
  for (u32 i = mode.dwPortNum; i < AUD_MAX_PORT; ++i) mode.adwPort[i] = 0;
  return mode;
}

}  // namespace

CRecAudDecWrapper::CRecAudDecWrapper()
    : m_cHandOff([this] { return ShouldStopHandOff(); }),
      m_cTimeline(m_aPostResampleLoop, [this] { return ShouldStopWaiting(); }),
      m_cMixer(m_aPostResampleLoop, &m_cHandOff) {
  GetPcmHeadFromMode(m_byOutMode, &m_tEncFormat);
  m_cTimeline.SetFormat(m_tEncFormat);
  m_cMixer.SetFormat(m_tEncFormat);
}

CRecAudDecWrapper::~CRecAudDecWrapper() { Destroy(); }

u16 CRecAudDecWrapper::InitRecAudDecWrapper(CMediaLink* pcOutLink) {
  if (m_bInit) return RT_OK;
  LOG_INFO("[Rec][Status]******InitRecAudDecWrapper******\n");
  m_bStopReq = FALSE;
  u16 ret = m_cIntake.Init();
  if (ret == RT_OK) ret = m_cMixer.Init();
  if (ret != RT_OK) return ret;
  m_cHandOff.SetLink(pcOutLink);
  for (u32 i = 0; i < AUD_MAX_PORT; ++i) {
    if (m_aPostResampleLoop[i].LoopBuf_size() != 0) continue;
    u8* storage = new (std::nothrow) u8[AUD_LOOP_BUF_LEN];
    if (storage == nullptr || !m_aPostResampleLoop[i].LoopBuf_init(storage, AUD_LOOP_BUF_LEN)) {
      delete[] storage;
      LOG_ERROR("[Rec]new u8[] failed.pDataRecv=NULL\n");
      return RT_ERR_GENERIC;
    }
  }
  Reset();

  char achProcess[] = "AudioProcess";
  char achMix[] = "AudioMix";
  char* names[2] = {achProcess, achMix};
  if (CreateTask(2, nullptr, names, nullptr) != TASK_OK) {
    LOG_ERROR("[Rec]CreateTask(AudioProcess + AudioMix) failed.create thread failed\n");
    DestroyTask();
    return RT_ERR_GENERIC;
  }
  m_bInit = TRUE;
  return RT_OK;
}

u16 CRecAudDecWrapper::SetAudioMode(u8 byMode) {
  if (!m_cMixer.HasEncoder()) return RT_ERR_GENERIC;
  TPcmHead head{};
  if (!GetPcmHeadFromMode(byMode, &head) || head.nTimeLen == 0) {
    m_tEncFormat = TPcmHead{};
    LOG_ERROR("[Rec]audio mode is error. mode=%d\n", byMode);
    return RT_ERR_GENERIC;
  }
  // A step's plan and a mixing frame must fit the fixed arrays and buffers.
  const u32 samples = head.dwSamplesPerFrame * head.dwChannels;
  if (AUD_STEP_MS / head.nTimeLen >= AUD_MAX_PLAN_FRM || samples > AUDMIX_MAX_SAMPLES ||
      samples * 2 > AUD_PCM_BUF_LEN) {
    LOG_ERROR("[Rec]audio mode %d cannot be mixed: frame %u ms, %u samples.\n", byMode, head.nTimeLen, samples);
    return RT_ERR_GENERIC;
  }
  // RT_OK (already in this mode) is fine too: the pipeline is reused across transfers.
  const u16 ret = m_cMixer.SetEncoderMode(byMode);
  if (ret != RT_AENC_MODE_SET && ret != RT_OK) return RT_ERR_GENERIC;
  m_tEncFormat = head;
  m_byOutMode = byMode;
  m_cTimeline.SetFormat(head);
  m_cMixer.SetFormat(head);
  m_cPlan.Reset(head.nTimeLen, head.dwSamplesPerFrame);
  return RT_OK;
}

u16 CRecAudDecWrapper::StartAudioDec(BOOL32 bStart) {
  LOG_INFO("[Rec][Status]Start CRecVidDecWrapper, bStart = %d\n", bStart);
  m_bStarted = bStart ? TRUE : FALSE;
  if (bStart) m_bIntakeStalled = FALSE;
  return RT_OK;
}

u16 CRecAudDecWrapper::SetNewWavCB(PFNewFileCB pfCB, u32 dwUserData) { return m_cWav.SetNewWavCB(pfCB, dwUserData); }

u16 CRecAudDecWrapper::SaveAudToWav(BOOL32 bSave, const wchar_t* pwcFileName, CRecordFile* pcWavFile) {
  if (!m_bInit) return RT_ERR_GENERIC;
  return m_cWav.Save(bSave, pwcFileName, pcWavFile, m_tEncFormat.dwSampleRate);
}

u16 CRecAudDecWrapper::SetNextMode(TRecordAudMode* ptMode, BOOL32 bSkip, BOOL32 bFinish) {
  if (ptMode == nullptr) {
    LOG_ERROR("[Rec]Set error Mode, tRecMode = NULL.\n");
    return RT_ERR_GENERIC;
  }
  return m_cTimeline.SetEntry(MixableEntry(*ptMode), bSkip, bFinish);
}

u16 CRecAudDecWrapper::SetAudData(TMCFRAMEHDR* ptAudFrameHDR) {
  CIntakeCall inCall(m_nIntakeCalls);
  if (m_bStopReq || m_bIntakeStalled) return RT_ERR_GENERIC;
  if (ptAudFrameHDR == nullptr) {
    LOG_ERROR("[quit]>>> ptAudFrameHDR is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (ptAudFrameHDR->pData == nullptr) {
    LOG_ERROR("[quit]>>> ptAudFrameHDR->pData is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  const u32 port = ptAudFrameHDR->dwDecPort;
  if (port >= AUD_MAX_PORT) {
    LOG_ERROR("[Rec]Audio decoder index is out of range.\n");
    return RT_ERR_GENERIC;
  }
  if (!m_bInit) {
    LOG_ERROR("[Rec]Audio wrapper is not initialised.\n");
    return RT_ERR_GENERIC;
  }

  // Mode and duration first: the step bounds need the duration.
  u8 byMode = static_cast<u8>(ptAudFrameHDR->dwHeight & 0xFF);
  GetAudioModeFromPayload(static_cast<u8>(ptAudFrameHDR->dwPayloadType), &byMode);
  ptAudFrameHDR->dwHeight = (ptAudFrameHDR->dwHeight & ~0xFFu) | byMode;
  if (ptAudFrameHDR->dwPosition == 0) {
    TPcmHead head{};
    if (!GetPcmHeadFromMode(byMode, &head)) {
      LOG_ERROR("audio mode is error. mode=%d\n", byMode);
      return RT_ERR_GENERIC;
    }
    ptAudFrameHDR->dwPosition = head.nTimeLen;
  }
  const u32 ts = ptAudFrameHDR->dwTimeStamp;
  const u32 dur = ptAudFrameHDR->dwPosition;
  m_cTimeline.OnFrame(port, ts, dur);
  const u16 ret = m_cIntake.EnsureDecoder(port);
  if (ret != RT_OK) return ret;

  // Back-pressure: the intake must not run ahead of the planner and the mixer.
  CPipelineWait cWait(m_pcProgress.load());
  while ((m_cTimeline.WaitingRecords() > AUD_MAX_WAIT_RECORDS || m_cPlan.ReleasedFrames() > AUD_MAX_WAIT_MIX_FRAMES) &&
         !ShouldStopWaiting()) {
    if (cWait.Stalled("Audio intake")) {
      m_bIntakeStalled = TRUE;
      break;
    }
    plat::SleepMs(kPollMs);
  }
  if (m_bStopReq || m_bIntakeStalled) return RT_ERR_GENERIC;

  TInAudStream in{};
  in.dwPayloadType = ptAudFrameHDR->dwPayloadType;
  in.dwAudioMode = byMode;
  in.pbyData = ptAudFrameHDR->pData;
  in.dwDataLen = ptAudFrameHDR->dwDataLen;
  in.dwTimeStamp = ts;
  in.dwSSRC = ptAudFrameHDR->dwReserved1;
  in.dwFrameID = ptAudFrameHDR->dwFrameID;
  in.dwFrameMs = dur;
  // Gaps are filled only between frames of the same step.
  const BOOL32 bFillGap = m_cTimeline.PortHasFrameInStep(port);
  CAudWavCopy* pcWav = ptAudFrameHDR->dwReserved3 != 0 ? &m_cWav : nullptr;
  u32 durMs = 0;
  // Decoded aside first: where it goes on the timeline is known only after.
  const u16 dec = m_cIntake.Decode(port, &in, bFillGap, m_byOutMode, m_tEncFormat, pcWav, &durMs);
  if (dec != RT_OK) return dec;
  m_cTimeline.PlaceFrame(port, ts, durMs, m_cIntake.ResamplerPendingSamples(port), m_cIntake.Stage(),
                         m_cIntake.Scratch());
  return RT_OK;
}

BOOL32 CRecAudDecWrapper::ShouldStopWaiting() const {
  // The mixing thread cannot drain while it is not started or not running:
  // waiting then would never end.
  return m_bStopReq || m_bIntakeStalled || !m_bStarted || m_pTaskRunning == nullptr ||
         !m_pTaskRunning[kTaskProcess] || !m_pTaskRunning[kTaskMix];
}

BOOL32 CRecAudDecWrapper::ShouldStopHandOff() const {
  return m_bStopReq || m_pTaskRunning == nullptr || !m_pTaskRunning[kTaskMix];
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
  while (m_pTaskRunning[nTaskId]) {
    if (m_cTimeline.WaitingRecords() == 0) {
      // Only this thread plans, so nothing is in flight here: the end of
      // input with nothing waiting means the plan is complete.
      if (m_cTimeline.IsEndOfInput() && !m_bPlanFinished && m_cTimeline.AllRecordsTaken()) m_bPlanFinished = TRUE;
      plat::SleepMs(kPollMs);
      continue;
    }
    u32 port = 0;
    TAudSetDataCnt rec{};
    if (m_cTimeline.TakeClosedRecord(&port, &rec)) {
      m_cPlan.PlanRecord(port, rec);
      if (CPipelineProgress* pcProgress = m_pcProgress.load()) pcProgress->Moved();
    }
  }
}

void CRecAudDecWrapper::MixLoop(u32 nTaskId) {
  while (m_pTaskRunning[nTaskId]) {
    if (!m_bStarted || !m_bInit) {
      plat::SleepMs(kPollMs);
      continue;
    }
    if (m_cTimeline.IsEndOfInput() && m_bPlanFinished && m_cPlan.ReleasedFrames() == 0) {
      EndTransfer();
      continue;
    }
    CPipelineProgress* pcProgress = m_pcProgress.load();
    if (pcProgress != nullptr && pcProgress->Held(CPipelineProgress::kStageAudio)) {
      plat::SleepMs(kPollMs);  // a test holds the mixer: it takes nothing
      continue;
    }
    u32 tries = 0;
    while (m_cPlan.ReleasedFrames() == 0 && tries < kMixWaitTries && m_pTaskRunning[nTaskId]) {
      plat::SleepMs(1);
      ++tries;
    }
    if (m_cPlan.ReleasedFrames() == 0) continue;
    m_cMixer.MixNext(&m_cPlan);
    if (pcProgress != nullptr) pcProgress->Moved();
  }
}

void CRecAudDecWrapper::EndTransfer() {
  // The encoder holds back its last frames: the track ends with the mix
  // instead of short of it.
  m_cMixer.DrainEncoder();
  TAudEncStatis st = m_cMixer.Statis();
  st.dwAudStartTime = m_cTimeline.StartMs();
  st.dwAudEndTime = m_cTimeline.EndMs();
  st.dwAudWrittenCnt = m_cHandOff.HandedFrames();
  LogAudEncStatis(st, m_cTimeline.LastDataMs(), m_tEncFormat.nTimeLen);
  m_tLastStatis = st;
  m_wWavResult = m_cWav.Close();
  Reset();
  if (!m_cHandOff.EndOfStream()) LOG_ERROR("[Rec]The end of the audio could not be handed on.\n");
}

void CRecAudDecWrapper::Reset() {
  m_bStarted = FALSE;
  m_bPlanFinished = FALSE;
  m_byOutMode = AUDIO_MODE_AACLC_32K_MO;
  GetPcmHeadFromMode(m_byOutMode, &m_tEncFormat);
  m_cTimeline.Reset(m_tEncFormat);
  m_cPlan.Reset(m_tEncFormat.nTimeLen, m_tEncFormat.dwSamplesPerFrame);
  m_cMixer.SetFormat(m_tEncFormat);
  m_cMixer.Reset();
  for (auto& loop : m_aPostResampleLoop) loop.LoopBuf_reset();
  m_cHandOff.Reset();
  // The first 50 frames of every source are muted in every transfer alike,
  // also when the pipeline is reused for a recording of the same sources.
  m_cIntake.Reset();
}

void CRecAudDecWrapper::Destroy() {
  if (!m_bInit && GetTaskNum() == 0 && !m_cMixer.IsCreated()) return;
  LOG_INFO("[Rec][Status]******CRecAudDecWrapper::Destroy******\n");
  m_bStopReq = TRUE;  // ends the back-pressure wait and the wait for the video side
  // A frame still being taken in on another thread leaves within one poll.
  for (u32 i = 0; i < 1000 && m_nIntakeCalls > 0; ++i) plat::SleepMs(1);
  DestroyTask();
  plat::SleepMs(10);
  m_bInit = FALSE;
  m_cMixer.Release();
  m_cIntake.Release();
}
