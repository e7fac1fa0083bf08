#include "transfer/TransferWrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "audio/RecAudDecWrapper.h"
#include "base/CodecWrapperLog.h"
#include "recordtransfer/FilePro.h"
#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"
#include "record/OutputFileName.h"
#include "transfer/FailedOutput.h"
#include "transfer/TransferOutputCheck.h"
#include "transfer/TransferRegistry.h"
#include "video/RecVidCompWrapper.h"

namespace {

constexpr u32 kOutFrameRate = CTransferSchedule::kOutFrameRate;
constexpr u32 kOutWidth = CTransferSchedule::kOutWidth;
constexpr u32 kOutHeight = CTransferSchedule::kOutHeight;
constexpr u32 kFrameHdrBytes = MC_FRAME_HDR_DISK_SIZE;
constexpr u32 kFileHdrBytes = MC_FILE_HDR_DISK_SIZE;

// Duration of the audio hand-overs, for the end-of-pass console line.
std::atomic<u64> g_qwAudSetDataTotalUs{0};

void CopyPath(char* pchDst, const std::string& src) {
  const size_t n = std::min(src.size(), static_cast<size_t>(MAX_MC_PATH - 1));
  memcpy(pchDst, src.data(), n);
  pchDst[n] = '\0';
}

// UTF-8 text into a 260-character wide buffer (at most 259 converted).
void ToWideBuf(const std::string& src, wchar_t* pwcDst) {
  std::wstring w = plat::Utf8ToWide(src.c_str());
  const size_t n = std::min(w.size(), static_cast<size_t>(MAX_MC_PATH - 1));
  wmemcpy(pwcDst, w.data(), n);
  pwcDst[n] = L'\0';
}

}  // namespace

struct CTransferWrapper::TPassState {
  bool bHeaderPending = true;
  u32 dwFrameCount = 0;
  TMCFRAMEHDR tFrame;
  std::unique_ptr<u8[]> pbyPayload;

  void Restart() {
    bHeaderPending = true;
    dwFrameCount = 0;
  }
};

CTransferWrapper::CTransferWrapper() : m_cSchedule(this, CFrameReorder::kWindowMs) {
  memset(&m_tFileHdr, 0, sizeof(m_tFileHdr));
  m_tFileHdr.dwVer = 1;
  m_tFileHdr.dwSize = kFileHdrBytes;
  memset(m_awcWavFile, 0, sizeof(m_awcWavFile));
  m_csPipeline.SemCreate();
  m_csStatus.SemCreate();
  m_csOver.SemCreate();
  RegisTransfer(this);
}

CTransferWrapper::~CTransferWrapper() {
  // First, so the console cannot reach this object while it goes away.
  UnRegisTransfer(this);
  Destroy();
}

bool CTransferWrapper::HasPipeline() const { return m_cPipeline.IsBuilt() && m_pcTmpFileRead; }

void CTransferWrapper::DeletePipeline() {
  // A path thread being stopped may still report its end; such a report
  // would reach objects already deleted. Wait out a report in progress and
  // ignore the rest until the pipeline is gone.
  {
    CAutoLockCom over(&m_csOver);
    m_bTearingDown = TRUE;
  }
  m_cPipeline.TearDown();
  m_bWriterHasNewFileCB = FALSE;
  m_pcWavFile.reset();
  m_pcTmpFileRead.reset();
  m_bTearingDown = FALSE;
}

