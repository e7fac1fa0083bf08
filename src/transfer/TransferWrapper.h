// CTransferWrapper: the transfer orchestrator. Turns one record file into an
// MP4 file (H.264, 1920x1080 15 fps unless SetTransVideoParam chose
// otherwise, + AAC-LC 32 kHz mono): its read thread
// "ReadTmpFile" reads the frames, rebuilds the composition and mixing
// schedules (CTransferSchedule) and drives the video path (decode manager,
// compositor, encode wrapper) and the audio path into the MP4 writer.
//
// A transfer: SetDstFilePath (creates the pipeline on first use, opens the
// record file, creates the MP4 file), optional registrations, StartTrans(1);
// the read thread reads to the end, flushes both paths (SetFinishTime), the
// pipeline's sink reports each side's end (OnPathEnded), and the read thread resets
// (ReSet) and calls the host's transfer-over callback exactly once with the
// error id: 0, or 400 header unreadable or of an unknown mode, 401 reading
// ended before the end of the file (read error, oversized frame, stop, or
// teardown), 402 a schedule change or the flush was refused or the pipeline
// stopped making progress, 403 a frame was refused, the video path gave up,
// or the MP4 file cannot be read back (full disk) or lacks the video or
// audio track of a recording with such frames (a codec library missing),
// 404 no frame.
//
// Threads: the host calls the public operations; the read thread runs the
// transfer, ReSet and the host callback; the pipeline's MP4 sink thread
// calls OnPathEnded. Where the transfer stands is one phase
// (CTransferState), changed by compare-and-swap, so the read thread and an
// end report cannot both move it on; m_csPipeline guards the pipeline's
// lifetime against host calls,
// m_csStatus the status record's lifetime against GetTransStatus.
//
// The stages live in CTransferPipeline, the reading of the recording in
// CTransferReadThread. TransferWrapper.cpp holds set-up and the host's
// calls, TransferPass.cpp the read thread, TransferCompletion.cpp the end
// of a transfer.
//
// Results: 0; 65535 bad argument, wrong state (a transfer is prepared or in
// progress) or a refused registration; 200 bad path; 10001 an object could
// not be created; or the result of the failing part (file open, MP4 create).
#ifndef RT_TRANSFER_TRANSFERWRAPPER_H
#define RT_TRANSFER_TRANSFERWRAPPER_H

#include <atomic>
#include <memory>
#include <string>

#include "base/SemaphoreCom.h"
#include "base/StallWatch.h"
#include "base/TaskCreate.h"
#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_results.h"
#include "transfer/FrameIntake.h"
#include "transfer/PipelineRecycle.h"
#include "transfer/TransferOutput.h"
#include "transfer/TransferPipeline.h"
#include "transfer/TransferReadThread.h"
#include "transfer/TransferSchedule.h"
#include "transfer/TransferSink.h"
#include "transfer/TransferState.h"
#include "transfer/TransferStop.h"

class CRecordFile;

class CTransferWrapper : public CTaskCreate, public ITransferStop, private ITransferSink {
 public:
  // Transfer error ids handed to the host's transfer-over callback.
  enum : u32 {
    TRANS_OK = RT_OK,
    TRANS_ERR_HEADER = RT_TRANS_ERR_HEADER,
    TRANS_ERR_READ = RT_TRANS_ERR_READ,
    TRANS_ERR_MODE = RT_TRANS_ERR_MODE,
    TRANS_ERR_DATA = RT_TRANS_ERR_DATA,
    TRANS_ERR_NO_FRAME = RT_TRANS_ERR_NO_FRAME,
  };
  // Transfers between pipeline recreations (the pipeline is recreated after
  // every twelfth successful transfer and after every failed one).
  static constexpr u32 kRecycleAfter = CPipelineRecycle::kRecycleAfter;

  CTransferWrapper();
  ~CTransferWrapper() override;
  CTransferWrapper(const CTransferWrapper&) = delete;
  CTransferWrapper& operator=(const CTransferWrapper&) = delete;

