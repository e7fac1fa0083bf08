// CAudStepTimeline: the audio transfer's output timeline. Cuts the
// recording's time into 1440 ms steps, places every port's decoded PCM in
// the port's loop buffer at its time-stamp position (silence for holes, the
// head of an overlap dropped), and queues each step's per-port records for
// the planner once every port has delivered up to the step's end or the
// newest audio is a reorder window past it.
//
// Threads: the read thread enters schedule entries and frames; the planner
// thread takes closed records; the mixing thread resets it after a transfer.
// Every member below the lock is guarded by m_cStepLock, which each public
// call takes itself (never together with the mix lock of CAudMixPlan).
#ifndef RT_AUDIO_AUDSTEPTIMELINE_H
#define RT_AUDIO_AUDSTEPTIMELINE_H

#include <atomic>
#include <functional>

#include "audio/AudRing.h"
#include "audio/AudStepPlanner.h"
#include "audio/AudioCommon.h"
#include "base/SemaphoreCom.h"
#include "recordtransfer/rt_records.h"

class CLoopBuf;

// A step is planned once every port has delivered up to its end, or once the
// newest audio frame starts this long (recording time) after it: frames that
// arrive later than that are late, and what they would cover stays silent.
#define AUD_REORDER_MS 500
// A frame lands on its time-stamp position; a difference this small is taken
// as time-stamp rounding and not mended with silence or a cut.
#define AUD_PLACE_TOLERANCE_MS 2

// Closed steps waiting for the planner.
struct TAudDecToPrcInfo {
  std::atomic<u32> dwAbleProcessCnt{0};  // polled without the lock
  CAudRing<u32> list_dwAbleProcessIndex;
  CAudRing<TAudSetDataCnt> alist_tAudSetDataCnt[AUD_MAX_PORT];
};

class CAudStepTimeline {
 public:
  // apcPortLoop: the AUD_MAX_PORT port buffers (borrowed; the timeline fills
  // them, the mixing thread empties them). fnStopWait: TRUE when a wait for
  // room in a port buffer must end (the mixer cannot drain or a stop came).
  CAudStepTimeline(CLoopBuf* apcPortLoop, std::function<BOOL32()> fnStopWait);

  // Back to the state before the first entry, in the mixing format tFmt.
  void Reset(const TPcmHead& tFmt);
  // The mixing format; set between transfers.
  void SetFormat(const TPcmHead& tFmt);

  // A schedule entry (its ports checked: at most six distinct ports 0..5).
  // bSkip: the recording paused before it; bFinish: the final entry.
  // RT_OK; RT_ERR_GENERIC for an entry reaching back more than a step
  // before the last audio frame.
  u16 SetEntry(TRecordAudMode tMode, BOOL32 bSkip, BOOL32 bFinish);
  // A frame of dwPort covering [dwTimeStamp - dwDurMs, dwTimeStamp] arrives:
  // cuts the steps it passes and lists a port the entry does not name.
  void OnFrame(u32 dwPort, u32 dwTimeStamp, u32 dwDurMs);
  // Whether dwPort delivered a frame in the open step (gaps are filled only
  // inside a step).
  BOOL32 PortHasFrameInStep(u32 dwPort);
  // Moves the frame's decoded PCM out of pcStage (emptied) into the port's
  // buffer at its place; dwPendingSamples are still inside the resampler.
  // pbyScratch: AUD_PCM_BUF_LEN bytes of the caller's.
  void PlaceFrame(u32 dwPort, u32 dwTimeStamp, u32 dwDurMs, u32 dwPendingSamples, CLoopBuf* pcStage,
                  u8* pbyScratch);

  // Planner thread: the oldest closed record. FALSE when none could be
  // taken (the queue's count and lists disagree: logged, and recovered).
  BOOL32 TakeClosedRecord(u32* pdwPort, TAudSetDataCnt* ptRec);
  // Closed records waiting; polled without the lock.
  u32 WaitingRecords() const { return m_tAudDecToPrcInfo.dwAbleProcessCnt; }
  // The final entry came; polled without the lock.
  BOOL32 IsEndOfInput() const { return m_bEndOfInput; }
  // The final entry came and every closed record has been taken.
  BOOL32 AllRecordsTaken();

