#include "video/RecVidDecWrapper.h"

#include <algorithm>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/Platform.h"
#include "base/VerboseLog.h"

u32 VidStepInterval(u32 dwFrameRate, u32 dwStepCount) {
  if (dwFrameRate == 0) dwFrameRate = VID_DEFAULT_FRAME_RATE;
  const u32 dwRest = 1000 % dwFrameRate;
  return 1000 / dwFrameRate + ((dwRest / ((dwStepCount % dwFrameRate) + 1)) != 0 ? 1 : 0);
}

CRecVidDecWrapper::CRecVidDecWrapper() {
  m_cStepLock.SemCreate();
  m_cPoolLock.SemCreate();
}

CRecVidDecWrapper::~CRecVidDecWrapper() { Destroy(); }

void CRecVidDecWrapper::Destroy() {
  // Ends every wait of the decoders before they are stopped and joined.
  m_bAbort = TRUE;
  m_dqSpareDecoders.clear();
  m_mapIdleDecoders.clear();
  m_mapWorkingDecoders.clear();
  m_vecDecoders.clear();
  {
    CAutoLockCom cLock(&m_cPoolLock);
    for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
      m_mapVidDecOutList[i] = nullptr;
      m_apPools[i].reset();
      m_apCompInStream[i] = nullptr;
    }
    m_dwPoolNum = 0;
  }
}

u32 CRecVidDecWrapper::InitRecVidDecWrapper() {
  LOG_INFO("[Rec][Status]--- init CRecVidDecWrapper---\n");
  return 0;
}

u32 CRecVidDecWrapper::StartVideoDec(BOOL32 bStart) {
  if (!bStart) {
    CAutoLockCom cLock(&m_cStepLock);
    IdleAllVidDecoder();
  }
  m_bStarted = bStart;
  LOG_INFO("[Rec][Status]--- Start CRecVidDecWrapper---\n");
  return 0;
}

void CRecVidDecWrapper::SetDstFrameRate(u32 dwFrameRate) {
  if (dwFrameRate < 1 || dwFrameRate > 60) {
    LOG_ERROR("[Rec]Frame rate %u is out of range (1-60).\n", dwFrameRate);
    return;
  }
  CAutoLockCom cLock(&m_cStepLock);
  m_dwFrameRate = dwFrameRate;
  m_dwDstFrameRate = dwFrameRate;
}

u32 CRecVidDecWrapper::NextInterval() { return VidStepInterval(m_dwFrameRate, m_dwIntervalCnt++); }

void CRecVidDecWrapper::SetNextStepDataInfo() { CloseStep(m_dwStepEnd); }

void CRecVidDecWrapper::SetNewStepDataInfo(u32 dwTime) { CloseStep(std::max(dwTime, m_dwStepEnd)); }

void CRecVidDecWrapper::CloseStep(u32 dwNextStart) {
  TStepEntry tStep{};
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if (m_adwWinStepFlag[i] != 0) tStep.dwTakeMask |= 1u << i;
    tStep.abyTake[i] = static_cast<u8>(m_adwWinStepFlag[i]);
    m_adwWinLatestTime[i] = dwNextStart;
    m_adwWinStepFlag[i] = 0;
  }
  ++m_dwCompStepCnt;
  if (m_bLayoutChangeForComp) {
    tStep.bLayoutChange = TRUE;
    m_dqLayouts.push_back(m_tCurrentMode);
    m_bLayoutChangeForComp = FALSE;
  }
  m_dqSteps.push_back(tStep);
  ++m_nReadySteps;
  m_dwStepStart = dwNextStart;
  m_dwStepEnd = m_dwStepStart + NextInterval();
  VERBOSE("[Rec]>>>>>>>>>>>>>>>>CompStepCnt = %d \n", m_dwCompStepCnt);
}

CDataListExt* CRecVidDecWrapper::WindowPool(u32 dwWindow) {
  if (dwWindow >= VID_MAX_WINDOWS) return nullptr;
  CAutoLockCom cLock(&m_cPoolLock);
  return m_mapVidDecOutList[dwWindow];
}

CVidDecoder* CRecVidDecWrapper::GetWorkingDecoder(u32 dwPort) {
  auto it = m_mapWorkingDecoders.find(dwPort);
  return it == m_mapWorkingDecoders.end() ? nullptr : it->second;
}

