// CRecAudDecWrapper: the audio half of a transfer. The orchestrator's read
// thread hands it every audio frame (SetAudData) and every entry of the audio
// mixing schedule (SetNextMode); it decodes each port into a PCM loop buffer
// in the mixing format, cuts the timeline into 1440 ms steps, plans per step
// and port which mixing frames carry audio, silence or discarded audio
// (thread "AudioProcess"), then mixes, encodes to AAC and writes into the MP4
// writer (thread "AudioMix"). Optionally copies the decoded PCM of marked
// frames into a WAV file.
//
// Threads: control calls and SetAudData/SetNextMode on the orchestrator's
// threads; the two tasks are started by InitRecAudDecWrapper and stopped and
// joined by Destroy (also on destruction). Every wait (back-pressure in
// SetAudData, the wait for the video side after an MP4 file switch) ends when
// Destroy is called.
//
// Locks: m_cStepLock guards the step records, the current step and
// m_tAudDecToPrcInfo; m_cMixLock guards the planner and the plan handed to
// the mixing thread. Never held together. The loop buffers lock themselves.
#ifndef RT_AUDIO_RECAUDDECWRAPPER_H
#define RT_AUDIO_RECAUDDECWRAPPER_H

#include <atomic>
#include <memory>

#include "audio/AudRing.h"
#include "audio/AudNewFileState.h"
#include "audio/AudStepPlanner.h"
#include "audio/AudioCommon.h"
#include "base/LoopBuf.h"
#include "base/SemaphoreCom.h"
#include "base/TaskCreate.h"
#include "recordtransfer/rt_records.h"

class CAudioDec;
class CAudioEnc;
class CAudMixer;
class CFilePro;
class CMp4Recorder;
struct TAudMixInput;
struct TAudMixOutput;

#define AUD_LOOP_BUF_LEN 0x100000
#define AUD_PCM_BUF_LEN 36865
#define AUD_MAX_WAIT_RECORDS 5
#define AUD_MAX_WAIT_MIX_FRAMES 50
// A step is planned once every port has delivered up to its end, or once the
// newest audio frame starts this long (recording time) after it: frames that
// arrive later than that are late, and what they would cover stays silent.
#define AUD_REORDER_MS 500
// A frame lands on its time-stamp position; a difference this small is taken
// as time-stamp rounding and not mended with silence or a cut.
#define AUD_PLACE_TOLERANCE_MS 2
// Decoded PCM of one frame (with what fills a gap before it), before placing.
#define AUD_STAGE_BUF_LEN 0x20000

// Closed steps waiting for the planner.
struct TAudDecToPrcInfo {
  std::atomic<u32> dwAbleProcessCnt{0};  // polled without the lock
  CAudRing<u32> list_dwAbleProcessIndex;
  CAudRing<TAudSetDataCnt> alist_tAudSetDataCnt[AUD_MAX_PORT];
};

// Mixing statistics of one transfer.
struct TAudEncStatis {
  u32 dwAudStartTime;
  u32 dwAudEndTime;
  u32 dwAudEncCnt;
  u32 dwAudEncLen;
  u32 dwAudEncMuteCnt;
  u32 dwAudEncMuteLen;
  u32 dwAudEncDiscardCnt;
  u32 dwAudEncDiscardLen;
  u32 dwAudWrittenCnt;  // AAC frames handed to the MP4 writer
};

class CRecAudDecWrapper : public CTaskCreate {
 public:
  // Called on the mixing thread when the transfer's audio is complete.
  typedef void (*PFAudTransOver)(void* pvContext);

  CRecAudDecWrapper();
  ~CRecAudDecWrapper() override;

