// CTransferWrapper's read thread "ReadTmpFile": reads the record file frame
// by frame into the schedule, hands frames and schedule entries to the
// pipeline, flushes it at the end of the file and watches the flushed
// pipeline drain.
#include <cstring>
#include <new>

#include "base/CodecWrapperLog.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/Mp4Recorder.h"
#include "transfer/TransferWrapper.h"
#include "video/VideoTypes.h"

namespace {

// The output picture size and rate are the schedule's; BeginPass writes them over the values read
// from the record file's header, so a recording's own size and rate are never used downstream.
constexpr u32 kOutFrameRate = CTransferSchedule::kOutFrameRate;
constexpr u32 kOutWidth = CTransferSchedule::kOutWidth;
constexpr u32 kOutHeight = CTransferSchedule::kOutHeight;
constexpr u32 kFrameHdrBytes = MC_FRAME_HDR_DISK_SIZE;
// The first frame starts this many bytes into the record file: the frame reader opens at this
// offset, and the status read size starts at it.
constexpr u32 kFileHdrBytes = MC_FILE_HDR_DISK_SIZE;
// The largest frame a path takes; larger ones are left out.
constexpr u32 kMaxFrameBytes = MC_FRAME_MAX_DATA_LEN;
// Any frame the reader lets through must fit a video decoder's input buffer; raising the frame
// limit above that buffer fails the build instead of overrunning it.
static_assert(MC_FRAME_MAX_DATA_LEN <= VID_BUF_SIZE, "a frame read must fit a video decoder's input buffer");

// Duration of the audio hand-overs, for the end-of-pass console line.
std::atomic<u64> g_qwAudSetDataTotalUs{0};

}  // namespace

// State of one pass over the record file. bHeaderPending makes the next step read the header and
// start the pass. tFrame is the one buffer every frame is read into; Restart leaves it alone, so
// the dwVer and dwSize set before the loop stay valid.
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
  // The status record takes the layout only once the pipeline accepted it; a refused or stalled
  // layout leaves the previous one showing.
  if (r == RT_OK) {
    CAutoLockCom lock(&m_csStatus);
    m_ptTransStatus->tVidMode = *ptMode;
  }
  LOG_INFO("[Rec][Status]Record Transfer SetVidNextMode---\n");
  return static_cast<u16>(r);
}

u16 CTransferWrapper::SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip) {
  const u16 r = static_cast<u16>(m_cPipeline.SetAudNextMode(ptMode, bSkip));
  // As for video: only an accepted mix reaches the status record, under the status lock.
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
  // Times each audio hand-over. The last duration and the running total feed EndPass's console
  // line; the total is namespace-wide and nothing here resets it.
  const u64 qwStart = plat::MonotonicMicros();
  const u16 r = static_cast<u16>(m_cPipeline.SetAudData(ptFrame));
  m_qwAudSetDataLastUs = plat::MonotonicMicros() - qwStart;
  g_qwAudSetDataTotalUs += m_qwAudSetDataLastUs;
  return r;
}

// ---- Read thread ----

void CTransferWrapper::RealTaskProcess(u32 nTaskId) {
  // Only task 0 reads the file; any other task id returns at once.
  if (nTaskId != 0) return;
  LOG_INFO("[Rec][Status][CTransferWrapper] Thread running begin--- nTaskId=%d\n", nTaskId);
  TPassState tPass;
  // The frame header's version and size are set once here; passes reuse the same buffer.
  memset(&tPass.tFrame, 0, sizeof(tPass.tFrame));
  tPass.tFrame.dwVer = 1;
  tPass.tFrame.dwSize = kFrameHdrBytes;
  // While a transfer runs, steps follow each other without sleeping. Otherwise the loop sleeps 3
  // ms, then serves a reset request after 100 ms more, or watches a flushed transfer drain.
  while (m_pTaskRunning[nTaskId].load()) {
    // A flushed transfer only waits for its end, whatever the host asks meanwhile.
    if (m_bDstFileReady && m_bStartTrans && m_cPipeline.Mp4() && !m_bAwaitOver) {
      StepTransfer(&tPass);
      continue;
    }
    plat::SleepMs(3);
    if (m_bResetReq) {
      plat::SleepMs(100);
      ReSet();
    } else if (m_bAwaitOver) {
      WatchFlushedPipeline();
    }
  }
  LOG_INFO("[Rec][Status]ReadTmpFile Thread running end --- nTaskId=%d\n", nTaskId);
}