u32 CRecVidDecWrapper::GetCompStepCnt() {
  CAutoLockCom cLock(&m_cStepLock);
  return m_dwCompStepCnt;
}

u32 CRecVidDecWrapper::CreateDecoder(u32 dwIndex, BOOL32 bForPort, u32 dwPort, CVidDecoder** ppcDec) {
  *ppcDec = nullptr;
  std::unique_ptr<CVidDecoder> pcDec(new (std::nothrow) CVidDecoder);
  if (!pcDec) {
    LOG_ERROR("[quit]>>> pcVidDecTemp is NULL.\n");
    return 10001;
  }
  pcDec->SetAbortFlag(&m_bAbort);
  if (pcDec->InitialVidDecoder(dwIndex) != 0) {
    if (bForPort) {
      LOG_ERROR("[Rec]AddOneStream failed. InitialVidDecoder failed. dwVidDecIndex = %d, m_dwVidDecoderNum = %d\n",
                dwPort, m_dwVidDecoderNum);
    } else {
      LOG_ERROR("[Rec]AddOneStream failed. InitialVidDecoder failed. m_dwVidDecoderNum = %d\n", m_dwVidDecoderNum);
    }
    return 65535;
  }
  ++m_dwVidDecoderNum;
  if (bForPort) {
    LOG_INFO("[Rec][Status]InitialVidDecoder succeed. dwVidDecIndex = %d, m_dwVidDecoderNum = %d\n", dwPort,
             m_dwVidDecoderNum);
  } else {
    LOG_INFO("[Rec][Status]InitialVidDecoder succeed. m_dwVidDecoderNum = %d\n", m_dwVidDecoderNum);
  }
  *ppcDec = pcDec.get();
  m_vecDecoders.push_back(std::move(pcDec));
  return 0;
}

u32 CRecVidDecWrapper::AddOneStream(u32 dwPort, u32 dwWindow, u32 dwTime, BOOL32* pbRedirected) {
  if (m_mapWorkingDecoders.count(dwPort) != 0) {
    LOG_ERROR("[Rec]AddOneStream failed. Decoder is working now. dwVidDecIndex = %d\n", dwPort);
    return 65535;
  }
  CDataListExt* pcPool = WindowPool(dwWindow);
  if (pcPool == nullptr) {
    LOG_ERROR("[Rec]AddOneStream failed. Current m_mapVidDecOutList does not have dwVidDecOutDataIndex = %d\n",
              dwWindow);
    return 65535;
  }
  CVidDecoder* pcDec = nullptr;
  auto itIdle = m_mapIdleDecoders.find(dwPort);
  if (itIdle != m_mapIdleDecoders.end()) {
    pcDec = itIdle->second;
    m_mapIdleDecoders.erase(itIdle);
  } else if (!m_dqSpareDecoders.empty()) {
    pcDec = m_dqSpareDecoders.front();
    m_dqSpareDecoders.pop_front();
  } else {
    if (m_dwVidDecoderNum >= VID_MAX_DECODERS) {
      LOG_ERROR("[Rec]AddOneStream failed. DecoderNum reaches the max. dwVidDecIndex = %d, m_dwVidDecoderNum = %d\n",
                dwPort, m_dwVidDecoderNum);
      return 65535;
    }
    const u32 r = CreateDecoder(m_dwVidDecoderNum, TRUE, dwPort, &pcDec);
    if (r != 0) return r;
  }
  if (pcDec->SetNextMode(pcPool, dwPort, emDecStatus_Decoding, TRUE) != 0) {
    LOG_ERROR("[Rec]AddOneStream failed. SetVidDataList() failed. dwVidDecIndex = %d\n", dwPort);
    m_vecDecoders.erase(std::remove_if(m_vecDecoders.begin(), m_vecDecoders.end(),
                                       [pcDec](const std::unique_ptr<CVidDecoder>& p) { return p.get() == pcDec; }),
                        m_vecDecoders.end());
    return 65535;
  }
  m_mapWorkingDecoders[dwPort] = pcDec;
  m_mapStreamWindow[dwPort] = dwWindow;
  *pbRedirected = TRUE;
  return 0;
}

