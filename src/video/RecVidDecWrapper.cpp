#include "video/RecVidDecWrapper.h"

#include <algorithm>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/PipelineWait.h"
#include "base/Platform.h"
#include "base/StageResults.h"
#include "base/VerboseLog.h"
#include "recordtransfer/rt_results.h"

CRecVidDecWrapper::CRecVidDecWrapper() : m_cDecoders(&m_cPools, &m_bAbort) { m_cStepLock.SemCreate(); }

CRecVidDecWrapper::~CRecVidDecWrapper() { Destroy(); }

void CRecVidDecWrapper::Destroy() {
  // Ends every wait of the decoders before they are stopped and joined.
  m_bAbort = TRUE;
  m_cDecoders.Clear();
  m_cPools.Clear();
  for (auto& ptHeld : m_apCompInStream) ptHeld = nullptr;
}

u32 CRecVidDecWrapper::InitRecVidDecWrapper() {
  LOG_INFO("[Rec][Status]--- init CRecVidDecWrapper---\n");
  return RT_OK;
}

u32 CRecVidDecWrapper::StartVideoDec(BOOL32 bStart) {
  if (!bStart) {
    CAutoLockCom cLock(&m_cStepLock);
    m_cDecoders.IdleAll();
  }
  m_bStarted = bStart;
  LOG_INFO("[Rec][Status]--- Start CRecVidDecWrapper---\n");
  return RT_OK;
}

void CRecVidDecWrapper::SetDstFrameRate(u32 dwFrameRate) {
  if (dwFrameRate < 1 || dwFrameRate > 60) {
    LOG_ERROR("[Rec]Frame rate %u is out of range (1-60).\n", dwFrameRate);
    return;
  }
  CAutoLockCom cLock(&m_cStepLock);
  m_cClock.SetFrameRate(dwFrameRate);
  m_dwDstFrameRate = dwFrameRate;
}

void CRecVidDecWrapper::CloseStep() {
  TStepEntry tStep{};
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if (m_adwWinStepFlag[i] != 0) tStep.dwTakeMask |= 1u << i;
    const u32 n = m_adwWinStepFlag[i];
    tStep.abyTake[i] = static_cast<u8>(n);
    // The later of two; of three or more the nearest, not an end one; the
    // first when the picture before it was hidden.
    u32 dwShow = 0;
    if (n != 0 && !m_abWinTailHidden[i]) {
      dwShow = n <= 2 ? n - 1 : std::min(std::max<u32>(m_adwWinNearest[i], 1), n - 2);
    }
    if (n != 0) m_abWinTailHidden[i] = dwShow != n - 1;
    tStep.abyShow[i] = static_cast<u8>(dwShow);
    m_adwWinStepFlag[i] = 0;
    m_adwWinNearest[i] = 0;
  }
  tStep.dwOutMs = m_cClock.StartOutMs();
  ++m_dwCompStepCnt;
  if (m_bLayoutChangeForComp) {
    tStep.bLayoutChange = TRUE;
    m_dqLayouts.push_back(m_tCurrentMode);
    m_bLayoutChangeForComp = FALSE;
  }
  m_dqSteps.push_back(tStep);
  ++m_nReadySteps;
  m_cClock.Next();
  SignalStep();
  VERBOSE("[Rec]>>>>>>>>>>>>>>>>CompStepCnt = %d \n", m_dwCompStepCnt);
}

bool CRecVidDecWrapper::OpenStepHasPictures() const {
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if (m_adwWinStepFlag[i] != 0) return true;
  }
  return false;
}

u32 CRecVidDecWrapper::GetClosedStepCount() {
  CAutoLockCom cLock(&m_cStepLock);
  return m_dwCompStepCnt;
}

void CRecVidDecWrapper::SetLastFrameTime(u32 dwTime) {
  m_tCurrentMode.dwEndTime = dwTime;
  if (CVidPathStatis* pcStatis = m_pcStatis.load()) pcStatis->dwVidLastFrmTime = dwTime;
}

u32 CRecVidDecWrapper::InstallNextLayout() {
  const u32 r = m_cPools.Ensure(m_tNextMode.dwStreamNum);
  if (r != RT_OK) return r;
  m_tCurrentMode = m_tNextMode;
  SetLastFrameTime(m_tCurrentMode.dwEndTime);
  m_cClock.SetFrameRate(m_dwDstFrameRate);
  m_tNextMode = tagRecordVidMode{};
  m_bNextModePending = FALSE;
  VERBOSE("[Rec]--- InstallNextLayout --- \n");
  return RT_OK;
}

