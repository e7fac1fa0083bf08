/*
 * Set-up and the host's calls of the transfer orchestrator. The constructor registers the object
 * with the console's registry, and the destructor removes it before tearing anything down.
 * InitialTrans builds the pipeline and the record-file reader, and creates the "ReadTmpFile" task
 * the first time. SetDstFilePath checks the paths, opens the record file, creates the MP4 file,
 * resets every per-transfer setting and moves the state to prepared; StartTrans then only raises
 * the start or stop request that the read thread acts on. The settings calls hold m_csPipeline,
 * and where both locks are held m_csStatus is taken inside it. Destroy stops the task, flushes and
 * deletes the pipeline, and reports a transfer it cut off.
 */
#include "transfer/TransferWrapper.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "audio/RecAudDecWrapper.h"
#include "base/CodecWrapperLog.h"
#include "mp4/Mp4RecorderControl.h"
#include "record/RecordFile.h"
#include "record/RecordNames.h"
#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"
#include "transfer/TransferOutputNames.h"
#include "transfer/TransferRegistry.h"
#include "video/RecVidCompWrapper.h"

namespace {

// The frame rate written into every fresh or reset status record.
constexpr u32 kOutFrameRate = CTransferOutput::kDefaultFrameRate;
// Stored as dwSize of the record-file header that the constructor prepares.
constexpr u32 kFileHdrBytes = MC_FILE_HDR_DISK_SIZE;

// Copies at most MAX_MC_PATH - 1 bytes and always terminates, so pchDst must hold MAX_MC_PATH
// bytes; longer text is cut off, which is why the callers check lengths first.
void CopyPath(char* pchDst, const std::string& src) {
  const size_t n = std::min(src.size(), static_cast<size_t>(MAX_MC_PATH - 1));
  memcpy(pchDst, src.data(), n);
  pchDst[n] = '\0';
}

// UTF-8 text into a 260-character wide buffer (at most 259 converted).
void ToWideBuf(const std::string& src, wchar_t* pwcDst) {
  // pwcDst must hold MAX_MC_PATH wide characters; the result is always terminated.
  std::wstring w = plat::Utf8ToWide(src.c_str());
  const size_t n = std::min(w.size(), static_cast<size_t>(MAX_MC_PATH - 1));
  wmemcpy(pwcDst, w.data(), n);
  pwcDst[n] = L'\0';
}

}  // namespace

// C entry points for the registry; each only forwards the pointer.
void RegisTransfer(CTransferWrapper* pcTransfer) { RegisterTransfer(pcTransfer); }

void UnRegisTransfer(CTransferWrapper* pcTransfer) { UnregisterTransfer(pcTransfer); }

// The schedule gets this object as its sink and the reorder window. The header is zeroed and given
// version 1 and its disk size. The object registers last, so the registry can reach it only once
// it is fully built.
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
  // Destroy also stops the read thread and sends the transfer-over callback for a transfer cut off
  // mid-way.
  Destroy();
}

// Both the built stages and the reader must exist; SetDstFilePath and SetRecTransOverCB refuse
// otherwise.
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
  // The writer that kept the host's new-file callback is gone, so a new writer announces nothing
  // in Create until SetNewMp4CB is called again.
  m_bWriterHasNewFileCB = FALSE;
  // The WAV file and the reader go with the pipeline, so HasPipeline stays false until
  // InitialTrans runs again.
  m_pcWavFile.reset();
  m_pcTmpFileRead.reset();
  CAutoLockCom over(&m_csOver);
  // Cleared only after TearDown has returned, so end reports count again only for the next
  // pipeline.
  m_bTearingDown = FALSE;
}

