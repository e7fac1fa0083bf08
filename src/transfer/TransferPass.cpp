// CTransferWrapper's read thread "ReadTmpFile": takes the recording frame
// by frame from its reader (CTransferReadThread) into the schedule, hands
// frames and schedule entries to the pipeline, flushes it at the end of the
// recording and watches the flushed pipeline drain.
#include <cstring>
#include <new>

#include "base/CodecWrapperLog.h"
#include "mp4/Mp4RecorderControl.h"
#include "record/RecordFile.h"
#include "recordtransfer/Mp4Recorder.h"
#include "transfer/TransferWrapper.h"
#include "video/VideoTypes.h"

namespace {

constexpr u32 kFrameHdrBytes = MC_FRAME_HDR_DISK_SIZE;
constexpr u32 kFileHdrBytes = MC_FILE_HDR_DISK_SIZE;
// The largest frame a path takes; larger ones are left out.
constexpr u32 kMaxFrameBytes = MC_FRAME_MAX_DATA_LEN;
static_assert(MC_FRAME_MAX_DATA_LEN <= VID_BUF_SIZE, "a frame read must fit a video decoder's input buffer");

u32 SaturatedU32(u64 qw) { return qw > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(qw); }

// A follower that has caught up looks at the recording again after this
// long. The recorder may be another process, which has no way to wake this
// thread; one look costs a few file status calls, and 20 ms is below a
// picture time at the output rate, so waiting adds no delay worth a signal.
constexpr u32 kFollowLookMs = 20;

// Duration of the audio hand-overs, for the end-of-pass console line.
std::atomic<u64> g_qwAudSetDataTotalUs{0};

}  // namespace

struct CTransferWrapper::TPassState {
  bool bHeaderPending = true;
  u32 dwFrameCount = 0;
  TMCFRAMEHDR tFrame;

  void Restart() {
    bHeaderPending = true;
    dwFrameCount = 0;
  }
};
// ---- Hand-overs to the paths (read thread) ----

u16 CTransferWrapper::SetVidNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip) {
  const u32 r = m_cPipeline.SetVidNextMode(ptMode, pdwFrameRate, bSkip);
  if (r == RT_OK) {
    CAutoLockCom lock(&m_csStatus);
    m_ptTransStatus->tVidMode = *ptMode;
  }
  LOG_INFO("[Rec][Status]Record Transfer SetVidNextMode---\n");
  return static_cast<u16>(r);
}

u16 CTransferWrapper::SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip) {
  const u16 r = static_cast<u16>(m_cPipeline.SetAudNextMode(ptMode, bSkip));
  if (r == RT_OK) {
    CAutoLockCom lock(&m_csStatus);
    m_ptTransStatus->tAudMode = *ptMode;
  }
  return r;
}

u16 CTransferWrapper::SetVidData(TMCFRAMEHDR* ptFrame) {
  return static_cast<u16>(m_cPipeline.SetVidData(ptFrame));
}

u16 CTransferWrapper::SetAudData(TMCFRAMEHDR* ptFrame) {
  const u64 qwStart = plat::MonotonicMicros();
  const u16 r = static_cast<u16>(m_cPipeline.SetAudData(ptFrame));
  m_qwAudSetDataLastUs = plat::MonotonicMicros() - qwStart;
  g_qwAudSetDataTotalUs += m_qwAudSetDataLastUs;
  return r;
}

// ---- Read thread ----