// Returns true in every case. A failure goes through FailPass, which closes the files and resets,
// so the loop's start condition decides whether stepping continues.
bool CTransferWrapper::BeginPass(TPassState* ptPass) {
  m_dwStartTick = plat::TickCountMs();
  m_eLastRead = CRecordFrameReader::kFrame;
  memset(&m_tFileHdr, 0, sizeof(m_tFileHdr));
  if (m_pcTmpFileRead->Read(&m_tFileHdr) != RT_OK) {
    m_pcTmpFileRead->Close();
    LOG_ERROR("[Rec]enMC_Read_FileHead_Err.\n");
    m_bDeleteOutput = TRUE;
    FailPass(ptPass, TRANS_ERR_HEADER);
    return true;
  }
  // Only modes 1 and 2 pass; any other mode fails like an unreadable header, and the output is
  // marked for deletion.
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
  // The path is copied under the status lock and opened outside it, so the lock is not held during
  // file I/O.
  if (!m_cFrameReader.Open(strTmp, kFileHdrBytes, kMaxFrameBytes)) {
    m_pcTmpFileRead->Close();
    FailPass(ptPass, TRANS_ERR_READ);
    return true;
  }
  // Cleared only after the reader opened, so a failed start reads the header again on the next
  // pass.
  ptPass->bHeaderPending = false;
  m_tFileHdr.dwFrameRate = kOutFrameRate;
  m_tFileHdr.dwHeight = kOutHeight;
  m_tFileHdr.dwWidth = kOutWidth;
  m_cNewFile.Reset();
  // Started with a default CTransferOutput: the pipeline's picture settings come from that type's
  // defaults.
  m_cPipeline.Start(m_tFileHdr.dwMode, m_dwMp4SizeLimitForTest);
  m_cSchedule.Begin(m_tFileHdr.dwMode);
  m_cIntake.Begin();
  LOG_INFO("[Rec][Status]Record Transfer begins: dwMode = %u.\n", m_tFileHdr.dwMode);
  return true;
}