// m_bInit is cleared first, so any failure below leaves it false and the next SetDstFilePath tries
// again.
u16 CTransferWrapper::InitialTrans() {
  m_bInit = FALSE;
  {
    CAutoLockCom lock(&m_csStatus);
    // The status record is allocated once and kept; each call only zeroes it.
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
  m_pcTmpFileRead.reset(new (std::nothrow) CRecordFile);
  if (!m_pcTmpFileRead) {
    LOG_ERROR("[quit]>>> m_pcTmpFileRead is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  // Each side's end report of the new pipeline is routed to OnPathEnded.
  const u16 wRet = m_cPipeline.Build([this](BOOL32 bAudio) { OnPathEnded(bAudio); });
  if (wRet != RT_OK) {
    DeletePipeline();
    return wRet;
  }

  // The read thread is created once per object; a rebuilt pipeline reuses it.
  if (!m_bTaskCreated) {
    u32 adwPriority[1] = {TASK_PRI_HIGHEST};
    char achName[] = "ReadTmpFile";
    char* apchName[1] = {achName};
    if (CreateTask(1, adwPriority, apchName, nullptr) != TASK_OK) {
      LOG_ERROR("[Rec]CreateTask(ReadTmpFile) failed. create thread failed.\n");
      DeletePipeline();
      return RT_ERR_GENERIC;
    }
    m_bTaskCreated = TRUE;
  }
  // Set only after every step has succeeded; the counter counts successful builds.
  m_bInit = TRUE;
  ++m_dwPipelineCreateCount;
  LOG_INFO("[Rec][Status]--- Initialize Record Transfer.\n");
  return RT_OK;
}

// Builds the pipeline on first use. pDstFilePath is the destination directory, not a file.
u16 CTransferWrapper::SetDstFilePath(const wchar_t* pTmpFilePath, wchar_t* pDstFilePath) {
  if (!m_bInit && InitialTrans() != RT_OK) return RT_ERR_GENERIC;
  if (pTmpFilePath == nullptr || pDstFilePath == nullptr) {
    LOG_ERROR("[Rec]Input pDstFilePath = NULL.\n");
    return RT_ERR_GENERIC;
  }
  // Two checks: the text must contain ".tmp" and end in it, so "a.tmp" passes and "a.tmp.bak"
  // fails the second one.
  if (wcsstr(pTmpFilePath, L".tmp") == nullptr) {
    LOG_ERROR("[Rec]Input pTmpFilePath doesn't include substring \".tmp\"\n");
    return RT_ERR_PATH;
  }
  // The output names replace the last three characters: only a name ending
  // in ".tmp" gives ".mp4" (a.tmpx would give a.tmp4).
  const size_t nTmpLen = wcslen(pTmpFilePath);
  // The length test keeps the pointer arithmetic inside the string.
  if (nTmpLen < 4 || wcscmp(pTmpFilePath + nTmpLen - 4, L".tmp") != 0) {
    LOG_ERROR("[Rec]Input pTmpFilePath does not end in \".tmp\": %ls\n", pTmpFilePath);
    return RT_ERR_PATH;
  }
  // One transfer at a time: the files of a prepared or running transfer
  // stay as they are until it has ended.
  if (m_cState.InTransfer()) {
    LOG_ERROR("[Rec]A transfer is already prepared or running.\n");
    LOG_ERROR("[Rec]Cannot open input pTmpFilePath = %ls\n", pTmpFilePath);
    return RT_ERR_GENERIC;
  }
  // Lengths are measured in UTF-8 bytes, since CopyPath copies bytes into buffers of MAX_MC_PATH;
  // a path of MAX_MC_PATH - 1 bytes still fits.
  const std::string strTmp = plat::WideToUtf8(pTmpFilePath);
  const std::string strDir = plat::WideToUtf8(pDstFilePath);
  if (strTmp.size() >= MAX_MC_PATH) {
    LOG_ERROR("[Rec]pTmpFilePath is too long: %u bytes.\n", static_cast<u32>(strTmp.size()));
    return RT_ERR_PATH;
  }
  const std::string strDst = transname::Mp4PathFor(strTmp, strDir);
  if (strDst.size() >= MAX_MC_PATH) {
    LOG_ERROR("[Rec]The MP4 path is too long: %s\n", strDst.c_str());
    return RT_ERR_PATH;
  }

  // The checks above touch no pipeline object, so the lock is taken only here.
  CAutoLockCom lock(&m_csPipeline);
  if (!HasPipeline()) {
    LOG_ERROR("[Rec]--- SetDstFilePath failed. Initialize Record Transfer has not been done.\n");
    return RT_ERR_GENERIC;
  }
  // Picture settings last one transfer.
  m_cOutput.Reset();
  // Filled by Open and stored in the status record.
  unsigned int dwTotalSize = 0;
  const u16 wOpen = m_pcTmpFileRead->Open(pTmpFilePath, 1, dwTotalSize);
  if (wOpen != RT_OK) {
    LOG_ERROR("[Rec]Cannot open input pTmpFilePath = %ls\n", pTmpFilePath);
    return wOpen;
  }
  char achDst[MAX_MC_PATH];
  CopyPath(achDst, strDst);
  // A callback kept by the writer announces the file in Create.
  m_bFirstMp4Announced = m_bWriterHasNewFileCB;
  // When this fails the reader is closed, but the state stays idle, so the host may call again.
  const int nCreate = m_cPipeline.Mp4()->Create(achDst);
  if (nCreate != RT_S_OK) {
    LOG_ERROR("[Rec]Create Mp4 file failed. FilePath = %s\n", achDst);
    // Left open, the reader would refuse every later transfer.
    m_pcTmpFileRead->Close();
    return static_cast<u16>(nCreate);
  }
  {
    CAutoLockCom statusLock(&m_csStatus);
    // The record is rewritten whole under m_csStatus, so GetTransStatus never copies one that is
    // half filled in.
    memset(m_ptTransStatus.get(), 0, sizeof(tagTransStatus));
    m_ptTransStatus->dwFrameRate = kOutFrameRate;
    CopyPath(m_ptTransStatus->achTmpFile, strTmp);
    CopyPath(m_ptTransStatus->achDstFile, strDst);
    m_ptTransStatus->dwTotalSize = dwTotalSize;
    m_strTmpFile = strTmp;
  }
  // The reading settings belong to the transfer they were made for.
  m_tReadSetup = CTransferReadThread::TSetup();
  m_cRead.ClearEndFollow();
  // The error id, the output-deletion flag, the read settings and the follow end are reset
  // together, so nothing carries over from the last transfer.
  m_dwErrorId = TRANS_OK;
  m_bDeleteOutput = FALSE;
  // Captions belong to the transfer they were asked for.
  if (CRecVidCompWrapper* pcComp = m_cPipeline.VidComp()) pcComp->SetCaptionNames({});
  // A stop request belongs to the transfer it was made for.
  m_cState.Prepare();
  return RT_OK;
}

// Only raises a request in m_cState: a start made while idle waits for Prepare, and a stop is read
// by the read thread at its next frame.
u16 CTransferWrapper::StartTrans(BOOL32 bStart, BOOL32 /*bOption*/) {
  LOG_INFO("[Rec][Status]Start Record Transfer ---\n");
  if (bStart) {
    m_cState.RequestStart();
  } else {
    m_cState.RequestStop();
  }
  return RT_OK;
}

// Runs under the registry's lock; StartTrans(FALSE) only sets an atomic flag, so it cannot block
// on the registry.
void CTransferWrapper::StopTransfer() { StartTrans(FALSE, TRUE); }

// Needs only the built stages, not the reader. The same callback goes to the MP4 writer and to the
// audio decoder for WAV files.
u16 CTransferWrapper::SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData) {
  CAutoLockCom lock(&m_csPipeline);
  if (pfCB == nullptr || !m_cPipeline.IsBuilt()) {
    LOG_ERROR("[Rec]SetNewMp4CB refused: pfCB = %p, the transfer pipeline %s.\n", reinterpret_cast<void*>(pfCB),
              m_cPipeline.Mp4() ? "exists" : "does not exist yet");
    return RT_ERR_GENERIC;
  }
  if (m_cPipeline.Mp4()->SetNewMp4CB(pfCB, dwUserData) != RT_OK) return RT_ERR_GENERIC;
  if (m_cPipeline.AudDec()->SetNewWavCB(pfCB, dwUserData) != RT_OK) return RT_ERR_GENERIC;
  m_pfNewMp4CB = pfCB;
  m_dwNewMp4UserData = dwUserData;
  // Remembered until DeletePipeline, so SetDstFilePath knows whether Create will announce its
  // file.
  m_bWriterHasNewFileCB = TRUE;
  // The host registers after SetDstFilePath has created the MP4 file: it
  // hears of that file now, as of every later one.
  if (m_cState.InTransfer() && !m_bFirstMp4Announced) {
    m_bFirstMp4Announced = TRUE;
    wchar_t awcName[MAX_MC_PATH];
    {
      CAutoLockCom statusLock(&m_csStatus);
      // The name is read under m_csStatus; the host's callback then runs while m_csPipeline is
      // still held.
      ToWideBuf(m_ptTransStatus->achDstFile, awcName);
    }
    LOG_CONSOLE("m_pNewMp4CB>>>%ls\n", awcName);
    pfCB(awcName, RT_CB_PATH_BUF_SIZE, emFileType_Mp4, dwUserData);
  }
  return RT_OK;
}

// Stored atomically because RealTransferOverCB loads it on the read thread without a lock.
u16 CTransferWrapper::SetRecTransOverCB(PFRecTransOverCB pfCB) {
  if (pfCB == nullptr) {
    LOG_ERROR("[Rec]SetRecTransOverCB refused: pfCB = NULL.\n");
    return RT_ERR_GENERIC;
  }
  CAutoLockCom lock(&m_csPipeline);
  if (!HasPipeline()) {
    LOG_ERROR("[Rec]SetRecTransOverCB refused: the transfer pipeline does not exist yet.\n");
    return RT_ERR_GENERIC;
  }
  m_pfTransOverCB.store(pfCB);
  return RT_OK;
}

// Accepted only while a transfer is prepared or running and the audio decoder exists; SetLoudness
// judges the range.
u16 CTransferWrapper::SetTransAudioParam(const TRtTransAudioParam* ptParam) {
  if (ptParam == nullptr || ptParam->dwVer != 1 || ptParam->dwSize != sizeof(TRtTransAudioParam)) {
    LOG_ERROR("[Rec]SetTransAudioParam refused: not a version 1 record of %u bytes.\n",
              static_cast<unsigned>(sizeof(TRtTransAudioParam)));
    return RT_ERR_GENERIC;
  }
  CAutoLockCom lock(&m_csPipeline);
  if (!m_cState.InTransfer() || !m_cPipeline.AudDec()) {
    LOG_ERROR("[Rec]SetTransAudioParam refused: no transfer is prepared.\n");
    return RT_ERR_GENERIC;
  }
  // The target comes in tenths: -230 gives -23.0 LUFS.
  const double lufs = ptParam->nTargetLufsTenths / 10.0;
  if (m_cPipeline.AudDec()->SetLoudness(ptParam->bLoudness, lufs) != RT_OK) {
    LOG_ERROR("[Rec]SetTransAudioParam refused: target %.1f LUFS is out of range.\n", lufs);
    return RT_ERR_GENERIC;
  }
  LOG_INFO("[Rec][Status]transfer audio: loudness %s, target %.1f LUFS\n", ptParam->bLoudness ? "on" : "off", lufs);
  return RT_OK;
}

// Accepted only in the prepared phase, because the read thread copies m_tReadSetup when the
// transfer starts.
u16 CTransferWrapper::SetTransReadParam(const TRtTransReadParam* ptParam) {
  if (ptParam == nullptr || ptParam->dwVer != 1 || ptParam->dwSize != sizeof(TRtTransReadParam)) {
    LOG_ERROR("[Rec]SetTransReadParam refused: not a version 1 record of %u bytes.\n",
              static_cast<unsigned>(sizeof(TRtTransReadParam)));
    return RT_ERR_GENERIC;
  }
  CAutoLockCom lock(&m_csPipeline);
  // The read thread takes the settings when the transfer starts.
  if (!m_cState.Is(CTransferState::Phase::kPrepared)) {
    LOG_ERROR("[Rec]SetTransReadParam refused: no transfer is prepared, or it has started.\n");
    return RT_ERR_GENERIC;
  }
  CTransferReadThread::TSetup tSetup;
  tSetup.bJoinPieces = ptParam->bJoinPieces != 0;
  tSetup.bFollow = ptParam->bFollow != 0;
  // A zero limit keeps the TSetup default.
  if (ptParam->dwQuietLimitMs != 0) tSetup.dwQuietLimitMs = ptParam->dwQuietLimitMs;
  // Replaced whole, so every field not given returns to its default.
  m_tReadSetup = tSetup;
  LOG_INFO("[Rec][Status]transfer reading: pieces %s, follow %s, quiet-time limit %u ms\n",
           tSetup.bJoinPieces ? "joined" : "one", tSetup.bFollow ? "on" : "off", tSetup.dwQuietLimitMs);
  return RT_OK;
}

// Takes no lock and works in any phase.
u16 CTransferWrapper::EndTransFollow() {
  m_cRead.EndFollow();
  return RT_OK;
}

// On a bad record nothing is written into it.
u16 CTransferWrapper::GetTransFollowStatus(TRtTransFollowStatus* ptStatus) const {
  if (ptStatus == nullptr || ptStatus->dwVer != 1 || ptStatus->dwSize != sizeof(TRtTransFollowStatus))
    return RT_ERR_GENERIC;
  ptStatus->dwPiece = m_cRead.Piece();
  ptStatus->dwMissingPieces = m_cRead.MissingPieces();
  ptStatus->dwBehindMs = m_cRead.BehindMs();
  ptStatus->dwWorstBehindMs = m_cRead.WorstBehindMs();
  ptStatus->bCaughtUp = m_cRead.CaughtUp() ? TRUE : FALSE;
  return RT_OK;
}

// Only before the start, since the read thread copies m_cOutput when the transfer begins; the
// result is that of CTransferOutput::Set.
u16 CTransferWrapper::SetTransVideoParam(const TRtTransVideoParam* ptParam) {
  if (ptParam == nullptr) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: ptParam = NULL.\n");
    return RT_ERR_GENERIC;
  }
  CAutoLockCom lock(&m_csPipeline);
  if (!m_cState.Is(CTransferState::Phase::kPrepared)) {
    LOG_ERROR("[Rec]SetTransVideoParam refused: no transfer is prepared, or it has started.\n");
    return RT_ERR_GENERIC;
  }
  return m_cOutput.Set(*ptParam);
}

// bNames FALSE hands the compositor an empty list, which clears the captions.
u16 CTransferWrapper::SetTransCaptions(BOOL32 bNames) {
  CAutoLockCom lock(&m_csPipeline);
  CRecVidCompWrapper* pcComp = m_cPipeline.VidComp();
  if (!m_cState.InTransfer() || pcComp == nullptr) {
    LOG_ERROR("[Rec]SetTransCaptions refused: no transfer is prepared.\n");
    return RT_ERR_GENERIC;
  }
  std::vector<std::string> astrNames;
  if (bNames) {
    std::string strTmp;
    {
      CAutoLockCom statusLock(&m_csStatus);
      // Copied under m_csStatus, so the file is read without holding that lock.
      strTmp = m_strTmpFile;
    }
    CRecordNames cNames;
    // A missing or empty names file is only logged; the list still gets kMaxPorts entries from
    // cNames.
    if (!cNames.Load(strTmp) || cNames.Empty()) {
      LOG_INFO("[Rec]No participant names beside %s: no captions.\n", strTmp.c_str());
    }
    for (u32 i = 0; i < CRecordNames::kMaxPorts; ++i) astrNames.push_back(cNames.Get(i));
  }
  pcComp->SetCaptionNames(astrNames);
  return RT_OK;
}

// The WAV file object is created once per pipeline and is dropped by DeletePipeline.
u16 CTransferWrapper::SaveOneAudToWav(BOOL32 bSave) {
  CAutoLockCom lock(&m_csPipeline);
  if (!m_cState.InTransfer() || !m_cPipeline.AudDec()) {
    LOG_ERROR("[Rec]SaveOneAudToWav refused: no transfer is prepared.\n");
    return RT_ERR_GENERIC;
  }
  if (!m_pcWavFile) m_pcWavFile.reset(new (std::nothrow) CRecordFile);
  if (!m_pcWavFile) {
    LOG_ERROR("[quit]>>> m_pcWavFile is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  std::string strTmp;
  {
    CAutoLockCom statusLock(&m_csStatus);
    strTmp = m_ptTransStatus->achTmpFile;
  }
  // The WAV path is derived from the record file's path in the status record.
  ToWideBuf(transname::WavPathFor(strTmp), m_awcWavFile);
  LOG_CONSOLE("SaveAudToFile>>>%ls\n", m_awcWavFile);
  if (m_cPipeline.AudDec()->SaveAudToWav(bSave, m_awcWavFile, m_pcWavFile.get()) != RT_OK) {
    // On failure recording stays off, whatever bSave asked for.
    m_bSaveWav = FALSE;
    return RT_ERR_GENERIC;
  }
  m_bSaveWav = bSave;
  return RT_OK;
}

// Not tied to a transfer's phase: it works whenever the compositor exists.
u16 CTransferWrapper::SetCompStaticPicture(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic) {
  CAutoLockCom lock(&m_csPipeline);
  CRecVidCompWrapper* pcComp = m_cPipeline.VidComp();
  if (pcComp == nullptr) {
    LOG_ERROR("[quit]>>> m_pcRecVidComp is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (pStaticBmpPath == nullptr) return static_cast<u16>(pcComp->SetStaticPicBmp(nullptr, bSetStaticPic, 1));
  wchar_t awcPath[MAX_MC_PATH];
  // The round trip through UTF-8 bounds the path to MAX_MC_PATH - 1 characters.
  ToWideBuf(plat::WideToUtf8(pStaticBmpPath), awcPath);
  return static_cast<u16>(pcComp->SetStaticPicBmp(awcPath, bSetStaticPic, 1));
}

// Both test readers return 0 when there is no MP4 writer.
unsigned long long CTransferWrapper::GetMp4BytesForTest() const {
  CAutoLockCom lock(&m_csPipeline);
  return m_cPipeline.Mp4() ? CMp4RecorderControl(*m_cPipeline.Mp4()).GetBytesHandedIn() : 0;
}

unsigned long long CTransferWrapper::GetMp4FillForTest() const {
  CAutoLockCom lock(&m_csPipeline);
  return m_cPipeline.Mp4() ? CMp4RecorderControl(*m_cPipeline.Mp4()).GetFileFillCounted() : 0;
}

// The record is copied under m_csStatus, so it cannot be freed by Destroy during the copy.
u16 CTransferWrapper::GetTransStatus(tagTransStatus* ptStatus) const {
  if (ptStatus == nullptr) return RT_ERR_GENERIC;
  CAutoLockCom lock(&m_csStatus);
  if (!m_ptTransStatus) {
    memset(ptStatus, 0, sizeof(*ptStatus));
    return RT_ERR_GENERIC;
  }
  memcpy(ptStatus, m_ptTransStatus.get(), sizeof(*ptStatus));
  return RT_OK;
}

// The callback is loaded once; with none registered nothing happens. Both paths are widened into
// bounded buffers before the host sees them.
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

// DestroyTask comes first, so the read thread stops before the stages it drives are deleted.
void CTransferWrapper::Destroy() {
  LOG_INFO("[Rec][Status]Destroy Record Transfer ---\n");
  DestroyTask();
  // Decided before the teardown resets the phase. A transfer that is already completing is left
  // out and gets no callback here.
  const bool bInTransfer = m_cState.InTransfer() && !m_cState.Is(CTransferState::Phase::kCompleting);
  std::string strTmp, strDst;
  {
    CAutoLockCom lock(&m_csPipeline);
    if (m_cState.InTransfer() && HasPipeline()) {
      // Let a running transfer's paths wind down before they are deleted.
      SetFinishTime(m_cSchedule.AudLastTime(), m_cSchedule.VidLastTime());
      plat::SleepMs(100);
    }
    DeletePipeline();
    CAutoLockCom statusLock(&m_csStatus);
    if (m_ptTransStatus) {
      // The paths are copied before the record is freed; afterwards GetTransStatus returns a
      // zeroed copy.
      strTmp = m_ptTransStatus->achTmpFile;
      strDst = m_ptTransStatus->achDstFile;
    }
    m_ptTransStatus.reset();
  }
  // The phase goes back to idle only after the pipeline is gone.
  m_cState.Reset();
  // A transfer cut off by the teardown still ends with its one callback.
  if (bInTransfer) RealTransferOverCB(TRANS_ERR_READ, strTmp.c_str(), strDst.c_str());
}