u32 CRecVidDecWrapper::CheckStreamDataList(u32 dwPort, u32 dwWindow, u32 dwTime, BOOL32* pbRedirected) {
  auto itDec = m_mapWorkingDecoders.find(dwPort);
  auto itWin = m_mapStreamWindow.find(dwPort);
  if (itDec == m_mapWorkingDecoders.end() || itWin == m_mapStreamWindow.end()) {
    LOG_ERROR("[Rec]The decoder is not working now. dwVidDecIndex = %d\n", dwPort);
    return 65535;
  }
  if (itWin->second != dwWindow) {
    CDataListExt* pcPool = WindowPool(dwWindow);
    if (pcPool == nullptr) {
      LOG_ERROR("[Rec]CheckStreamDataList failed. Current m_mapVidDecOutList does not have dwVidDecOutDataIndex = %d\n",
                dwWindow);
      return 65535;
    }
    if (itDec->second->SetNextMode(pcPool, dwPort, emDecStatus_Decoding, TRUE) != 0) {
      LOG_ERROR("[Rec]CheckStreamDataList failed. SetVidDataList() failed. dwVidDecIndex = %d\n", dwPort);
      return 65535;
    }
    itWin->second = dwWindow;
    *pbRedirected = TRUE;
  }
  return 0;
}

u32 CRecVidDecWrapper::IdleAllVidDecoder() {
  u32 dwRet = 0;
  for (auto& kv : m_mapWorkingDecoders) {
    kv.second->SetNextMode(nullptr, 0, emDecStatus_Idle, FALSE);
    if (m_mapIdleDecoders.count(kv.first) != 0) {
      LOG_ERROR("IdleVidDecoder failed.\n");
      m_dqSpareDecoders.push_back(kv.second);  // kept, not lost
      dwRet = 65535;
      continue;
    }
    m_mapIdleDecoders[kv.first] = kv.second;
  }
  m_mapWorkingDecoders.clear();
  return dwRet;
}

u32 CRecVidDecWrapper::EnterNextDecOutData() {
  {
    CAutoLockCom cLock(&m_cPoolLock);
    for (u32 i = 0; i < m_tNextMode.dwStreamNum && i < VID_MAX_WINDOWS; ++i) {
      if (m_apPools[i]) continue;
      std::unique_ptr<TWindowPool> pPool(new (std::nothrow) TWindowPool);
      if (!pPool) {
        LOG_ERROR("[quit]>>> pDataTemp is NULL.\n");
        return 10001;
      }
      for (u32 n = 0; n < VID_POOL_RECORDS; ++n) {
        pPool->atRec[n] = TVidDecOutData{};
        pPool->apBuf[n].reset(new (std::nothrow) u8[VID_BUF_SIZE]);
        if (!pPool->apBuf[n]) {
          LOG_ERROR("Memory allocation failed with operator \"new\". pointer ptVidDecOut[dwNum].pbyYuvBuf = NULL.\n");
          return 10001;
        }
        pPool->atRec[n].pbyYuvBuf = pPool->apBuf[n].get();
        pPool->cList.AddFreeNode(&pPool->atRec[n]);
      }
      m_mapVidDecOutList[i] = &pPool->cList;
      m_apPools[i] = std::move(pPool);
      ++m_dwPoolNum;
    }
  }
  m_tCurrentMode = m_tNextMode;
  m_dwFrameRate = m_dwDstFrameRate;
  m_tNextMode = tagRecordVidMode{};
  m_bNextModePending = FALSE;
  VERBOSE("[Rec]--- EnterNextDecOutData --- \n");
  return 0;
}