bool CTransferWrapper::StepTransfer(TPassState* ptPass) {
  if (ptPass->bHeaderPending) return BeginPass(ptPass);

  tagTransStatus* ptStatus = m_ptTransStatus.get();
  // A progress line every 1000 frames, e.g. 5,000,000 of 20,000,000 bytes read logs 25.00%. It is
  // skipped when the total size is 0, which would divide by zero.
  if (++ptPass->dwFrameCount % 1000 == 0 && ptStatus->dwTotalSize != 0) {
    LOG_INFO("[Rec][Statis]transfer progress: %5.2lf%%\n", ptStatus->dwReadSize * 100.0 / ptStatus->dwTotalSize);
  }
  TMCFRAMEHDR* ptFrame = &ptPass->tFrame;
  m_eLastRead = m_cFrameReader.Next(ptFrame);
  {
    // Damage passed over and frames left out count as read.
    CAutoLockCom statusLock(&m_csStatus);
    ptStatus->dwReadSize = static_cast<u32>(m_cFrameReader.Position());
  }
  // Anything but a frame, whether the end of the file or a read failure, or a stop request ends
  // the pass. EndPass tells a clean end from the rest.
  if (m_eLastRead != CRecordFrameReader::kFrame || m_bStopTrans) {
    EndPass(ptPass);
    return true;
  }
  TMCFRAMEHDR* aptOut[CFrameIntake::kMaxOut];
  // The intake may hold a frame back and release up to kMaxOut at once, or none. They reach the
  // schedule in order, and the first refusal fails the pass and drops the rest.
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
  // Only a clean end of file drains the intake; after a read failure or a stop its held frames are
  // dropped.
  const bool bAtEnd = m_eLastRead == CRecordFrameReader::kEnd;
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
  if (m_cFrameReader.DamagedStretches() != 0 || m_cFrameReader.OversizedFrames() != 0) {
    LOG_WARN("[Rec][Statis]%u damaged stretches (%llu bytes) passed over, %u frames over %u bytes left out.\n",
             m_cFrameReader.DamagedStretches(), static_cast<unsigned long long>(m_cFrameReader.DamagedBytes()),
             m_cFrameReader.OversizedFrames(), kMaxFrameBytes);
  }
  m_cFrameReader.Close();
  m_cIntake.LogSummary();
  {
    // A recorder still writing the file: what was on disk is transferred,
    // and the log says the MP4 may end before the recording does.
    CAutoLockCom statusLock(&m_csStatus);
    const long long llNow = plat::FileSizeOfPath(m_ptTransStatus->achTmpFile);
    if (bAtEnd && llNow > static_cast<long long>(m_ptTransStatus->dwTotalSize)) {
      LOG_WARN("[Rec]The record file grew from %u to %lld bytes during the transfer: it is still being written, "
               "and the MP4 file holds only what was there when it was read.\n",
               m_ptTransStatus->dwTotalSize, llNow);
    }
  }
  // Nothing reached the paths: there is nothing to flush or keep.
  const bool bNothing = m_cSchedule.FirstFramePending();
  // At a clean end with frames this stays TRANS_OK; otherwise it becomes TRANS_ERR_READ or
  // TRANS_ERR_NO_FRAME. The timeline check below can still replace it with TRANS_ERR_DATA.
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
  // Video counts as seen only in mode 1; audio whenever the schedule set an audio entry.
  m_bSawVideo = m_tFileHdr.dwMode == 1 && m_cSchedule.VidScheduleSet();
  m_bSawAudio = m_cSchedule.AudScheduleSet();
  // With no frame handed over, the output is deleted and the pass fails: TRANS_ERR_READ after a
  // stop or read failure, else TRANS_ERR_NO_FRAME.
  if (bNothing) {
    m_bDeleteOutput = TRUE;
    FailPass(ptPass, dwErrorId);
    return;
  }
  // Kept for the completion report; Restart makes the next pass begin with a header read.
  m_dwErrorId = dwErrorId;
  ptPass->Restart();
  const u16 r = SetFinishTime(m_cSchedule.AudLastTime(), m_cSchedule.VidLastTime());
  // A refused final entry fails the pass with TRANS_ERR_MODE, whatever the error chosen above.
  if (r != RT_OK) {
    FailPass(ptPass, TRANS_ERR_MODE);
    return;
  }
  // From here the loop no longer steps: m_bAwaitOver switches it to watching the flushed pipeline,
  // measured from this tick.
  m_bStartTrans = FALSE;
  m_bStopTrans = FALSE;
  m_cStallWatch.Arm(plat::TickCountMs());
  m_bAwaitOver = TRUE;
}

void CTransferWrapper::FailPass(TPassState* ptPass, u32 dwErrorId) {
  // A frame refused because no stage moved any more: the pipeline stalled.
  m_dwErrorId = dwErrorId == TRANS_ERR_DATA && m_cPipeline.Stalled() ? TRANS_ERR_MODE : dwErrorId;
  ptPass->Restart();
  m_pcTmpFileRead->Close();
  m_cFrameReader.Close();
  ReSet();
}

void CTransferWrapper::WatchFlushedPipeline() {
  // Nothing is watched without a flushed transfer, while a reset is pending, or when the stall
  // limit is 0, which waits without end.
  if (!m_bAwaitOver || m_bResetReq || m_dwStallLimitMs == 0) return;
  long long llSignature;
  {
    CAutoLockCom lock(&m_csStatus);
    const tagTransStatus* ptStatus = m_ptTransStatus.get();
    // The signature mixes the output file's size, the writer's switch count and both end flags, so
    // a written byte, a new file or a side ending each count as progress and restart the idle
    // time.
    llSignature = CStallWatch::Signature(plat::FileSizeOfPath(ptStatus->achDstFile),
                                         m_cPipeline.Mp4()->GetSwitchToNextNum(), ptStatus->bVidOver,
                                         ptStatus->bAudOver);
  }
  u32 dwIdleMs = 0;
  if (!m_cStallWatch.Stalled(llSignature, plat::TickCountMs(), m_dwStallLimitMs, &dwIdleMs)) return;
  LOG_ERROR("[Rec]The transfer pipeline made no progress for %u ms after the end of the record file.\n", dwIdleMs);
  m_bAwaitOver = FALSE;
  // An error already set is kept; only a clean pass is turned into TRANS_ERR_MODE. The writer is
  // then stopped before the reset.
  if (m_dwErrorId == TRANS_OK) m_dwErrorId = TRANS_ERR_MODE;
  m_cPipeline.Mp4()->Start(FALSE);
  ReSet();
}