void CTransferWrapper::RealTaskProcess(u32 nTaskId) {
  if (nTaskId != 0) return;
  LOG_INFO("[Rec][Status][CTransferWrapper] Thread running begin--- nTaskId=%d\n", nTaskId);
  TPassState tPass;
  memset(&tPass.tFrame, 0, sizeof(tPass.tFrame));
  tPass.tFrame.dwVer = 1;
  tPass.tFrame.dwSize = kFrameHdrBytes;
  while (m_pTaskRunning[nTaskId].load()) {
    // A flushed transfer only waits for its end, whatever the host asks meanwhile.
    if (m_cState.Is(CTransferState::Phase::kReading) && m_cPipeline.Mp4()) {
      if (!StepTransfer(&tPass)) plat::SleepMs(kFollowLookMs);
      continue;
    }
    plat::SleepMs(3);
    if (m_cState.Is(CTransferState::Phase::kCompleting)) {
      plat::SleepMs(100);
      ReSet();
    } else if (m_cState.Is(CTransferState::Phase::kDraining)) {
      WatchFlushedPipeline();
    }
  }
  LOG_INFO("[Rec][Status]ReadTmpFile Thread running end --- nTaskId=%d\n", nTaskId);
}

bool CTransferWrapper::BeginPass(TPassState* ptPass) {
  m_dwStartTick = plat::TickCountMs();
  m_eLastRead = CTransferReadThread::kFrame;
  memset(&m_tFileHdr, 0, sizeof(m_tFileHdr));
  if (m_pcTmpFileRead->Read(&m_tFileHdr) != RT_OK) {
    m_pcTmpFileRead->Close();
    LOG_ERROR("[Rec]enMC_Read_FileHead_Err.\n");
    m_bDeleteOutput = TRUE;
    FailPass(ptPass, TRANS_ERR_HEADER);
    return true;
  }
  if (m_tFileHdr.dwMode != 1 && m_tFileHdr.dwMode != 2) {
    // Neither path could tell when such a recording ends.
    LOG_ERROR("[Rec]Record mode %u is not supported (1 video and audio, 2 audio only).\n", m_tFileHdr.dwMode);
    m_pcTmpFileRead->Close();
    m_bDeleteOutput = TRUE;
    FailPass(ptPass, TRANS_ERR_HEADER);
    return true;
  }
  std::string strTmp;
  {
    CAutoLockCom statusLock(&m_csStatus);
    m_ptTransStatus->dwReadSize = kFileHdrBytes;
    m_ptTransStatus->dwMode = m_tFileHdr.dwMode;
    strTmp = m_strTmpFile;
  }
  if (!m_cRead.Open(strTmp, m_tFileHdr.dwMode, m_tReadSetup, kMaxFrameBytes)) {
    m_pcTmpFileRead->Close();
    FailPass(ptPass, TRANS_ERR_READ);
    return true;
  }
  ptPass->bHeaderPending = false;
  CTransferOutput cOutput;
  {
    CAutoLockCom lock(&m_csPipeline);
    cOutput = m_cOutput;
  }
  {
    CAutoLockCom statusLock(&m_csStatus);
    m_ptTransStatus->dwFrameRate = cOutput.FrameRate();
  }
  m_tFileHdr.dwFrameRate = cOutput.FrameRate();
  m_tFileHdr.dwHeight = cOutput.Height();
  m_tFileHdr.dwWidth = cOutput.Width();
  m_cPipeline.Start(m_tFileHdr.dwMode, m_dwMp4SizeLimitForTest, cOutput);
  m_cSchedule.Begin(m_tFileHdr.dwMode, cOutput);
  m_cIntake.Begin();
  LOG_INFO("[Rec][Status]Record Transfer begins: dwMode = %u.\n", m_tFileHdr.dwMode);
  return true;
}