u32 CRecVidDecWrapper::SetNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bNewStep, BOOL32 bEnd,
                                   BOOL32 bReset) {
  if (bReset) {
    m_tNextMode = tagRecordVidMode{};
    if (pdwFrameRate != nullptr) m_dwDstFrameRate = *pdwFrameRate;
    return 0;
  }
  if (ptMode == nullptr || pdwFrameRate == nullptr) {
    LOG_ERROR("[Rec]Input param is invalid. ptMode=0x%p, pdwFrameRate=0x%p\n", static_cast<void*>(ptMode),
              static_cast<void*>(pdwFrameRate));
    return 65535;
  }
  if (m_bNextModePending) {
    VERBOSE("[Rec]NextMode is busy now.\n");
    return 1;
  }
  {
    CAutoLockCom cLock(&m_cStepLock);
    if (bEnd) {
      IdleAllVidDecoder();
      if (m_bFirstModeEntered) {
        for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
          if (m_adwWinStepFlag[i] != 0) {
            SetNextStepDataInfo();
            break;
          }
        }
      }
      m_bEndOfData = TRUE;
      m_dwVidEndTime = ptMode->dwEndTime;
      return 0;
    }
    if (ptMode->dwStreamNum > VID_MAX_WINDOWS) {
      LOG_ERROR("[Rec]Set error Mode, dwStreamNum = %u is more than %u windows\n", ptMode->dwStreamNum,
                VID_MAX_WINDOWS);
      return 65535;
    }
    if (ptMode->dwStartTime < m_tCurrentMode.dwEndTime) {
      LOG_ERROR("[Rec]Set error Mode, tRecMode.dwStartTime < m_tCurrentMode.dwEndTime\n");
      return 65535;
    }
    // Where the run before a pause or jump ended: its layout's start or last frame.
    const u32 dwRunEnd = std::max(m_tCurrentMode.dwStartTime, m_tCurrentMode.dwEndTime);
    m_tNextMode = *ptMode;
    m_bNextModePending = TRUE;

    u32 dwHave = static_cast<u32>(m_mapWorkingDecoders.size() + m_mapIdleDecoders.size() + m_dqSpareDecoders.size());
    while (dwHave < ptMode->dwStreamNum) {
      if (m_dwVidDecoderNum >= VID_MAX_DECODERS) {
        LOG_ERROR("[Rec]AddOneStream failed. DecoderNum reaches the max. m_dwVidDecoderNum = %d\n", m_dwVidDecoderNum);
        m_bNextModePending = FALSE;
        return 65535;
      }
      CVidDecoder* pcDec = nullptr;
      const u32 r = CreateDecoder(255, FALSE, 0, &pcDec);
      if (r != 0) {
        m_bNextModePending = FALSE;
        return r;
      }
      m_dqSpareDecoders.push_back(pcDec);
      ++dwHave;
    }

    LOG_INFO("[Rec][Status]--- Enter Next Mode. m_tNextMode.dwStartTime = %lu---\n",
             static_cast<unsigned long>(m_tNextMode.dwStartTime));
    IdleAllVidDecoder();
    const u32 r = EnterNextDecOutData();
    if (r != 0) {
      m_bNextModePending = FALSE;
      return r;
    }
    const u32 dwStart = ptMode->dwStartTime;
    if (!m_bFirstModeEntered) {
      m_dwStepStart = dwStart;
      m_dwStepEnd = dwStart + NextInterval();
      m_nReadySteps = 0;
      for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
        m_adwWinLatestTime[i] = dwStart;
        m_adwWinStepFlag[i] = 0;
      }
      m_bFirstModeEntered = TRUE;
      m_dwVidStartTime = dwStart;
    } else if (bNewStep) {
      bool bEmpty = true;
      for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) bEmpty = bEmpty && m_adwWinStepFlag[i] == 0;
      if (bEmpty && dwStart >= dwRunEnd) {
        // A step without a picture is moved by the skipped span, not shown:
        // the output leaves out exactly that span, as the audio does.
        const u32 dwShift = dwStart - dwRunEnd;
        m_dwStepStart += dwShift;
        m_dwStepEnd += dwShift;
        for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) m_adwWinLatestTime[i] = m_dwStepStart;
      } else {
        SetNewStepDataInfo(dwStart);
      }
    } else {
      do {
        SetNextStepDataInfo();
      } while (m_dwStepEnd < dwStart);
    }
    m_bLayoutChangeForComp = TRUE;
    for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) m_adwFirstFrameFlag[i] = 1;
  }
  if (*pdwFrameRate >= 1 && *pdwFrameRate <= 60) {
    m_dwDstFrameRate = *pdwFrameRate;
    LOG_INFO("[Rec][Status]Set Mode : m_dwDstFrameRate = %d\n", m_dwDstFrameRate);
  }
  return 0;
}