  u16 InitialTrans();
  // pDstFilePath: the destination directory, with or without a trailing '/'.
  u16 SetDstFilePath(const wchar_t* pTmpFilePath, wchar_t* pDstFilePath);
  // bOption is accepted and not used.
  u16 StartTrans(BOOL32 bStart, BOOL32 bOption);
  // ITransferStop: the console's stop (StartTrans(FALSE)).
  void StopTransfer() override;
  // Both need the pipeline (after SetDstFilePath); RT_ERR_GENERIC otherwise.
  u16 SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData);
  u16 SetRecTransOverCB(PFRecTransOverCB pfCB);
  u16 SaveOneAudToWav(BOOL32 bSave);
  // The audio settings of the prepared transfer. RT_OK; RT_ERR_GENERIC a bad
  // record (version, size, target) or no transfer prepared.
  u16 SetTransAudioParam(const TRtTransAudioParam* ptParam);
  // How the prepared transfer reads the recording (pieces, following). RT_OK;
  // RT_ERR_GENERIC a bad record or no transfer prepared, or once it started.
  u16 SetTransReadParam(const TRtTransReadParam* ptParam);
  // The recording a transfer follows is over (any time; RT_OK).
  u16 EndTransFollow();
  // What the reading knows of the pieces and how far behind it is; RT_OK,
  // or RT_ERR_GENERIC for a bad record.
  u16 GetTransFollowStatus(TRtTransFollowStatus* ptStatus) const;
  // The picture of the prepared transfer (CTransferOutput::Set). RT_OK;
  // RT_ERR_GENERIC a bad record, no transfer prepared, or one started.
  u16 SetTransVideoParam(const TRtTransVideoParam* ptParam);
  // Captions of the prepared transfer: the names beside its record file on
  // each window (bNames), or none. RT_OK; RT_ERR_GENERIC no transfer prepared.
  u16 SetTransCaptions(BOOL32 bNames);
  u16 SetCompStaticPicture(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic);
  // Copies the status record. RT_OK; RT_ERR_GENERIC with a zeroed copy when there is no
  // status record (before the first SetDstFilePath and after a failure).
  u16 GetTransStatus(tagTransStatus* ptStatus) const;

  // Flushes both paths with a final entry. RT_OK, or the paths' refusal.
  u16 SetFinishTime(u32 dwAudLastTime, u32 dwVidLastTime);
  // A side of the transfer is written whole (bAudio 0: video); on the
  // pipeline's sink thread.
  void OnPathEnded(BOOL32 bAudio);

  // Diagnostics and tests: pipelines created so far.
  u32 GetPipelineCreateCount() const { return m_dwPipelineCreateCount.load(); }
  // How long the flushed pipeline may go without visible progress (the MP4
  // output growing or a side reporting its end), or a layout may wait for a
  // video path that shows none, before the transfer is ended with 402.
  // Default kDefaultStallLimitMs.
  static constexpr u32 kDefaultStallLimitMs = CTransferPipeline::kDefaultStallLimitMs;
  void SetStallLimitMs(u32 dwMs) {
    m_dwStallLimitMs = dwMs;
    m_cPipeline.SetStallLimitMs(dwMs);
  }
  // For tests: the MP4 size limit of the next transfers (0: the writer's own).
  void SetMp4SizeLimitForTest(u32 dwBytes) { m_dwMp4SizeLimitForTest = dwBytes; }
  // Test hook: the stages given (CPipelineProgress::kStage*) stop taking input.
  void HoldStagesForTest(u32 dwStages) { m_cPipeline.HoldStagesForTest(dwStages); }
  // For tests: bytes the last transfer handed to its MP4 writer (0 when the
  // pipeline was recreated since).
  unsigned long long GetMp4BytesForTest() const;
  // What the MP4 writer's move rule last counted for its newest file.
  unsigned long long GetMp4FillForTest() const;

 protected:
  void RealTaskProcess(u32 nTaskId) override;

 private:
  // ITransferSink: the schedule builder's hand-overs.
  u16 SetVidNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip) override;
  u16 SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip) override;
  u16 SetVidData(TMCFRAMEHDR* ptFrame) override;
  u16 SetAudData(TMCFRAMEHDR* ptFrame) override;

  // Read thread.
  struct TPassState;
  bool StepTransfer(TPassState* ptPass);  // false: nothing new yet (following)
  bool BeginPass(TPassState* ptPass);
  void EndPass(TPassState* ptPass);
  void FailPass(TPassState* ptPass, u32 dwErrorId);
  void WatchFlushedPipeline();
  void ReSet();
  void RealTransferOverCB(u32 dwErrorId, const char* pchTmpFile, const char* pchDstFile);
  void Destroy();
  void DeletePipeline();
  bool HasPipeline() const;

  std::atomic<BOOL32> m_bInit{FALSE};
  CTransferState m_cState;
  std::atomic<BOOL32> m_bSaveWav{FALSE};
  TMcFileHdr m_tFileHdr;
  // The stages; built by InitialTrans, torn down by DeletePipeline.
  CTransferPipeline m_cPipeline;
  std::unique_ptr<CRecordFile> m_pcWavFile;
  std::unique_ptr<CRecordFile> m_pcTmpFileRead;
  std::unique_ptr<tagTransStatus> m_ptTransStatus;
  wchar_t m_awcWavFile[MAX_MC_PATH];
  std::atomic<PFRecTransOverCB> m_pfTransOverCB{nullptr};
  PFNewFileCB m_pfNewMp4CB = nullptr;
  u32 m_dwNewMp4UserData = 0;
  // The MP4 writer holds a new-file callback (set through SetNewMp4CB; kept
  // until the writer is recreated), and the prepared transfer's first MP4
  // file has been announced through one.
  BOOL32 m_bWriterHasNewFileCB = FALSE;
  BOOL32 m_bFirstMp4Announced = FALSE;
  BOOL32 m_bTaskCreated = FALSE;
  std::atomic<u32> m_dwErrorId{0};
  std::atomic<BOOL32> m_bDeleteOutput{FALSE};
  CPipelineRecycle m_cRecycle;  // read thread

  std::string m_strTmpFile;  // UTF-8 path of the record file, whole; under m_csStatus
  CTransferReadThread m_cRead;  // read thread: the frames after the header
  CTransferReadThread::Result m_eLastRead = CTransferReadThread::kEnd;  // read thread
  // The prepared transfer's reading; set by the host before StartTrans.
  CTransferReadThread::TSetup m_tReadSetup;
  CFrameIntake m_cIntake;  // every frame passes it before the schedule
  CTransferSchedule m_cSchedule;
  // The prepared transfer's picture: back to the defaults by each
  // SetDstFilePath; under m_csPipeline (the read thread copies it when the
  // transfer begins).
  CTransferOutput m_cOutput;
  u32 m_dwStartTick = 0;  // ms, when the current transfer read its header
  u64 m_qwAudSetDataLastUs = 0;
  // Read thread: the recording's video and audio frames reached the paths
  // (set at the end of its pass, checked against the MP4 file in ReSet).
  BOOL32 m_bSawVideo = FALSE;
  BOOL32 m_bSawAudio = FALSE;  // read thread: duration of the last audio hand-over
  std::atomic<u32> m_dwPipelineCreateCount{0};
  u32 m_dwStallLimitMs = kDefaultStallLimitMs;
  u32 m_dwMp4SizeLimitForTest = 0;
  CStallWatch m_cStallWatch;  // read thread, while the flushed paths drain

  // Guards the pipeline objects' lifetime (create/delete) against host calls.
  mutable CSemaphoreCom m_csPipeline;
  // Guards the status record's lifetime against GetTransStatus.
  mutable CSemaphoreCom m_csStatus;
  // Serialises the two sides' end reports; guards m_bTearingDown.
  CSemaphoreCom m_csOver;
  // Set while DeletePipeline stops the paths: their end reports are ignored.
  BOOL32 m_bTearingDown = FALSE;
};

extern "C" {
// The console's registry of live orchestrators (stoptrans): appends a
// non-null orchestrator; removes the first entry equal to the pointer (null
// does nothing).
RT_API void RegisTransfer(CTransferWrapper* pcTransfer);
RT_API void UnRegisTransfer(CTransferWrapper* pcTransfer);
}

#endif  // RT_TRANSFER_TRANSFERWRAPPER_H