  // 0; 10001 an object was not created; 65535 a buffer or the threads failed.
  u16 InitRecAudDecWrapper(CMp4Recorder* pcMp4Recorder);
  // The mixing and encoding mode (the transfer uses 16). 0; 65535 refused.
  u16 SetAudioMode(u8 byMode);
  // Whether a video side writes into the same MP4 files. Without one, a
  // move to a new file is the audio side's alone: nobody else would clear
  // the new-file flag, so it is not raised.
  void SetVideoSidePresent(BOOL32 bPresent) { m_bVideoSide = bPresent; }
  // The transfer's new-MP4-file state (borrowed, shared with its video
  // side); set before StartAudioDec. Without one the audio side never
  // waits for a video side when the writer moves to a new file.
  void SetNewFileState(IAudNewFileState* pcState) { m_pcNewFile = pcState; }
  u16 StartAudioDec(BOOL32 bStart);
  // A new schedule entry; bSkip: the recording paused before it; bFinish:
  // the final entry (end of input). 0; 65535 refused (an entry that starts
  // before the last frame's time).
  u16 SetNextMode(TRecordAudMode* ptMode, BOOL32 bSkip, BOOL32 bFinish);
  // One audio frame. The frame's mode (dwHeight) and duration (dwPosition)
  // are corrected in place. 0; 65535 (port 6 or above, undecodable mode, the
  // port's buffer full); 10001 null frame or payload.
  u16 SetAudData(TMCFRAMEHDR* ptAudFrameHDR);
  // Starts (bSave) or stops the WAV copy into pcWavFile (borrowed), opened
  // here as 16-bit mono PCM at the mixing rate. 0; 65535 not initialised,
  // missing name/file or the open failed.
  u16 SaveAudToWav(BOOL32 bSave, const wchar_t* pwcFileName, CFilePro* pcWavFile);
  // Announces each WAV file (type 3). 0; 65535 for a null callback.
  u16 SetNewWavCB(PFNewFileCB pfCB, u32 dwUserData);
  // The orchestrator to tell (TransferOverCB(1)) when the audio is complete.
  // 0; 65535 when null. Instantiated where the orchestrator's type is known.
  template <class TTransfer>
  u16 SetTransOverCB(TTransfer* pcTransfer) {
    if (pcTransfer == nullptr) return SetTransOverNotify(nullptr, nullptr);
    return SetTransOverNotify([](void* pv) { static_cast<TTransfer*>(pv)->TransferOverCB(TRUE); }, pcTransfer);
  }
  // The same with a plain function; 65535 when null.
  u16 SetTransOverNotify(PFAudTransOver pfOver, void* pvContext);
  void Destroy();

  void RealTaskProcess(u32 nTaskId) override;

  // Statistics of the last completed transfer (tests and diagnostics).
  TAudEncStatis GetStatis() const;
  BOOL32 IsStarted() const { return m_bStarted; }
  u32 GetWaitingRecords() const { return m_tAudDecToPrcInfo.dwAbleProcessCnt; }

 private:
  void Reset();
  // A step cut from the timeline: its records wait for the ports (step lock).
  struct TAudPendingStep {
    TAudSetDataCnt atRec[AUD_MAX_PORT];  // by port
    u32 dwPortNum;
    u32 adwPort[AUD_MAX_PORT];
    u32 dwEndMs;
    u64 qwOutEnd;
  };
  // All *Locked members run under m_cStepLock, on the read thread.
  void StartTimelineLocked(u32 dwStart);
  // Output timeline position (samples of the mixing format) of a recording time.
  u64 OutPosLocked(u32 dwMs) const;
  u64 FrameStartLocked(u64 qwPos) const;
  bool PortListedLocked(u32 port) const;
  void ListPortLocked(u32 port);
  void CutStepLocked(u32 dwEnd, BOOL32 bNext, u32 dwNextStart);
  void FlushStepsLocked(BOOL32 bForce);
  // Puts a whole block into the port's buffer, waiting (lock released) for room.
  BOOL32 PutPortLocked(u32 port, const u8* pbyPcm, u32 dwBytes);
  void PutSilenceLocked(u32 port, u64 qwSamples);
  // Moves the staged PCM of a frame ending at dwEndMs into the port's buffer
  // at its position, dwPending samples still inside the resampler.
  void PlaceStagedLocked(u32 port, u32 dwEndMs, u32 dwPending);
  void WriteWav(const u8* pbyPcm, u32 dwLen);
  void WriteWavMute(u32 dwLen);
  BOOL32 ShouldStopWaiting() const;
  void PlannerLoop(u32 nTaskId);
  void MixLoop(u32 nTaskId);
  void MixOneFrame(u32 frameBytes, u32 bytesPerMs, u32 samples);
  void HandOff(u8* pbyAac, u32 dwLen);
  void LogStatis();