u32 CRecVidDecWrapper::SetDecInData(TMCFRAMEHDR* ptVidFrameHDR) {
  if (ptVidFrameHDR == nullptr) {
    LOG_ERROR("[quit]>>> ptVidFrameHDR is NULL.\n");
    return 10001;
  }
  if (ptVidFrameHDR->pData == nullptr) {
    LOG_ERROR("[quit]>>> ptVidFrameHDR->pData is NULL.\n");
    return 10001;
  }
  const u32 dwPort = ptVidFrameHDR->dwDecPort;
  const u32 dwWindow = ptVidFrameHDR->dwPosition;
  const u32 dwTime = ptVidFrameHDR->dwTimeStamp;
  if (dwPort >= VID_MAX_DECODERS || dwWindow >= VID_MAX_WINDOWS) {
    LOG_ERROR("[Rec]Video frame refused: port %u or window %u is not below %u.\n", dwPort, dwWindow,
              VID_MAX_WINDOWS);
    return 65535;
  }
  if (ptVidFrameHDR->dwDataLen > VID_BUF_SIZE) {
    LOG_ERROR("[Rec]Video frame refused: %u bytes exceed the decoder input buffer of %u bytes. port = %u\n",
              ptVidFrameHDR->dwDataLen, VID_BUF_SIZE, dwPort);
    return 65535;
  }
  if (m_bAbort) {
    LOG_ERROR("[Rec]Video frame refused: the video path stopped after a failure. port = %u\n", dwPort);
    return 65535;
  }

  CVidDecoder* pcDec = nullptr;
  TVidDecInData tIn{};
  {
    CAutoLockCom cLock(&m_cStepLock);
    BOOL32 bRedirected = FALSE;
    const u32 r = (m_mapWorkingDecoders.count(dwPort) == 0) ? AddOneStream(dwPort, dwWindow, dwTime, &bRedirected)
                                                             : CheckStreamDataList(dwPort, dwWindow, dwTime, &bRedirected);
    if (r != 0) {
      LOG_ERROR("[Rec]WriteData failed. ptVidFrameHDR->dwDecPort = %d\n", dwPort);
      return 65535;
    }
    pcDec = m_mapWorkingDecoders[dwPort];
    tIn.dwWidth = ptVidFrameHDR->dwWidth;
    tIn.dwHeight = ptVidFrameHDR->dwHeight;
    tIn.dwPayloadType = ptVidFrameHDR->dwPayloadType;
    tIn.pStreamData = ptVidFrameHDR->pData;
    tIn.dwSize = ptVidFrameHDR->dwDataLen;
    tIn.dwTimeStamp = dwTime;
    tIn.dwKeyFrame = ptVidFrameHDR->bKeyFrame != 0 ? 1 : 0;
    tIn.dwSSRC = ptVidFrameHDR->dwReserved1;
    tIn.dwFrameID = ptVidFrameHDR->dwFrameID;
    if (m_adwFirstFrameFlag[dwPort] != 0) {
      tIn.dwModeStart = 1;
      m_adwFirstFrameFlag[dwPort] = 0;
      VERBOSE("[Rec]Video first frame timestamp - NextMode.dwStartTime = %d.\n",
              static_cast<int>(dwTime - m_tCurrentMode.dwStartTime));
    }
    // A decoder sent to another pool switches with this very frame, so its
    // pictures land where this frame's take flag points.
    if (bRedirected) tIn.dwModeStart = 1;
    m_tCurrentMode.dwEndTime = dwTime;
    // A picture takes the output slot nearest its time: the step whose start
    // is within half a step of it, never a whole step early.
    const u32 dwSlotTime = dwTime + (m_dwStepEnd - m_dwStepStart) / 2;
    if (m_bFirstModeEntered) {
      while (dwSlotTime >= m_dwStepEnd) SetNextStepDataInfo();
    }
    // Every picture of the step goes to the compositor, which shows the last:
    // the picture nearest the step's start, never half a step away.
    if (!m_bFirstModeEntered || dwSlotTime < m_dwStepStart || m_adwWinStepFlag[dwWindow] >= kMaxTakesPerStep) {
      tIn.dwForComposition = 0;
    } else {
      ++m_adwWinStepFlag[dwWindow];
      tIn.dwForComposition = 1;
    }
    m_adwWinLatestTime[dwWindow] = std::max(m_adwWinLatestTime[dwWindow], dwTime);
  }
  if (pcDec->SetDecInData(&tIn) != 0 && tIn.dwForComposition != 0) {
    // The compositor counts on a picture that will not come: stop the path
    // rather than let it wait for ever.
    LOG_ERROR("[Rec]Decoder of port %u refused a frame for composition; video path stops.\n", dwPort);
    Abort();
    return 65535;
  }
  return 0;
}