u32 CRecVidDecWrapper::SetNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bNewStep, BOOL32 bEnd,
                                   BOOL32 bReset) {
  if (bReset) {
    m_tNextMode = tagRecordVidMode{};
    if (pdwFrameRate != nullptr) m_dwDstFrameRate = *pdwFrameRate;
    return RT_OK;
  }
  if (ptMode == nullptr || pdwFrameRate == nullptr) {
    LOG_ERROR("[Rec]Input param is invalid. ptMode=0x%p, pdwFrameRate=0x%p\n", static_cast<void*>(ptMode),
              static_cast<void*>(pdwFrameRate));
    return RT_ERR_GENERIC;
  }
  if (m_bNextModePending) {
    VERBOSE("[Rec]NextMode is busy now.\n");
    return RT_AGAIN;
  }
  {
    CAutoLockCom cLock(&m_cStepLock);
    if (bEnd) {
      m_cDecoders.IdleAll();
      if (m_bFirstModeEntered) {
        // The pictures go on to the recording's end (ptMode->dwStartTime,
        // its last frame of either kind), the last step included.
        const u64 qwSteps = m_cClock.SlotOf(ptMode->dwStartTime);
        while (m_cClock.Step() < qwSteps) CloseStep();
        if (OpenStepHasPictures()) CloseStep();
      }
      m_bEndOfData = TRUE;
      SignalStep();
      if (CVidPathStatis* pcStatis = m_pcStatis.load()) pcStatis->dwVidEndTime = ptMode->dwEndTime;
      return RT_OK;
    }
    if (ptMode->dwStreamNum > VID_MAX_WINDOWS) {
      LOG_ERROR("[Rec]Set error Mode, dwStreamNum = %u is more than %u windows\n", ptMode->dwStreamNum,
                VID_MAX_WINDOWS);
      return RT_ERR_GENERIC;
    }
    if (ptMode->dwStartTime < m_tCurrentMode.dwEndTime) {
      LOG_ERROR("[Rec]Set error Mode, tRecMode.dwStartTime < m_tCurrentMode.dwEndTime\n");
      return RT_ERR_GENERIC;
    }
    // Where the run before a pause or jump ended: its layout's start or last frame.
    const u32 dwRunEnd = std::max(m_tCurrentMode.dwStartTime, m_tCurrentMode.dwEndTime);
    m_tNextMode = *ptMode;
    m_bNextModePending = TRUE;

    const u32 rDec = m_cDecoders.EnsureDecoders(ptMode->dwStreamNum);
    if (rDec != RT_OK) {
      m_bNextModePending = FALSE;
      return rDec;
    }

    LOG_INFO("[Rec][Status]--- Enter Next Mode. m_tNextMode.dwStartTime = %lu---\n",
             static_cast<unsigned long>(m_tNextMode.dwStartTime));
    m_cDecoders.IdleAll();
    const u32 r = InstallNextLayout();
    if (r != RT_OK) {
      m_bNextModePending = FALSE;
      return r;
    }
    const u32 dwStart = ptMode->dwStartTime;
    if (!m_bFirstModeEntered) {
      m_cClock.Begin(dwStart);
      m_nReadySteps = 0;
      for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) m_adwWinStepFlag[i] = 0;
      m_bFirstModeEntered = TRUE;
      if (CVidPathStatis* pcStatis = m_pcStatis.load()) pcStatis->dwVidStartTime = dwStart;
    } else if (bNewStep) {
      // The recording skipped from the end of the run to dwStart: the output
      // leaves out exactly that span, as the audio does.
      m_cClock.NewRun(std::min(dwRunEnd, dwStart), dwStart);
    } else {
      // A new layout starts with a new step, the one holding its start.
      const u32 dwStartOut = m_cClock.OutMs(dwStart);
      do {
        CloseStep();
      } while (m_cClock.EndOutMs() < dwStartOut);
    }
    m_bLayoutChangeForComp = TRUE;
    for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) m_adwFirstFrameFlag[i] = 1;
  }
  if (*pdwFrameRate >= 1 && *pdwFrameRate <= 60) {
    m_dwDstFrameRate = *pdwFrameRate;
    LOG_INFO("[Rec][Status]Set Mode : m_dwDstFrameRate = %d\n", m_dwDstFrameRate);
  }
  return RT_OK;
}