u16 CTransferWrapper::InitialTrans() {
  m_bInit = FALSE;
  {
    CAutoLockCom lock(&m_csStatus);
    if (!m_ptTransStatus) m_ptTransStatus.reset(new (std::nothrow) tagTransStatus);
    if (!m_ptTransStatus) {
      LOG_ERROR("[quit]>>> m_ptTransStatus is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    memset(m_ptTransStatus.get(), 0, sizeof(tagTransStatus));
    m_ptTransStatus->dwFrameRate = kOutFrameRate;
  }

  CAutoLockCom lock(&m_csPipeline);
  // A pipeline is built whole: a part left from an earlier failed attempt
  // could hold a writer that is about to be replaced.
  DeletePipeline();
  m_pcTmpFileRead.reset(new (std::nothrow) CFilePro);
  if (!m_pcTmpFileRead) {
    LOG_ERROR("[quit]>>> m_pcTmpFileRead is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  const u16 wRet = m_cPipeline.Build(this, &m_cNewFile);
  if (wRet != 0) {
    DeletePipeline();
    return wRet;
  }

  if (!m_bTaskCreated) {
    u32 adwPriority[1] = {TASK_PRI_HIGHEST};
    char achName[] = "ReadTmpFile";
    char* apchName[1] = {achName};
    if (CreateTask(1, adwPriority, apchName, nullptr) != 0) {
      LOG_ERROR("[Rec]CreateTask(ReadTmpFile) failed. create thread failed.\n");
      DeletePipeline();
      return 65535;
    }
    m_bTaskCreated = TRUE;
  }
  m_bInit = TRUE;
  ++m_dwPipelineCreateCount;
  LOG_INFO("[Rec][Status]--- Initialize Record Transfer.\n");
  return 0;
}

u16 CTransferWrapper::SetDstFilePath(const wchar_t* pTmpFilePath, wchar_t* pDstFilePath) {
  if (!m_bInit && InitialTrans() != 0) return 65535;
  if (pTmpFilePath == nullptr || pDstFilePath == nullptr) {
    LOG_ERROR("[Rec]Input pDstFilePath = NULL.\n");
    return 65535;
  }
  if (wcsstr(pTmpFilePath, L".tmp") == nullptr) {
    LOG_ERROR("[Rec]Input pTmpFilePath doesn't include substring \".tmp\"\n");
    return RT_ERR_PATH;
  }
  // The output names replace the last three characters: only a name ending
  // in ".tmp" gives ".mp4" (a.tmpx would give a.tmp4).
  const size_t nTmpLen = wcslen(pTmpFilePath);
  if (nTmpLen < 4 || wcscmp(pTmpFilePath + nTmpLen - 4, L".tmp") != 0) {
    LOG_ERROR("[Rec]Input pTmpFilePath does not end in \".tmp\": %ls\n", pTmpFilePath);
    return RT_ERR_PATH;
  }
  // One transfer at a time: the files of a prepared or running transfer
  // stay as they are until it has ended.
  if (m_bDstFileReady) {
    LOG_ERROR("[Rec]A transfer is already prepared or running.\n");
    LOG_ERROR("[Rec]Cannot open input pTmpFilePath = %ls\n", pTmpFilePath);
    return 65535;
  }
  const std::string strTmp = plat::WideToUtf8(pTmpFilePath);
  const std::string strDir = plat::WideToUtf8(pDstFilePath);
  if (strTmp.size() >= MAX_MC_PATH) {
    LOG_ERROR("[Rec]pTmpFilePath is too long: %u bytes.\n", static_cast<u32>(strTmp.size()));
    return RT_ERR_PATH;
  }
  const std::string strName = outname::NextFreeName(strDir, outname::SwapExtension(outname::NameOf(strTmp), "mp4"));
  // The name always goes inside the directory, with or without its trailing '/'.
  std::string strDst = strDir;
  if (!strDst.empty() && strDst.back() != '/') strDst += '/';
  strDst += strName;
  if (strDst.size() >= MAX_MC_PATH) {
    LOG_ERROR("[Rec]The MP4 path is too long: %s\n", strDst.c_str());
    return RT_ERR_PATH;
  }

  CAutoLockCom lock(&m_csPipeline);
  if (!HasPipeline()) {
    LOG_ERROR("[Rec]--- SetDstFilePath failed. Initialize Record Transfer has not been done.\n");
    return 65535;
  }
  unsigned int dwTotalSize = 0;
  const u16 wOpen = m_pcTmpFileRead->Open(pTmpFilePath, 1, dwTotalSize);
  if (wOpen != 0) {
    LOG_ERROR("[Rec]Cannot open input pTmpFilePath = %ls\n", pTmpFilePath);
    return wOpen;
  }
  char achDst[MAX_MC_PATH];
  CopyPath(achDst, strDst);
  // A callback kept by the writer announces the file in Create.
  m_bFirstMp4Announced = m_bWriterHasNewFileCB;
  const int nCreate = m_cPipeline.Mp4()->Create(achDst);
  if (nCreate != 0) {
    LOG_ERROR("[Rec]Create Mp4 file failed. FilePath = %s\n", achDst);
    // Left open, the reader would refuse every later transfer.
    m_pcTmpFileRead->Close();
    return static_cast<u16>(nCreate);
  }
  {
    CAutoLockCom statusLock(&m_csStatus);
    memset(m_ptTransStatus.get(), 0, sizeof(tagTransStatus));
    m_ptTransStatus->dwFrameRate = kOutFrameRate;
    CopyPath(m_ptTransStatus->achTmpFile, strTmp);
    CopyPath(m_ptTransStatus->achDstFile, strDst);
    m_ptTransStatus->dwTotalSize = dwTotalSize;
  }
  // A stop request belongs to the transfer it was made for.
  m_bStopTrans = FALSE;
  m_dwErrorId = 0;
  m_bDeleteOutput = FALSE;
  m_bDstFileReady = TRUE;
  return 0;
}

u16 CTransferWrapper::StartTrans(BOOL32 bStart, BOOL32 bOption) {
  LOG_INFO("[Rec][Status]Start Record Transfer ---\n");
  if (bStart) {
    m_bStartTrans = TRUE;
  } else {
    m_bStopTrans = TRUE;
  }
  m_bOption = static_cast<u32>(bOption);
  return 0;
}

u16 CTransferWrapper::SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData) {
  CAutoLockCom lock(&m_csPipeline);
  if (pfCB == nullptr || !m_cPipeline.IsBuilt()) {
    LOG_ERROR("[Rec]SetNewMp4CB refused: pfCB = %p, the transfer pipeline %s.\n", reinterpret_cast<void*>(pfCB),
              m_cPipeline.Mp4() ? "exists" : "does not exist yet");
    return 65535;
  }
  if (m_cPipeline.Mp4()->SetNewMp4CB(pfCB, dwUserData) != 0) return 65535;
  if (m_cPipeline.AudDec()->SetNewWavCB(pfCB, dwUserData) != 0) return 65535;
  m_pfNewMp4CB = pfCB;
  m_dwNewMp4UserData = dwUserData;
  m_bWriterHasNewFileCB = TRUE;
  // The host registers after SetDstFilePath has created the MP4 file: it
  // hears of that file now, as of every later one.
  if (m_bDstFileReady && !m_bFirstMp4Announced) {
    m_bFirstMp4Announced = TRUE;
    wchar_t awcName[MAX_MC_PATH];
    {
      CAutoLockCom statusLock(&m_csStatus);
      ToWideBuf(m_ptTransStatus->achDstFile, awcName);
    }
    LOG_CONSOLE("m_pNewMp4CB>>>%ls\n", awcName);
    pfCB(awcName, RT_CB_PATH_BUF_SIZE, emFileType_Mp4, dwUserData);
  }
  return 0;
}

u16 CTransferWrapper::SetRecTransOverCB(PFRecTransOverCB pfCB) {
  if (pfCB == nullptr) {
    LOG_ERROR("[Rec]SetRecTransOverCB refused: pfCB = NULL.\n");
    return 65535;
  }
  CAutoLockCom lock(&m_csPipeline);
  if (!HasPipeline()) {
    LOG_ERROR("[Rec]SetRecTransOverCB refused: the transfer pipeline does not exist yet.\n");
    return 65535;
  }
  m_pfTransOverCB.store(pfCB);
  return 0;
}

u16 CTransferWrapper::SaveOneAudToWav(BOOL32 bSave) {
  CAutoLockCom lock(&m_csPipeline);
  if (!m_bDstFileReady || !m_cPipeline.AudDec()) {
    LOG_ERROR("[Rec]SaveOneAudToWav refused: no transfer is prepared.\n");
    return 65535;
  }
  if (!m_pcWavFile) m_pcWavFile.reset(new (std::nothrow) CFilePro);
  if (!m_pcWavFile) {
    LOG_ERROR("[quit]>>> m_pcWavFile is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  std::string strTmp;
  {
    CAutoLockCom statusLock(&m_csStatus);
    strTmp = m_ptTransStatus->achTmpFile;
  }
  const std::string strWav = outname::SwapExtension(strTmp, "wav");
  const std::string strDir = outname::DirOf(strWav);
  const std::string strName = outname::NextFreeName(strDir, outname::NameOf(strWav));
  const std::string strPath = strDir.empty() ? strName : strDir + "/" + strName;
  ToWideBuf(strPath, m_awcWavFile);
  LOG_CONSOLE("SaveAudToFile>>>%ls\n", m_awcWavFile);
  if (m_cPipeline.AudDec()->SaveAudToWav(bSave, m_awcWavFile, m_pcWavFile.get()) != 0) {
    m_bSaveWav = FALSE;
    return 65535;
  }
  m_bSaveWav = bSave;
  return 0;
}

u16 CTransferWrapper::SetCompStaticPicture(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic) {
  CAutoLockCom lock(&m_csPipeline);
  CRecVidCompWrapper* pcComp = m_cPipeline.VidComp();
  if (pcComp == nullptr) {
    LOG_ERROR("[quit]>>> m_pcRecVidComp is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (pStaticBmpPath == nullptr) return static_cast<u16>(pcComp->SetStaticPicBmp(nullptr, bSetStaticPic, 1));
  wchar_t awcPath[MAX_MC_PATH];
  ToWideBuf(plat::WideToUtf8(pStaticBmpPath), awcPath);
  return static_cast<u16>(pcComp->SetStaticPicBmp(awcPath, bSetStaticPic, 1));
}

unsigned long long CTransferWrapper::GetMp4BytesForTest() const {
  CAutoLockCom lock(&m_csPipeline);
  return m_cPipeline.Mp4() ? m_cPipeline.Mp4()->GetBytesHandedIn() : 0;
}

u16 CTransferWrapper::GetTransStatus(tagTransStatus* ptStatus) const {
  if (ptStatus == nullptr) return 65535;
  CAutoLockCom lock(&m_csStatus);
  if (!m_ptTransStatus) {
    memset(ptStatus, 0, sizeof(*ptStatus));
    return 65535;
  }
  memcpy(ptStatus, m_ptTransStatus.get(), sizeof(*ptStatus));
  return 0;
}

// ---- Hand-overs to the paths (read thread) ----

u16 CTransferWrapper::SetVidNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip) {
  const u32 r = m_cPipeline.SetVidNextMode(ptMode, pdwFrameRate, bSkip);
  if (r == 0) {
    CAutoLockCom lock(&m_csStatus);
    m_ptTransStatus->tVidMode = *ptMode;
  }
  LOG_INFO("[Rec][Status]Record Transfer SetVidNextMode---\n");
  return static_cast<u16>(r);
}

u16 CTransferWrapper::SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip) {
  const u16 r = static_cast<u16>(m_cPipeline.SetAudNextMode(ptMode, bSkip));
  if (r == 0) {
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
  tPass.pbyPayload.reset(new (std::nothrow) u8[kPayloadBufSize]);
  if (!tPass.pbyPayload) {
    LOG_ERROR("Memory allocation failed with operator \"new\". pointer pbyPayload = NULL.\n");
    return;
  }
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

bool CTransferWrapper::BeginPass(TPassState* ptPass) {
  m_dwStartTick = plat::TickCountMs();
  memset(&m_tFileHdr, 0, sizeof(m_tFileHdr));
  if (m_pcTmpFileRead->Read(&m_tFileHdr) != 0) {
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
  ptPass->bHeaderPending = false;
  {
    CAutoLockCom statusLock(&m_csStatus);
    m_ptTransStatus->dwReadSize = kFileHdrBytes;
    m_ptTransStatus->dwMode = m_tFileHdr.dwMode;
  }
  m_tFileHdr.dwFrameRate = kOutFrameRate;
  m_tFileHdr.dwHeight = kOutHeight;
  m_tFileHdr.dwWidth = kOutWidth;
  m_cNewFile.Reset();
  m_cPipeline.Start(m_tFileHdr.dwMode, m_dwMp4SizeLimitForTest);
  m_cSchedule.Begin(m_tFileHdr.dwMode);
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
  const u16 wRead = m_pcTmpFileRead->Read(ptFrame, ptPass->pbyPayload.get(), kPayloadBufSize);
  if (wRead == 0) {
    ptFrame->pData = ptPass->pbyPayload.get();
    CAutoLockCom statusLock(&m_csStatus);
    ptStatus->dwReadSize += ptFrame->dwDataLen + kFrameHdrBytes;
  }
  if (wRead != 0 || m_bStopTrans) {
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
  // Frames still held for reordering go on before the paths are closed.
  const u32 rHeld = m_cSchedule.Flush();
  if (rHeld == CTransferSchedule::SCHED_MODE_REFUSED || rHeld == CTransferSchedule::SCHED_DATA_REFUSED) {
    FailPass(ptPass, rHeld);
    return;
  }
  LOG_CONSOLE("*******SetAudData time = %lu us, total time = %lu ms, EncCnt = %lu\n",
              static_cast<unsigned long>(m_qwAudSetDataLastUs),
              static_cast<unsigned long>(g_qwAudSetDataTotalUs.load() / 1000), 0ul);
  const bool bAtEnd = m_pcTmpFileRead->IsFileEnd() != 0;
  if (bAtEnd) m_cIntake.Finish();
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
  if (r != 0) {
    FailPass(ptPass, TRANS_ERR_MODE);
    return;
  }
  m_bStartTrans = FALSE;
  m_bStopTrans = FALSE;
  m_cStallWatch.Arm(plat::TickCountMs());
  m_bAwaitOver = TRUE;
}

void CTransferWrapper::FailPass(TPassState* ptPass, u32 dwErrorId) {
  m_dwErrorId = dwErrorId;
  ptPass->Restart();
  m_pcTmpFileRead->Close();
  ReSet();
}

void CTransferWrapper::WatchFlushedPipeline() {
  if (!m_bAwaitOver || m_bResetReq || m_dwStallLimitMs == 0) return;
  long long llSignature;
  {
    CAutoLockCom lock(&m_csStatus);
    const tagTransStatus* ptStatus = m_ptTransStatus.get();
    llSignature = CStallWatch::Signature(plat::FileSizeOfPath(ptStatus->achDstFile),
                                         m_cPipeline.Mp4()->GetSwitchToNextNum(), ptStatus->bVidOver,
                                         ptStatus->bAudOver);
  }
  u32 dwIdleMs = 0;
  if (!m_cStallWatch.Stalled(llSignature, plat::TickCountMs(), m_dwStallLimitMs, &dwIdleMs)) return;
  LOG_ERROR("[Rec]The transfer pipeline made no progress for %u ms after the end of the record file.\n", dwIdleMs);
  m_bAwaitOver = FALSE;
  if (m_dwErrorId == 0) m_dwErrorId = TRANS_ERR_MODE;
  m_cPipeline.Mp4()->Start(FALSE);
  ReSet();
}

// ---- Completion ----

u16 CTransferWrapper::SetFinishTime(u32 dwAudLastTime, u32 dwVidLastTime) {
  u32 dwMode = 0;
  {
    CAutoLockCom lock(&m_csStatus);
    if (m_ptTransStatus) dwMode = m_ptTransStatus->dwMode;
  }
  tagRecordVidMode tVid;
  const u32 r = m_cPipeline.Flush(dwMode, dwAudLastTime, dwVidLastTime, &tVid);
  if (r == 0) {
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
        if (dwVidPathError != 0 && m_dwErrorId == 0) {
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
  if (m_dwErrorId == 0 && m_bDstFileReady) {
    // The paths go on after a failed write (a full disk): the file, not
    // their end reports, tells whether the transfer succeeded.
    std::string strDst;
    {
      CAutoLockCom lock(&m_csStatus);
      if (m_ptTransStatus) strDst = m_ptTransStatus->achDstFile;
    }
    CTransferOutputCheck cCheck;
    if (!strDst.empty() && cCheck.Check(strDst, m_bSawVideo, m_bSawAudio) != 0) {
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
  }
  std::string strTmp, strDst;
  {
    CAutoLockCom lock(&m_csStatus);
    if (m_ptTransStatus) {
      strTmp = m_ptTransStatus->achTmpFile;
      strDst = m_ptTransStatus->achDstFile;
    }
  }
  if (dwErrorId != 0 && m_bDstFileReady && !strDst.empty()) {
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
    if (dwErrorId != 0) {
      LOG_ERROR("[Rec]transfer error id = %u.\n", dwErrorId);
      m_ptTransStatus.reset();
    } else if (m_ptTransStatus) {
      memset(m_ptTransStatus.get(), 0, sizeof(tagTransStatus));
    }
  }
  m_dwErrorId = 0;
  // Last: the orchestrator is ready for the next transfer when the host hears of this one.
  RealTransferOverCB(dwErrorId, strTmp.c_str(), strDst.c_str());
}

void CTransferWrapper::RealTransferOverCB(u32 dwErrorId, const char* pchTmpFile, const char* pchDstFile) {
  PFRecTransOverCB pfCB = m_pfTransOverCB.load();
  if (pfCB == nullptr) return;
  wchar_t awcTmp[MAX_MC_PATH];
  wchar_t awcDst[MAX_MC_PATH];
  ToWideBuf(pchTmpFile, awcTmp);
  ToWideBuf(pchDstFile, awcDst);
  LOG_CONSOLE("TransferOverCB>>>%ls, %ls\n", awcTmp, awcDst);
  pfCB(awcTmp, awcDst, RT_CB_PATH_BUF_SIZE, dwErrorId);
  LOG_INFO("[Rec][Status]Transfer over callback is called.\n");
}

void CTransferWrapper::Destroy() {
  LOG_INFO("[Rec][Status]Destroy Record Transfer ---\n");
  DestroyTask();
  const bool bInTransfer = m_bDstFileReady && !m_bResetReq;
  std::string strTmp, strDst;
  {
    CAutoLockCom lock(&m_csPipeline);
    if (m_bDstFileReady && HasPipeline()) {
      // Let a running transfer's paths wind down before they are deleted.
      SetFinishTime(m_cSchedule.AudLastTime(), m_cSchedule.VidLastTime());
      plat::SleepMs(100);
    }
    DeletePipeline();
    CAutoLockCom statusLock(&m_csStatus);
    if (m_ptTransStatus) {
      strTmp = m_ptTransStatus->achTmpFile;
      strDst = m_ptTransStatus->achDstFile;
    }
    m_ptTransStatus.reset();
  }
  m_bDstFileReady = FALSE;
  // A transfer cut off by the teardown still ends with its one callback.
  if (bInTransfer) RealTransferOverCB(TRANS_ERR_READ, strTmp.c_str(), strDst.c_str());
}