  std::atomic<BOOL32> m_bStarted{FALSE};
  std::atomic<BOOL32> m_bInit{FALSE};
  std::atomic<BOOL32> m_bEndOfInput{FALSE};
  std::atomic<BOOL32> m_bPlanFinished{FALSE};
  std::atomic<BOOL32> m_bStopReq{FALSE};
  std::atomic<BOOL32> m_bVideoSide{TRUE};
  std::atomic<IAudNewFileState*> m_pcNewFile{nullptr};
  std::atomic<BOOL32> m_bWaitingVideo{FALSE};  // the mixing thread waits for the video side
  std::atomic<s32> m_nIntakeCalls{0};          // SetAudData calls in progress (Destroy waits for them)
  BOOL32 m_bFirstEntrySeen = FALSE;
  BOOL32 m_bEntrySet = FALSE;
  std::atomic<BOOL32> m_bSaveWav{FALSE};

  TRecordAudMode m_tDecCurrentMode{};
  PFAudTransOver m_pfTransOver = nullptr;
  void* m_pvTransOverCtx = nullptr;
  u32 m_dwStepOrigin = 0;
  BOOL32 m_bFirstFrame = FALSE;
  u8 m_byOutMode = AUDIO_MODE_AACLC_32K_MO;
  TPcmHead m_tEncFormat{};

  CLoopBuf m_aPostResampleLoop[AUD_MAX_PORT];
  std::unique_ptr<u8[]> m_pbyMuteBuf;
  TAudSetDataCnt m_atAudSetDataCnt[AUD_MAX_PORT];
  CSemaphoreCom m_cStepLock;
  u32 m_dwCurStepStart = 0;
  u32 m_dwCurStepEnd = 0;
  TAudDecToPrcInfo m_tAudDecToPrcInfo;
  // The output timeline (step lock): positions in samples of the mixing format.
  CAudRing<TAudPendingStep> m_qPending{8};
  u64 m_aqwPortPos[AUD_MAX_PORT] = {};  // end of each port's PCM in its loop buffer
  u64 m_qwCurStepOut = 0;               // start of the open step
  u32 m_dwSegStartMs = 0;               // the run since the last pause starts here ...
  u64 m_qwSegOut = 0;                   // ... at this output position
  u32 m_dwPrevSegStartMs = 0;           // the run before it, for its late frames
  u64 m_qwPrevSegOut = 0;
  BOOL32 m_bHavePrevSeg = FALSE;
  u32 m_dwNewestMs = 0;                 // start of the newest audio frame seen
  CLoopBuf m_cStageLoop;                // read thread only
  std::unique_ptr<u8[]> m_pbyStage;     // read thread only

  CSemaphoreCom m_cMixLock;
  CAudStepPlanner m_cPlanner;  // holds m_tMixFrmAct and m_tAudMixInfo
  TAudPortSet m_tCurPortSet{};  // mixing thread only

  std::unique_ptr<CAudioDec> m_apcAudDecoder[AUD_MAX_PORT];
  std::unique_ptr<CAudMixer> m_pcAudMixer;
  std::unique_ptr<CAudioEnc> m_pcAudEncoder;
  CMp4Recorder* m_pcMp4Recorder = nullptr;

  std::unique_ptr<u8[]> m_pbyMixOut;
  std::unique_ptr<TAudMixOutput> m_ptMixOut;
  std::unique_ptr<TAudMixInput> m_aptInAudBuf[AUD_MAX_PORT];
  std::unique_ptr<u8[]> m_apInBuf[AUD_MAX_PORT];
  std::unique_ptr<u8[]> m_pbyEncOut;

  // Written by the mixing thread; the last transfer's copy is kept for GetStatis.
  TAudEncStatis m_tStatis{};
  TAudEncStatis m_tLastStatis{};
  u32 m_dwFileNum = 0;  // mixing thread: the MP4 file (writer's move count) the audio is in
  s32 m_nSkip = 0;  // mixing thread: AAC frames still to drop before a new MP4 file's start
  TPcmHead m_tFramePcmHead{};

  PFNewFileCB m_pNewWavCB = nullptr;
  u32 m_dwNewWavUserData = 0;
  CFilePro* m_pcWavFile = nullptr;
  wchar_t m_awcWavName[MAX_MC_PATH] = {0};
  // Guards the WAV file between the read thread (writes) and the mixing thread (close).
  CSemaphoreCom m_cWavLock;
};

#endif  // RT_AUDIO_RECAUDDECWRAPPER_H