u32 CRecVidDecWrapper::SetDecInData(TMCFRAMEHDR* ptVidFrameHDR) {
  if (ptVidFrameHDR == nullptr) {
    LOG_ERROR("[quit]>>> ptVidFrameHDR is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (ptVidFrameHDR->pData == nullptr) {
    LOG_ERROR("[quit]>>> ptVidFrameHDR->pData is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  struct TCallCount {
    std::atomic<s32>& n;
    explicit TCallCount(std::atomic<s32>& r) : n(r) { ++n; }
    ~TCallCount() { --n; }
  } tCall(m_nDecInCalls);
  // An aborted path takes nothing until Reset (which may be deleting its decoders).
  if (m_bAbort) return RT_ERR_GENERIC;
  const u32 dwPort = ptVidFrameHDR->dwDecPort;
  const u32 dwWindow = ptVidFrameHDR->dwPosition;
  const u32 dwTime = ptVidFrameHDR->dwTimeStamp;
  if (dwPort >= VID_MAX_DECODERS || dwWindow >= VID_MAX_WINDOWS) {
    LOG_ERROR("[Rec]Video frame refused: port %u or window %u is not below %u.\n", dwPort, dwWindow,
              VID_MAX_WINDOWS);
    return RT_ERR_GENERIC;
  }
  if (ptVidFrameHDR->dwDataLen > VID_BUF_SIZE) {
    LOG_ERROR("[Rec]Video frame refused: %u bytes exceed the decoder input buffer of %u bytes. port = %u\n",
              ptVidFrameHDR->dwDataLen, VID_BUF_SIZE, dwPort);
    return RT_ERR_GENERIC;
  }
  if (m_bAbort) {
    LOG_ERROR("[Rec]Video frame refused: the video path stopped after a failure. port = %u\n", dwPort);
    return RT_ERR_GENERIC;
  }

  CVidDecoder* pcDec = nullptr;
  TVidDecInData tIn{};
  {
    CAutoLockCom cLock(&m_cStepLock);
    BOOL32 bRedirected = FALSE;
    const u32 r = (m_cDecoders.Working(dwPort) == nullptr)
                      ? m_cDecoders.StartStream(dwPort, dwWindow, &bRedirected)
                      : m_cDecoders.FollowStreamToWindow(dwPort, dwWindow, &bRedirected);
    if (r != RT_OK) {
      LOG_ERROR("[Rec]WriteData failed. ptVidFrameHDR->dwDecPort = %d\n", dwPort);
      return RT_ERR_GENERIC;
    }
    pcDec = m_cDecoders.Working(dwPort);
    tIn.dwWidth = ptVidFrameHDR->dwWidth;
    tIn.dwHeight = ptVidFrameHDR->dwHeight;
    tIn.dwPayloadType = ptVidFrameHDR->dwPayloadType;
    tIn.pStreamData = ptVidFrameHDR->pData;
    tIn.dwSize = ptVidFrameHDR->dwDataLen;
    tIn.dwTimeStamp = dwTime;
    tIn.dwKeyFrame = ptVidFrameHDR->bKeyFrame != 0 ? 1 : 0;
    tIn.dwSSRC = ptVidFrameHDR->dwReserved1;
    tIn.dwFrameID = ptVidFrameHDR->dwFrameID;
    tIn.dwPort = dwPort;
    if (m_adwFirstFrameFlag[dwPort] != 0) {
      tIn.dwModeStart = 1;
      m_adwFirstFrameFlag[dwPort] = 0;
      VERBOSE("[Rec]Video first frame timestamp - NextMode.dwStartTime = %d.\n",
              static_cast<int>(dwTime - m_tCurrentMode.dwStartTime));
    }
    // A decoder sent to another pool switches with this very frame, so its
    // pictures land where this frame's take flag points.
    if (bRedirected) tIn.dwModeStart = 1;
    SetLastFrameTime(dwTime);
    // A picture takes the output step whose time is nearest its own, so an
    // event's first picture shows within half a step of its time. Of two
    // pictures in a step the later shows; of more (receive-time jitter
    // crowding a 30 fps stream into one step, or a faster stream) the one
    // nearest the step's time, never the first or last; and a step whose
    // window hid its last picture shows its first (CloseStep). So two
    // consecutive pictures of a 30 fps stream (a short event) never both
    // hide. A late picture (its step already closed) fills the open step
    // only if the window has none there yet.
    bool bCompose = false;
    if (m_bFirstModeEntered) {
      const u64 qwSlot = m_cClock.SlotOf(dwTime);
      while (m_cClock.Step() < qwSlot) CloseStep();
      const u32 n = m_adwWinStepFlag[dwWindow];
      bCompose = n < kMaxTakesPerStep && (qwSlot == m_cClock.Step() || n == 0);
      if (bCompose) {
        const s64 llDist = static_cast<s64>(m_cClock.OutMs(dwTime)) - m_cClock.StartOutMs();
        const u32 dwDist = static_cast<u32>(llDist < 0 ? -llDist : llDist);
        if (n == 0 || dwDist < m_adwWinNearestDistMs[dwWindow]) {
          m_adwWinNearest[dwWindow] = n;
          m_adwWinNearestDistMs[dwWindow] = dwDist;
        }
        m_adwWinStepFlag[dwWindow] = n + 1;
      }
    }
    tIn.dwForComposition = bCompose ? 1 : 0;
    if (bCompose) tIn.dwCompSeq = m_adwWinSeq[dwWindow]++;
  }
  if (pcDec->SetDecInData(&tIn) != RT_OK && tIn.dwForComposition != 0) {
    // The compositor counts on a picture that will not come: stop the path
    // rather than let it wait for ever.
    LOG_ERROR("[Rec]Decoder of port %u refused a frame for composition; video path stops.\n", dwPort);
    Abort();
    return RT_ERR_GENERIC;
  }
  return RT_OK;
}

u32 CRecVidDecWrapper::TakeClosedStep(BOOL32* pbEnd, tagRecordVidMode* ptMode, TStepEntry* ptStep) {
  CAutoLockCom cLock(&m_cStepLock);
  const u32 dwPools = m_cPools.Count();
  if (dwPools == 0) {
    if (m_bEndOfData && m_nReadySteps == 0) {
      *pbEnd = TRUE;
      return RT_OK;
    }
    return RT_AGAIN;
  }
  if (m_bEndOfData && m_nReadySteps == 0) {
    *pbEnd = TRUE;
    return RT_OK;
  }
  if (m_nReadySteps == 0 || m_dqSteps.empty()) {
    VERBOSE("[Rec]Dec-out Data is not ready now.\n");
    return RT_AGAIN;
  }
  const TStepEntry tStep = m_dqSteps.front();
  m_dqSteps.pop_front();
  if (tStep.bLayoutChange && !m_dqLayouts.empty()) {
    m_tCompMode = m_dqLayouts.front();
    m_dqLayouts.pop_front();
    if (ptMode != nullptr) *ptMode = m_tCompMode;
  }
  *ptStep = tStep;
  --m_nReadySteps;
  return RT_OK;
}

u32 CRecVidDecWrapper::GetCompInData(TVidDecOutData** ppVidCompInData, tagRecordVidMode* ptMode, BOOL32* pbEnd,
                                     const std::atomic<BOOL32>* pbRunning, u32* pdwOutMs) {
  while (!m_bStarted) {
    if (!StillRunning(pbRunning) || m_bAbort) return RT_ERR_GENERIC;
    VERBOSE("[Rec]Waiting for StartDec.\n");
    WaitStepSignal();
  }
  if (ppVidCompInData == nullptr || pbEnd == nullptr) {
    LOG_ERROR("[Rec]ppVidCompInData = NULL\n");
    return RT_ERR_GENERIC;
  }
  *pbEnd = FALSE;
  TStepEntry tStep{};
  CPipelineWait cWait(m_pcProgress);
  for (;;) {
    if (m_bAbort) {
      LOG_ERROR("[Rec]GetCompInData stops: the video path was aborted.\n");
      return RT_ERR_GENERIC;
    }
    const bool bHeld = m_pcProgress != nullptr && m_pcProgress->Held(CPipelineProgress::kStageCompose);
    if (!bHeld && TakeClosedStep(pbEnd, ptMode, &tStep) == RT_OK) break;
    if (!StillRunning(pbRunning)) return RT_ERR_GENERIC;
    if (!bHeld && cWait.Stalled("Compositor waiting for a step")) {
      Abort();
      return RT_ERR_GENERIC;
    }
    VERBOSE("[Rec]Waiting for SetInData.\n");
    WaitStepSignal();
  }
  if (*pbEnd) return RT_OK;
  if (pdwOutMs != nullptr) *pdwOutMs = tStep.dwOutMs;

  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if ((tStep.dwTakeMask & (1u << i)) == 0) continue;
    CVidPictureQueue* pcPool = m_cPools.Get(i);
    if (pcPool == nullptr) {
      LOG_ERROR("[Rec]No such list, dwVidCompInDataIndex = %d\n", i);
      return RT_ERR_GENERIC;
    }
    // Several pictures of the step: the chosen one is shown, the others go back.
    for (u32 k = 0; k < std::max<u32>(tStep.abyTake[i], 1); ++k) {
      auto* ptRec = pcPool->TakeNext([this, pbRunning, &cWait] {
        return m_bAbort || !StillRunning(pbRunning) || cWait.Stalled("Compositor waiting for a picture");
      });
      if (ptRec == nullptr) {
        LOG_ERROR("[Rec]GetCompInData stops while waiting for window %u.\n", i);
        Abort();
        return RT_ERR_GENERIC;
      }
      if (ptRec->pbyYuvBuf == nullptr) {
        LOG_ERROR("[Rec]FETAL_ERROR!!! pData->pbyYuvBuf == NULL\n");
        pcPool->GiveBack(ptRec);
        continue;
      }
      if (k != tStep.abyShow[i] && tStep.abyTake[i] > 1) {
        pcPool->GiveBack(ptRec);
        continue;
      }
      TVidDecOutData* ptHeld = m_apCompInStream[i];
      if (ptRec->dwYuvSize == 0 && ptHeld != nullptr && ptHeld->dwYuvSize != 0) {
        // No picture from this frame (lost reference, decode failure): the
        // window stays on its last good picture until the stream recovers.
        pcPool->GiveBack(ptRec);
        if (CVidPathStatis* pcStatis = m_pcStatis.load()) ++pcStatis->dwUseLastFrmCnt;
        continue;
      }
      if (ptHeld != nullptr) pcPool->GiveBack(ptHeld);
      m_apCompInStream[i] = ptRec;
    }
  }
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) ppVidCompInData[i] = m_apCompInStream[i];
  return RT_OK;
}

