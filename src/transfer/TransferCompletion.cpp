// CTransferWrapper's completion: the final flush, the paths' end reports,
// and the reset after a transfer (output check, pipeline recycling, failed
// output, the host's transfer-over callback).
#include <cstring>
#include <string>
#include <vector>

#include "audio/RecAudDecWrapper.h"
#include "base/CodecWrapperLog.h"
#include "mp4/Mp4RecorderControl.h"
#include "record/RecordFile.h"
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
  const CTransferState::Phase ePhase = m_cState.Get();
  if (m_bTearingDown || (ePhase != CTransferState::Phase::kReading && ePhase != CTransferState::Phase::kDraining)) {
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
          m_dwErrorId = m_cPipeline.Stalled() ? TRANS_ERR_MODE : TRANS_ERR_DATA;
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
  if (m_bSaveWav && m_pcWavFile) {
    // The audio side closed the copy (a copy stopped mid-way is closed here).
    u16 wWav = m_cPipeline.AudDec()->WavResult();
    const u16 wClose = m_pcWavFile->Close();
    if (wWav == RT_OK) wWav = wClose;
    if (wWav != RT_OK) {
      LOG_ERROR("[Rec]The WAV copy could not be written whole (%u).\n", wWav);
      if (m_dwErrorId == TRANS_OK) m_dwErrorId = TRANS_ERR_DATA;
    }
  }
  m_cState.Complete();
}

void CTransferWrapper::ReSet() {
  // Every file the writer made, and whether each of its writes went through.
  // The transfer's files exist (not after a teardown).
  const bool bFiles = m_cState.InTransfer();
  std::vector<std::string> vecMp4s;
  if (bFiles && m_cPipeline.Mp4() != nullptr) {
    CMp4Recorder* pcMp4 = m_cPipeline.Mp4();
    vecMp4s = CMp4RecorderControl(*pcMp4).GetFilesMade();
    const int nWriteError = CMp4RecorderControl(*pcMp4).GetWriteError();
    if (nWriteError != RT_S_OK && m_dwErrorId == TRANS_OK) {
      LOG_ERROR("[Rec]The MP4 file could not be written (%s); %llu writes were refused after that.\n",
                nWriteError == RT_MP4_ERR_STOPPED ? "the writer stopped: no next file could be started"
                                                  : "a sample or track write failed",
                static_cast<unsigned long long>(CMp4RecorderControl(*pcMp4).GetDroppedAfterStop()));
      m_dwErrorId = TRANS_ERR_DATA;
    }
  }
  if (m_dwErrorId == TRANS_OK && bFiles) {
    // The paths go on after a failed write (a full disk): the files, not
    // their end reports, tell whether the transfer succeeded.
    for (size_t i = 0; i < vecMp4s.size() && m_dwErrorId == TRANS_OK; ++i) {
      CTransferOutputCheck cCheck;
      // A later file may end before the audio reaches it: any track will do.
      const bool bFirst = i == 0;
      if (cCheck.Check(vecMp4s[i], bFirst ? m_bSawVideo : FALSE, bFirst ? m_bSawAudio : FALSE) != RT_OK) {
        LOG_ERROR("%s", cCheck.Reason().c_str());
        m_dwErrorId = TRANS_ERR_DATA;
      }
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
  if (vecMp4s.empty() && bFiles && !strDst.empty()) vecMp4s.push_back(strDst);
  const std::string strWav = m_bSaveWav ? plat::WideToUtf8(m_awcWavFile) : std::string();
  if (dwErrorId != TRANS_OK && bFiles && !vecMp4s.empty()) {
    // The pipeline is gone, so the files are closed: each plays or goes.
    CFailedOutput::ReportFullDisk(vecMp4s.front());
    if (!m_bDeleteOutput) {
      for (const std::string& strMp4 : vecMp4s) CFailedOutput::KeepIfPlayable(strMp4, dwErrorId);
      // A recording cut short was read to its cut: its copy is as whole as
      // a success's, even when no frame was marked for it.
      const bool bCutShort = dwErrorId == TRANS_ERR_READ && m_eLastRead == CTransferReadThread::kCutShort;
      if (!strWav.empty() && !bCutShort) CFailedOutput::KeepWavIfHoldsAudio(strWav, dwErrorId);
    }
  }
  if (m_bDeleteOutput) {
    if (bFiles) {
      for (const std::string& strMp4 : vecMp4s) plat::FileDelete(strMp4);
    }
    if (!strWav.empty()) plat::FileDelete(strWav);
    m_bDeleteOutput = FALSE;
  }
  m_pfNewMp4CB = nullptr;
  m_dwNewMp4UserData = 0;
  m_bSaveWav = FALSE;
  m_cState.Reset();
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