bool CTransferWrapper::StepTransfer(TPassState* ptPass) {
  if (ptPass->bHeaderPending) return BeginPass(ptPass);

  tagTransStatus* ptStatus = m_ptTransStatus.get();
  if (++ptPass->dwFrameCount % 1000 == 0 && ptStatus->dwTotalSize != 0) {
    LOG_INFO("[Rec][Statis]transfer progress: %5.2lf%%\n", ptStatus->dwReadSize * 100.0 / ptStatus->dwTotalSize);
  }
  TMCFRAMEHDR* ptFrame = &ptPass->tFrame;
  m_eLastRead = m_cRead.Next(ptFrame);
  {
    // Damage passed over and frames left out count as read; a recording in
    // pieces counts all the pieces known so far.
    CAutoLockCom statusLock(&m_csStatus);
    ptStatus->dwReadSize = SaturatedU32(m_cRead.ReadBytes());
    if (m_tReadSetup.bJoinPieces || m_tReadSetup.bFollow) ptStatus->dwTotalSize = SaturatedU32(m_cRead.KnownBytes());
  }
  if (m_eLastRead == CTransferReadThread::kWaiting && !m_cState.StopRequested()) return false;
  if (m_eLastRead != CTransferReadThread::kFrame || m_cState.StopRequested()) {
    EndPass(ptPass);
    return true;
  }
  TMCFRAMEHDR* aptOut[CFrameIntake::kMaxOut];
  const u32 dwOut = m_cIntake.Push(ptFrame, aptOut);
  for (u32 i = 0; i < dwOut; ++i) {
    const u32 r = m_cSchedule.HandleFrame(aptOut[i]);
    if (r == CTransferSchedule::SCHED_MODE_REFUSED || r == CTransferSchedule::SCHED_DATA_REFUSED) {
      FailPass(ptPass, r);
      break;
    }
  }
  return true;
}

void CTransferWrapper::EndPass(TPassState* ptPass) {
  const bool bAtEnd = m_eLastRead == CTransferReadThread::kEnd;
  if (bAtEnd) {
    // A frame the intake still holds may be the recording's last picture.
    TMCFRAMEHDR* aptOut[CFrameIntake::kMaxOut];
    const u32 dwOut = m_cIntake.Finish(aptOut);
    for (u32 i = 0; i < dwOut; ++i) {
      const u32 r = m_cSchedule.HandleFrame(aptOut[i]);
      if (r == CTransferSchedule::SCHED_MODE_REFUSED || r == CTransferSchedule::SCHED_DATA_REFUSED) {
        FailPass(ptPass, r);
        return;
      }
    }
  }
  // Frames still held for reordering go on before the paths are closed.
  const u32 rHeld = m_cSchedule.Flush();
  if (rHeld == CTransferSchedule::SCHED_MODE_REFUSED || rHeld == CTransferSchedule::SCHED_DATA_REFUSED) {
    FailPass(ptPass, rHeld);
    return;
  }
  LOG_CONSOLE("*******SetAudData time = %lu us, total time = %lu ms, EncCnt = %lu\n",
              static_cast<unsigned long>(m_qwAudSetDataLastUs),
              static_cast<unsigned long>(g_qwAudSetDataTotalUs.load() / 1000), 0ul);
  if (m_cRead.DamagedStretches() != 0 || m_cRead.OversizedFrames() != 0) {
    LOG_WARN("[Rec][Statis]%u damaged stretches (%llu bytes) passed over, %u frames over %u bytes left out.\n",
             m_cRead.DamagedStretches(), static_cast<unsigned long long>(m_cRead.DamagedBytes()),
             m_cRead.OversizedFrames(), kMaxFrameBytes);
  }
  if (m_cRead.WorstBehindMs() != 0) {
    LOG_INFO("[Rec][Statis]The transfer ran at most %u ms behind the recording it followed.\n",
             m_cRead.WorstBehindMs());
  }
  // A recorder still writing the file: what was on disk is transferred,
  // and the log says the MP4 may end before the recording does.
  const u64 qwGrowth = m_tReadSetup.bFollow ? 0 : m_cRead.UnreadGrowth();
  if (bAtEnd && qwGrowth != 0) {
    LOG_WARN("[Rec]The record file grew by %llu bytes during the transfer: it is still being written, and the MP4 "
             "file holds only what was there when it was read (a transfer that follows the recording takes all).\n",
             static_cast<unsigned long long>(qwGrowth));
  }
  m_cRead.Close();
  m_cIntake.LogSummary();
  // Nothing reached the paths: there is nothing to flush or keep.
  const bool bNothing = m_cSchedule.FirstFramePending();
  u32 dwErrorId = TRANS_OK;
  if (!bAtEnd) {
    dwErrorId = TRANS_ERR_READ;
  } else if (bNothing) {
    dwErrorId = TRANS_ERR_NO_FRAME;
  }
  if (!bNothing && !m_cIntake.TimelineUsable()) {
    // All times equal, zero or running backwards: whatever came out would be
    // one picture and no sound, not the meeting.
    LOG_ERROR("[Rec]The frames' time stamps do not advance: the recording cannot be placed on a timeline.\n");
    dwErrorId = TRANS_ERR_DATA;
    m_bDeleteOutput = TRUE;
  }
  if (m_cSchedule.VidScheduleSet() && !m_cSchedule.AudScheduleSet()) {
    LOG_INFO("[Rec][Statis]There is no audio but only video.\n");
  } else if (!m_cSchedule.VidScheduleSet() && m_cSchedule.AudScheduleSet() && m_tFileHdr.dwMode == 1) {
    LOG_INFO("[Rec][Statis]There is no video but only audio.\n");
  }
  if (m_cSchedule.SkippedFrames() != 0) {
    LOG_WARN("[Rec][Statis]%u frames were left out of the transfer.\n", m_cSchedule.SkippedFrames());
  }
  m_pcTmpFileRead->Close();
  m_bSawVideo = m_tFileHdr.dwMode == 1 && m_cSchedule.VidScheduleSet();
  m_bSawAudio = m_cSchedule.AudScheduleSet();
  if (bNothing) {
    m_bDeleteOutput = TRUE;
    FailPass(ptPass, dwErrorId);
    return;
  }
  m_dwErrorId = dwErrorId;
  ptPass->Restart();
  const u16 r = SetFinishTime(m_cSchedule.AudLastTime(), m_cSchedule.VidLastTime());
  if (r != RT_OK) {
    FailPass(ptPass, TRANS_ERR_MODE);
    return;
  }
  m_cStallWatch.Arm(plat::TickCountMs());
  // Both ends may be in already: then the transfer is completing.
  m_cState.Drain();
}