u32 CRecVidDecWrapper::GetCompInParam(BOOL32* pbEnd, tagRecordVidMode* ptMode, TStepEntry* ptStep) {
  CAutoLockCom cLock(&m_cStepLock);
  u32 dwPools = 0;
  {
    CAutoLockCom cPoolLock(&m_cPoolLock);
    dwPools = m_dwPoolNum;
  }
  if (dwPools == 0) {
    if (m_bEndOfData && m_nReadySteps == 0) {
      *pbEnd = TRUE;
      return 0;
    }
    return 1;
  }
  if (m_bEndOfData && m_nReadySteps == 0) {
    *pbEnd = TRUE;
    return 0;
  }
  if (m_nReadySteps == 0 || m_dqSteps.empty()) {
    VERBOSE("[Rec]Dec-out Data is not ready now.\n");
    return 1;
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
  return 0;
}

u32 CRecVidDecWrapper::GetCompInData(TVidDecOutData** ppVidCompInData, tagRecordVidMode* ptMode, BOOL32* pbEnd,
                                     const std::atomic<BOOL32>* pbRunning) {
  while (!m_bStarted) {
    if (!StillRunning(pbRunning) || m_bAbort) return 65535;
    VERBOSE("[Rec]Waiting for StartDec.\n");
    plat::SleepMs(1);
  }
  if (ppVidCompInData == nullptr || pbEnd == nullptr) {
    LOG_ERROR("[Rec]ppVidCompInData = NULL\n");
    return 65535;
  }
  *pbEnd = FALSE;
  TStepEntry tStep{};
  for (;;) {
    if (m_bAbort) {
      LOG_ERROR("[Rec]GetCompInData stops: the video path was aborted.\n");
      return 65535;
    }
    if (GetCompInParam(pbEnd, ptMode, &tStep) == 0) break;
    if (!StillRunning(pbRunning)) return 65535;
    VERBOSE("[Rec]Waiting for SetInData.\n");
    plat::SleepMs(1);
  }
  if (*pbEnd) return 0;

  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if ((tStep.dwTakeMask & (1u << i)) == 0) continue;
    CDataListExt* pcPool = WindowPool(i);
    if (pcPool == nullptr) {
      LOG_ERROR("[Rec]No such list, dwVidCompInDataIndex = %d\n", i);
      return 65535;
    }
    // Several pictures of the step: each replaces the last, so the latest shows.
    for (u32 k = 0; k < std::max<u32>(tStep.abyTake[i], 1); ++k) {
      while (pcPool->GetFullCount() == 0) {
        if (m_bAbort || !StillRunning(pbRunning)) {
          LOG_ERROR("[Rec]GetCompInData stops while waiting for window %u.\n", i);
          return 65535;
        }
        VERBOSE("[Rec]Waiting for full list.\n");
        plat::SleepMs(1);
      }
      auto* ptRec = static_cast<TVidDecOutData*>(pcPool->GetFullNode());
      if (ptRec == nullptr) continue;
      if (ptRec->pbyYuvBuf == nullptr) {
        LOG_ERROR("[Rec]FETAL_ERROR!!! pData->pbyYuvBuf == NULL\n");
        pcPool->AddFreeNode(ptRec);
        continue;
      }
      TVidDecOutData* ptHeld = m_apCompInStream[i];
      if (ptRec->dwYuvSize == 0 && ptHeld != nullptr && ptHeld->dwYuvSize != 0) {
        // No picture from this frame (lost reference, decode failure): the
        // window stays on its last good picture until the stream recovers.
        pcPool->AddFreeNode(ptRec);
        ++m_dwUseLastFrmCnt;
        continue;
      }
      if (ptHeld != nullptr) pcPool->AddFreeNode(ptHeld);
      m_apCompInStream[i] = ptRec;
    }
  }
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) ppVidCompInData[i] = m_apCompInStream[i];
  return 0;
}

u32 CRecVidDecWrapper::ReturnCompInData() {
  VERBOSE("[Rec]ReturnCompInData.\n");
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    if (m_apCompInStream[i] == nullptr) continue;
    CDataListExt* pcPool = WindowPool(i);
    if (pcPool != nullptr) pcPool->AddFreeNode(m_apCompInStream[i]);
    m_apCompInStream[i] = nullptr;
  }
  return 0;
}

void CRecVidDecWrapper::SetCompStatis(const u32* pdwStatis) {
  if (pdwStatis == nullptr) return;
  for (u32 i = 0; i < VID_COMP_STATIS_NUM; ++i) m_adwCompStatis[i] = pdwStatis[i];
  m_adwCompStatis[3] += m_dwUseLastFrmCnt;
}