  // For the statistics: the first entry's start, the final entry's start and
  // the last audio frame's time stamp, ms.
  u32 StartMs();
  u32 EndMs();
  u32 LastDataMs();

 private:
  // A step cut from the timeline: its records wait for the ports.
  struct TAudPendingStep {
    TAudSetDataCnt atRec[AUD_MAX_PORT];  // by port
    u32 dwPortNum;
    u32 adwPort[AUD_MAX_PORT];
    u32 dwEndMs;
    u64 qwOutEnd;
  };

  void StartTimelineLocked(u32 dwStart);
  // Output timeline position (samples of the mixing format) of a recording time.
  u64 OutPosLocked(u32 dwMs) const;
  u64 FrameStartLocked(u64 qwPos) const;
  bool PortListedLocked(u32 dwPort) const;
  void ListPortLocked(u32 dwPort);
  // A new run (after a pause) begins at recording time dwStartMs, output qwOut.
  void StartRunLocked(u32 dwStartMs, u64 qwOut);
  void CutStepLocked(u32 dwEnd, BOOL32 bNext, u32 dwNextStart);
  // Closes the steps up to dwStart (the next step begins exactly there).
  void CutUpToLocked(u32 dwStart);
  // A pause before the entry at dwStart.
  void PauseLocked(u32 dwStart);
  void FlushStepsLocked(BOOL32 bForce);
  // Puts a whole block into the port's buffer, waiting (lock released) for room.
  BOOL32 PutPortLocked(u32 dwPort, const u8* pbyPcm, u32 dwBytes);
  void PutSilenceLocked(u32 dwPort, u64 qwSamples);

  CLoopBuf* const m_apcPortLoop;            // borrowed, AUD_MAX_PORT of them
  const std::function<BOOL32()> m_fnStopWait;
  std::atomic<BOOL32> m_bEndOfInput{FALSE};  // written under the lock

  CSemaphoreCom m_cStepLock;  // guards every member below
  TPcmHead m_tFmt{};
  BOOL32 m_bFirstEntrySeen = FALSE;
  BOOL32 m_bFirstFrame = FALSE;
  // The entry in force; its dwEndTime is the last frame's time stamp and its
  // port list grows by every port that delivers without being listed.
  TRecordAudMode m_tDecCurrentMode{};
  TAudSetDataCnt m_atAudSetDataCnt[AUD_MAX_PORT];  // the open step's records, by port
  u32 m_dwCurStepStart = 0;
  u32 m_dwCurStepEnd = 0;
  u32 m_dwStartMs = 0;  // statistics: AudStartTime
  u32 m_dwEndMs = 0;    // statistics: AudEndTime
  TAudDecToPrcInfo m_tAudDecToPrcInfo;
  // Positions in samples of the mixing format.
  CAudRing<TAudPendingStep> m_qPending{8};
  u64 m_aqwPortPos[AUD_MAX_PORT] = {};  // end of each port's PCM in its loop buffer
  u64 m_aqwPortBytesIn[AUD_MAX_PORT] = {};  // bytes ever put into each port's loop buffer
  u64 m_qwCurStepOut = 0;               // start of the open step
  u32 m_dwSegStartMs = 0;               // the run since the last pause starts here ...
  u64 m_qwSegOut = 0;                   // ... at this output position
  u32 m_dwPrevSegStartMs = 0;           // the run before it, for its late frames
  u64 m_qwPrevSegOut = 0;
  BOOL32 m_bHavePrevSeg = FALSE;
  u32 m_dwNewestMs = 0;  // start of the newest audio frame seen
};

#endif  // RT_AUDIO_AUDSTEPTIMELINE_H
