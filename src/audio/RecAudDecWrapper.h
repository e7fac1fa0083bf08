// CRecAudDecWrapper: the audio half of a transfer, as the orchestrator sees
// it. The read thread hands it every audio frame (SetAudData) and every
// entry of the audio mixing schedule (SetNextMode); the wrapper owns the
// stages and the two threads that connect them:
//   frame -> CAudPortIntake (decode per port) -> CAudStepTimeline (place on
//   the 1440 ms steps, close steps) -> thread "AudioProcess" -> CAudMixPlan
//   (align the ports' plans) -> thread "AudioMix" -> CAudFrameMixer (mix,
//   encode) -> CAudAacHandOff (the out link).
// Optionally CAudWavCopy copies the decoded PCM of marked frames into a WAV
// file. When the audio is complete the end of the stream follows the last
// AAC frame on the out link.
//
// Threads: control calls and SetAudData/SetNextMode on the orchestrator's
// threads; the two tasks are started by InitRecAudDecWrapper and stopped and
// joined by Destroy (also on destruction). Every wait (back-pressure in
// SetAudData, room on the out link) ends when Destroy is called.
//
// Locks live with the stages: the timeline's step lock, the plan's mix lock
// (never held together), the WAV copy's lock; the port buffers lock
// themselves.
#ifndef RT_AUDIO_RECAUDDECWRAPPER_H
#define RT_AUDIO_RECAUDDECWRAPPER_H

#include <atomic>

#include "audio/AudAacHandOff.h"
#include "audio/AudEncStatis.h"
#include "audio/AudFrameMixer.h"
#include "audio/AudMixPlan.h"
#include "audio/AudPortIntake.h"
#include "audio/AudStepTimeline.h"
#include "audio/AudWavCopy.h"
#include "audio/AudioCommon.h"
#include "base/LoopBuf.h"
#include "base/MediaLink.h"
#include "base/PipelineProgress.h"
#include "base/TaskCreate.h"
#include "recordtransfer/rt_records.h"

class CRecordFile;

#define AUD_LOOP_BUF_LEN 0x100000
// Back-pressure: the intake waits while more than this many closed records
// or released mixing frames wait.
#define AUD_MAX_WAIT_RECORDS 5
#define AUD_MAX_WAIT_MIX_FRAMES 50

class CRecAudDecWrapper : public CTaskCreate {
 public:
  CRecAudDecWrapper();
  ~CRecAudDecWrapper() override;

  // pcOutLink: where the AAC frames and the end of the stream go (borrowed,
  // outlives the wrapper's threads; null: the frames are dropped). RT_OK;
  // RT_ERR_NO_OBJECT an object was not created; RT_ERR_GENERIC a buffer or
  // the threads failed.
  u16 InitRecAudDecWrapper(CMediaLink* pcOutLink);
  // The mixing and encoding mode (the transfer uses 16). RT_OK; RT_ERR_GENERIC refused.
  u16 SetAudioMode(u8 byMode);
  u16 StartAudioDec(BOOL32 bStart);
  // A new schedule entry; bSkip: the recording paused before it; bFinish:
  // the final entry (end of input). RT_OK; RT_ERR_GENERIC refused (an entry that starts
  // before the last frame's time).
  u16 SetNextMode(TRecordAudMode* ptMode, BOOL32 bSkip, BOOL32 bFinish);
  // One audio frame. The frame's mode (dwHeight) and duration (dwPosition)
  // are corrected in place. RT_OK; RT_ERR_GENERIC (port 6 or above, undecodable mode, the
  // port's buffer full); RT_ERR_NO_OBJECT null frame or payload.
  u16 SetAudData(TMCFRAMEHDR* ptAudFrameHDR);
  // Starts (bSave) or stops the WAV copy into pcWavFile (borrowed), opened
  // here as 16-bit mono PCM at the mixing rate. RT_OK; RT_ERR_GENERIC not initialised,
  // missing name/file or the open failed.
  u16 SaveAudToWav(BOOL32 bSave, const wchar_t* pwcFileName, CRecordFile* pcWavFile);
  // This transfer's loudness normalisation (CAudFrameMixer::SetLoudness).
  u16 SetLoudness(BOOL32 bEnable, double dTargetLufs) { return m_cMixer.SetLoudness(bEnable, dTargetLufs); }
  // Announces each WAV file (type 3). RT_OK; RT_ERR_GENERIC for a null callback.
  u16 SetNewWavCB(PFNewFileCB pfCB, u32 dwUserData);
  // How the WAV copy of the last transfer ended: RT_OK, or the file's code
  // of its first failed write or of its close. Set before the end of the
  // stream is handed on.
  u16 WavResult() const { return m_wWavResult; }
  void Destroy();

  void RealTaskProcess(u32 nTaskId) override;

  // Statistics of the last completed transfer (tests and diagnostics).
  TAudEncStatis GetStatis() const { return m_tLastStatis; }
  BOOL32 IsStarted() const { return m_bStarted; }
  // The transfer's progress (borrowed; set before the transfer): counted
  // into, and the bound of the intake's waits.
  void SetProgress(CPipelineProgress* pcProgress) { m_pcProgress = pcProgress; }
  u32 GetWaitingRecords() const { return m_cTimeline.WaitingRecords(); }

 private:
  // Restores the state after construction (run by the mixing thread at the
  // end of a transfer).
  void Reset();
  // A wait of the intake must end: a stop, or the mixing side cannot drain.
  BOOL32 ShouldStopWaiting() const;
  // The wait for room on the out link must end.
  BOOL32 ShouldStopHandOff() const;
  void PlannerLoop(u32 nTaskId);
  void MixLoop(u32 nTaskId);
  void EndTransfer();

  std::atomic<BOOL32> m_bStarted{FALSE};
  std::atomic<BOOL32> m_bInit{FALSE};
  std::atomic<BOOL32> m_bPlanFinished{FALSE};  // the planner has taken every record of the transfer
  std::atomic<BOOL32> m_bStopReq{FALSE};
  std::atomic<s32> m_nIntakeCalls{0};  // SetAudData calls in progress (Destroy waits for them)
  std::atomic<CPipelineProgress*> m_pcProgress{nullptr};  // borrowed
  // The intake gave up waiting (no stage moved for the stall limit): it
  // refuses frames until the next transfer starts.
  std::atomic<BOOL32> m_bIntakeStalled{FALSE};

  // The mixing format; changed only while no transfer runs.
  u8 m_byOutMode = AUDIO_MODE_AACLC_32K_MO;
  TPcmHead m_tEncFormat{};

  // Per port: decoded PCM in the mixing format. Owned; filled by the
  // timeline on the read thread, emptied by the mixer on the mixing thread;
  // each locks itself.
  CLoopBuf m_aPostResampleLoop[AUD_MAX_PORT];
  CAudWavCopy m_cWav;
  CAudAacHandOff m_cHandOff;
  CAudStepTimeline m_cTimeline;
  CAudMixPlan m_cPlan;
  CAudPortIntake m_cIntake;  // read thread
  CAudFrameMixer m_cMixer;   // mixing thread

  TAudEncStatis m_tLastStatis{};  // written by the mixing thread before it hands on the end
  std::atomic<u16> m_wWavResult{RT_OK};  // written by the mixing thread before it hands on the end
};

#endif  // RT_AUDIO_RECAUDDECWRAPPER_H