void CTransferWrapper::FailPass(TPassState* ptPass, u32 dwErrorId) {
  // A frame refused because no stage moved any more: the pipeline stalled.
  m_dwErrorId = dwErrorId == TRANS_ERR_DATA && m_cPipeline.Stalled() ? TRANS_ERR_MODE : dwErrorId;
  ptPass->Restart();
  m_pcTmpFileRead->Close();
  m_cRead.Close();
  ReSet();
}

void CTransferWrapper::WatchFlushedPipeline() {
  if (!m_cState.Is(CTransferState::Phase::kDraining) || m_dwStallLimitMs == 0) return;
  long long llSignature;
  {
    CAutoLockCom lock(&m_csStatus);
    const tagTransStatus* ptStatus = m_ptTransStatus.get();
    llSignature = CStallWatch::Signature(plat::FileSizeOfPath(ptStatus->achDstFile),
                                         CMp4RecorderControl(*m_cPipeline.Mp4()).GetSwitchToNextNum(), ptStatus->bVidOver,
                                         ptStatus->bAudOver);
  }
  u32 dwIdleMs = 0;
  if (!m_cStallWatch.Stalled(llSignature, plat::TickCountMs(), m_dwStallLimitMs, &dwIdleMs)) return;
  LOG_ERROR("[Rec]The transfer pipeline made no progress for %u ms after the end of the record file.\n", dwIdleMs);
  // An end report that came meanwhile completes the transfer as usual.
  if (!m_cState.Complete()) return;
  if (m_dwErrorId == TRANS_OK) m_dwErrorId = TRANS_ERR_MODE;
  m_cPipeline.Mp4()->Start(FALSE);
  ReSet();
}
