// CTransferWrapper's completion: the final flush, the paths' end reports,
// and the reset after a transfer (output check, pipeline recycling, failed
// output, the host's transfer-over callback).
#include <cstring>

#include "audio/RecAudDecWrapper.h"
#include "base/CodecWrapperLog.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/Mp4Recorder.h"
#include "transfer/FailedOutput.h"
#include "transfer/TransferOutputCheck.h"
#include "transfer/TransferWrapper.h"

u16 CTransferWrapper::SetFinishTime(u32 dwAudLastTime, u32 dwVidLastTime) {
  u32 dwMode = 0;
  {
    CAutoLockCom lock(&m_csStatus);
    if (m_ptTransStatus) dwMode = m_ptTransStatus->dwMode;
  }
  tagRecordVidMode tVid;
  const u32 r = m_cPipeline.Flush(dwMode, dwAudLastTime, dwVidLastTime, &tVid);
  if (r == RT_OK) {
    CAutoLockCom lock(&m_csStatus);
    if (m_ptTransStatus) m_ptTransStatus->tVidMode = tVid;
  }
  return static_cast<u16>(r);
}

void CTransferWrapper::OnPathEnded(BOOL32 bAudio) {
  CAutoLockCom over(&m_csOver);
  if (m_bTearingDown || !m_bDstFileReady || m_bResetReq) {
    LOG_WARN("[Rec]End report of the %s side outside a transfer is ignored.\n", bAudio ? "audio" : "video");
    return;
  }
  std::string strTmp, strDst;
  {
    CAutoLockCom lock(&m_csStatus);
    tagTransStatus* ptStatus = m_ptTransStatus.get();
    if (ptStatus == nullptr) return;
    if (ptStatus->dwMode == 1) {
      if (!bAudio) {
        const u32 dwVidPathError = m_cPipeline.CloseVideoSide();
        ptStatus->bVidOver = TRUE;
        // A video path that gave up mid-way ends a failed transfer.
        if (dwVidPathError != RT_OK && m_dwErrorId == TRANS_OK) {
          LOG_ERROR("[Rec]The video path stopped before the end of the recording.\n");
          m_dwErrorId = TRANS_ERR_DATA;
        }
      } else {
        ptStatus->bAudOver = TRUE;
      }
      if (!ptStatus->bVidOver || !ptStatus->bAudOver) return;
    } else if (ptStatus->dwMode != 2) {
      return;
    }
    strTmp = ptStatus->achTmpFile;
    strDst = ptStatus->achDstFile;
  }
  const u32 dwElapsed = plat::TickCountMs() - m_dwStartTick;
  LOG_INFO("[Rec][Statis]Total time : %d.%d s\n", dwElapsed / 1000, dwElapsed % 1000);
  LOG_INFO("[Rec][Statis]TmpFile: %s\n", strTmp.c_str());
  LOG_INFO("[Rec][Statis]DstFile: %s\n", strDst.c_str());
  m_cPipeline.Mp4()->Start(FALSE);
  if (m_bSaveWav && m_pcWavFile) m_pcWavFile->Close();
  m_bResetReq = TRUE;
}

void CTransferWrapper::ReSet() {
  if (m_dwErrorId == TRANS_OK && m_bDstFileReady) {
    // The paths go on after a failed write (a full disk): the file, not
    // their end reports, tells whether the transfer succeeded.
    std::string strDst;
    {
      CAutoLockCom lock(&m_csStatus);
      if (m_ptTransStatus) strDst = m_ptTransStatus->achDstFile;
    }
    CTransferOutputCheck cCheck;
    if (!strDst.empty() && cCheck.Check(strDst, m_bSawVideo, m_bSawAudio) != RT_OK) {
      LOG_ERROR("%s", cCheck.Reason().c_str());
      m_dwErrorId = TRANS_ERR_DATA;
    }
  }
  const u32 dwErrorId = m_dwErrorId;
  {
    CAutoLockCom lock(&m_csPipeline);
    if (m_cRecycle.AfterTransfer(dwErrorId)) {
      DeletePipeline();
      m_bInit = FALSE;
      m_bTaskCreated = TRUE;
    }
    // Audio settings last one transfer, even one that ended early.
    if (m_cPipeline.AudDec()) m_cPipeline.AudDec()->SetLoudness(FALSE, 0);
  }
  std::string strTmp, strDst;
  {
    CAutoLockCom lock(&m_csStatus);
    if (m_ptTransStatus) {
      strTmp = m_ptTransStatus->achTmpFile;
      strDst = m_ptTransStatus->achDstFile;
    }
  }
  if (dwErrorId != TRANS_OK && m_bDstFileReady && !strDst.empty()) {
    // The pipeline is gone, so the file is closed: it plays or it goes.
    CFailedOutput::ReportFullDisk(strDst);
    if (!m_bDeleteOutput) CFailedOutput::KeepIfPlayable(strDst, dwErrorId);
  }
  if (m_bDeleteOutput) {
    if (m_bDstFileReady && !strDst.empty()) plat::FileDelete(strDst);
    if (m_bSaveWav) plat::FileDelete(plat::WideToUtf8(m_awcWavFile));
    m_bDeleteOutput = FALSE;
  }
  m_bAwaitOver = FALSE;
  m_bStopTrans = FALSE;
  m_bDstFileReady = FALSE;
  m_bStartTrans = FALSE;
  m_pfNewMp4CB = nullptr;
  m_dwNewMp4UserData = 0;
  m_bSaveWav = FALSE;
  m_bOption = 1;
  m_bResetReq = FALSE;
  {
    CAutoLockCom lock(&m_csStatus);
    if (dwErrorId != TRANS_OK) {
      LOG_ERROR("[Rec]transfer error id = %u.\n", dwErrorId);
      m_ptTransStatus.reset();
    } else if (m_ptTransStatus) {
      memset(m_ptTransStatus.get(), 0, sizeof(tagTransStatus));
    }
  }
  m_dwErrorId = TRANS_OK;
  // Last: the orchestrator is ready for the next transfer when the host hears of this one.
  RealTransferOverCB(dwErrorId, strTmp.c_str(), strDst.c_str());
}