void CRecVidDecWrapper::SetEncStatis(const u32* pdwStatis) {
  if (pdwStatis == nullptr) return;
  for (u32 i = 0; i < VID_ENC_STATIS_NUM; ++i) m_adwEncStatis[i] = pdwStatis[i];
}

void CRecVidDecWrapper::PrintStatus() {
  using UL = unsigned long;
  LOG_INFO("[Rec][Statis]********** video transfer over info **********.\n");
  LOG_INFO("[Rec][Statis]--------------------ENC---------------------\n");
  LOG_INFO("[Rec][Statis]VidEncCnt = %lu(f)\n", static_cast<UL>(m_adwEncStatis[1]));
  LOG_INFO("[Rec][Statis]VidTimeLast = %.2lu(ms)\n", static_cast<UL>(m_adwEncStatis[6]));
  LOG_INFO("[Rec][Statis]VidEncKeyFrameCnt = %lu(f)\n", static_cast<UL>(m_adwEncStatis[0]));
  LOG_INFO("[Rec][Statis]--------------------COMP---------------------\n");
  LOG_INFO("[Rec][Statis]VidBlackCnt = %lu(f)\n", static_cast<UL>(m_adwCompStatis[2]));
  LOG_INFO("[Rec][Statis]VidUseLastFrmCnt = %lu(f)\n", static_cast<UL>(m_adwCompStatis[3]));
  LOG_INFO("[Rec][Statis]--------------------DEC---------------------\n");
  LOG_INFO("[Rec][Statis]VidStartTime = %lu(ms)\n", static_cast<UL>(m_dwVidStartTime));
  LOG_INFO("[Rec][Statis]VidEndTime = %lu(ms)\n", static_cast<UL>(m_dwVidEndTime));
  LOG_INFO("[Rec][Statis]VidEndTime - VidStartTime = %lu(ms)\n", static_cast<UL>(m_dwVidEndTime - m_dwVidStartTime));
  LOG_INFO("[Rec][Statis]VidLastFrmTime - VidStartTime = %lu(ms)\n",
           static_cast<UL>(m_tCurrentMode.dwEndTime - m_dwVidStartTime));
  LOG_INFO("[Rec][Statis]********** video transfer over info **********.\n");
}

void CRecVidDecWrapper::Reset() {
  CAutoLockCom cLock(&m_cStepLock);
  m_bStarted = FALSE;
  m_bFirstModeEntered = FALSE;
  m_bNextModePending = FALSE;
  m_tCurrentMode = tagRecordVidMode{};
  m_tNextMode = tagRecordVidMode{};
  m_tCompMode = tagRecordVidMode{};
  m_dwIntervalCnt = 0;
  m_dwVidStartTime = 0;
  m_dwVidEndTime = 0;
  for (u32& v : m_adwCompStatis) v = 0;
  for (u32& v : m_adwEncStatis) v = 0;
  m_nReadySteps = 0;
  m_dqSteps.clear();
  m_dqLayouts.clear();
  m_dwCompStepCnt = 0;
  m_dwStepStart = 0;
  m_dwStepEnd = 0;
  m_bEndOfData = FALSE;
  m_bLayoutChangeForComp = FALSE;
  for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
    m_adwWinStepFlag[i] = 0;
    m_adwWinLatestTime[i] = 0;
    m_adwFirstFrameFlag[i] = 0;
  }
  m_dwUseLastFrmCnt = 0;
  // Pictures left over by an aborted transfer must not reach the next one.
  if (m_bAbort) {
    // A decoder may still be writing a record it took, or hold frames of the
    // aborted transfer: it is stopped and joined (the abort flag ends its
    // waits) before the records are reclaimed; the next transfer creates
    // fresh decoders.
    m_dqSpareDecoders.clear();
    m_mapIdleDecoders.clear();
    m_mapWorkingDecoders.clear();
    m_mapStreamWindow.clear();
    m_vecDecoders.clear();
    m_dwVidDecoderNum = 0;
    CAutoLockCom cPoolLock(&m_cPoolLock);
    for (u32 i = 0; i < VID_MAX_WINDOWS; ++i) {
      m_apCompInStream[i] = nullptr;
      if (!m_apPools[i]) continue;
      m_apPools[i]->cList.ClearAll();
      for (u32 n = 0; n < VID_POOL_RECORDS; ++n) m_apPools[i]->cList.AddFreeNode(&m_apPools[i]->atRec[n]);
    }
  }
  m_bAbort = FALSE;
}