u32 CRecVidDecWrapper::ReturnCompInData() {
  VERBOSE("[Rec]ReturnCompInData.\n");
  // A stalled encoder may end the video side while the compositor still
  // gives its pictures back: Reset then refills the pools under this lock.
  CAutoLockCom cLock(&m_cStepLock);
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if (m_apCompInStream[i] == nullptr) continue;
    CVidPictureQueue* pcPool = m_cPools.Get(i);
    if (pcPool != nullptr) pcPool->GiveBack(m_apCompInStream[i]);
    m_apCompInStream[i] = nullptr;
  }
  return RT_OK;
}

void CRecVidDecWrapper::Reset() {
  // A frame handed in before the abort may still be inside its decoder; the
  // abort ends its wait, and no new one gets in (before the step lock, which
  // that call may be waiting for).
  if (m_bAbort) {
    while (m_nDecInCalls.load() > 0) plat::SleepMs(1);
  }
  CAutoLockCom cLock(&m_cStepLock);
  m_bStarted = FALSE;
  m_bFirstModeEntered = FALSE;
  m_bNextModePending = FALSE;
  m_tCurrentMode = tagRecordVidMode{};
  m_tNextMode = tagRecordVidMode{};
  m_tCompMode = tagRecordVidMode{};
  m_cClock.Reset();
  m_nReadySteps = 0;
  m_dqSteps.clear();
  m_dqLayouts.clear();
  m_dwCompStepCnt = 0;
  m_bEndOfData = FALSE;
  m_bLayoutChangeForComp = FALSE;
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    m_adwWinStepFlag[i] = 0;
    m_adwWinNearest[i] = 0;
    m_abWinTailHidden[i] = false;
    m_adwFirstFrameFlag[i] = 0;
    m_adwWinSeq[i] = 0;
  }
  // Pictures left over by an aborted transfer must not reach the next one.
  if (m_bAbort) {
    // A decoder may still be writing a record it took, or hold frames of the
    // aborted transfer: it is stopped and joined (the abort flag ends its
    // waits) before the records are reclaimed; the next transfer creates
    // fresh decoders.
    m_cDecoders.Clear();
  }
  // Each transfer numbers its pictures from 0; the compositor gave back
  // what it held (or, aborted, the records are reclaimed here).
  for (auto& ptHeld : m_apCompInStream) ptHeld = nullptr;
  m_cPools.Refill();
  m_bAbort = FALSE;
}
