// CRecVidDecWrapper: the video decode manager. Stands between the transfer
// read thread and the compositor thread: assigns a decoder to every stream,
// cuts time into output steps (one step per output picture) and hands the
// compositor, per step, one picture per layout window.
//
// Threads: the read thread calls SetNextMode and SetDecInData; the compositor
// thread calls GetCompInData and ReturnCompInData; decoder threads fill the
// window pools. The step lock serialises all step data between the first two.
//
// Parts: CVidStepClock (step times), CVidWindowPools (pictures per window),
// CVidDecoderPool (decoders per stream); this class keeps the step queue.
#ifndef RT_VIDEO_RECVIDDECWRAPPER_H
#define RT_VIDEO_RECVIDDECWRAPPER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/PipelineProgress.h"
#include "base/SemaphoreCom.h"
#include "base/StageResults.h"
#include "recordtransfer/rt_records.h"
#include "video/VidDecoderPool.h"
#include "video/VidPathStatis.h"
#include "video/VidStepClock.h"
#include "video/VidWindowPools.h"
#include "video/VideoTypes.h"

class CRecVidDecWrapper {
 public:
  CRecVidDecWrapper();
  virtual ~CRecVidDecWrapper();
  CRecVidDecWrapper(const CRecVidDecWrapper&) = delete;
  CRecVidDecWrapper& operator=(const CRecVidDecWrapper&) = delete;

  // ---- read thread ----
  u32 InitRecVidDecWrapper();
  // bStart 0 first makes every working decoder idle.
  u32 StartVideoDec(BOOL32 bStart);
  // Frame rate in force (1..60); the transfer passes 15 at its start.
  void SetDstFrameRate(u32 dwFrameRate);
  // The layout schedule. RT_OK accepted; RT_AGAIN an earlier layout is still
  // being installed (call again); RT_ERR_GENERIC refused (start before the
  // last frame, more than 16 windows, no decoder); RT_ERR_NO_OBJECT no memory.
  // bEnd marks the final entry (end of the recording); bReset only stores
  // *pdwFrameRate for the next layout.
  u32 SetNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bNewStep, BOOL32 bEnd, BOOL32 bReset);
  // One video frame. RT_OK; RT_ERR_NO_OBJECT null header or payload;
  // RT_ERR_GENERIC refused (port or window >= 16, payload larger than a
  // decoder input buffer, no decoder, or the video path stopped after a failure).
  u32 SetDecInData(TMCFRAMEHDR* ptVidFrameHDR);
  // The transfer's video statistics (borrowed; set before the transfer).
  void SetStatis(CVidPathStatis* pcStatis) { m_pcStatis = pcStatis; }
  // The transfer's progress (borrowed; set before the first frame): every
  // wait of the path ends when no stage moved for its stall limit.
  void SetProgress(CPipelineProgress* pcProgress) {
    m_pcProgress = pcProgress;
    m_cDecoders.SetProgress(pcProgress);
  }
  // End of a transfer: clears the schedule state for the next one
  // (decoders and window pools are kept).
  void Reset();

  // ---- compositor thread ----
  // Waits for the next step and returns one picture per window (array of 16;
  // null for a window that never had a picture), the layout when it changed,
  // the end flag and the step's output time in ms (pdwOutMs, may be null).
  // pbRunning: the caller's running flag; every wait ends when it is cleared
  // (RT_ERR_GENERIC), as when the video path was aborted.
  u32 GetCompInData(TVidDecOutData** ppVidCompInData, tagRecordVidMode* ptMode, BOOL32* pbEnd,
                    const std::atomic<BOOL32>* pbRunning = nullptr, u32* pdwOutMs = nullptr);
  // Gives back every held picture; called when the compositor finishes.
  u32 ReturnCompInData();

  // ---- any thread ----
  // Set when a stage of the video path cannot go on; every wait of the
  // path ends and further frames are refused until Reset.
  void Abort() {
    m_bAbort = TRUE;
    m_cPools.WakeAll();
    SignalStep();
  }
  BOOL32 IsAborted() const { return m_bAbort.load(); }

  // For tests and diagnostics.
  u32 GetClosedStepCount();
  u32 GetDecoderNum() const { return m_cDecoders.Count(); }
  CVidDecoder* GetWorkingDecoder(u32 dwPort) { return m_cDecoders.Working(dwPort); }

 private:
  struct TStepEntry {
    u32 dwTakeMask;         // bit i: window i takes a new picture with this step
    u8 abyTake[VID_MAX_WINDOWS];  // pictures window i takes
    u8 abyShow[VID_MAX_WINDOWS];  // which of them is shown
    BOOL32 bLayoutChange;   // the compositor takes the next queued layout
    u32 dwOutMs;            // the step's output time
  };

  // Pictures of one window composed per step at most (a 60 fps stream at 15).
  static constexpr u32 kMaxTakesPerStep = 4;

  void Destroy();
  // Closes the open step into the compositor's queue; the next step opens.
  void CloseStep();
  // Whether any window has a picture in the open step.
  bool OpenStepHasPictures() const;
  // The pending layout becomes current: its window pools exist, its frame rate holds.
  u32 InstallNextLayout();
  // Takes the oldest closed step for the compositor. RT_OK (or the end:
  // *pbEnd); RT_AGAIN none is ready yet.
  u32 TakeClosedStep(BOOL32* pbEnd, tagRecordVidMode* ptMode, TStepEntry* ptStep);
  // The layout's last frame time, also in the statistics.
  void SetLastFrameTime(u32 dwTime);
  void SignalStep() {
    { std::lock_guard<std::mutex> lock(m_mtxStepSignal); }
    m_cvStep.notify_all();
  }
  // Waits until SignalStep or a short while passed.
  void WaitStepSignal() {
    std::unique_lock<std::mutex> lock(m_mtxStepSignal);
    m_cvStep.wait_for(lock, std::chrono::milliseconds(CVidPictureQueue::kStopCheckMs));
  }
  static BOOL32 StillRunning(const std::atomic<BOOL32>* pbRunning) {
    return pbRunning == nullptr || pbRunning->load();
  }

  std::atomic<BOOL32> m_bStarted{FALSE};
  BOOL32 m_bFirstModeEntered = FALSE;
  std::atomic<BOOL32> m_bNextModePending{FALSE};
  u32 m_dwDstFrameRate = VID_DEFAULT_FRAME_RATE;
  tagRecordVidMode m_tCurrentMode{};
  tagRecordVidMode m_tNextMode{};
  tagRecordVidMode m_tCompMode{};  // compositor thread only

  // Guards every step member below.
  CSemaphoreCom m_cStepLock;
  CVidStepClock m_cClock;
  u32 m_dwCompStepCnt = 0;
  u32 m_adwWinStepFlag[VID_MAX_WINDOWS]{};  // pictures of each window queued for the open step
  u32 m_adwWinNearest[VID_MAX_WINDOWS]{};        // of those, the one nearest the step's time ...
  u32 m_adwWinNearestDistMs[VID_MAX_WINDOWS]{};  // ... and its distance from it
  bool m_abWinTailHidden[VID_MAX_WINDOWS]{};     // the last picture of a window's last step was hidden
  BOOL32 m_bLayoutChangeForComp = FALSE;
  s32 m_nReadySteps = 0;
  // One entry per closed step not yet consumed, for all 16 windows at once,
  // so every window the compositor reads is supplied whatever layout it has.
  std::deque<TStepEntry> m_dqSteps;
  std::deque<tagRecordVidMode> m_dqLayouts;
  BOOL32 m_bEndOfData = FALSE;
  u32 m_adwFirstFrameFlag[VID_MAX_WINDOWS]{};
  // Number of the next picture each window is given for composition (read thread).
  u32 m_adwWinSeq[VID_MAX_WINDOWS]{};

  // Shared with every decoder; declared before them, which hold it.
  std::atomic<BOOL32> m_bAbort{FALSE};
  // SetDecInData calls in progress: an aborted path's Reset waits for them
  // before it deletes the decoders they may still be in.
  std::atomic<s32> m_nDecInCalls{0};
  // Pictures per window; declared before the decoders that fill them.
  CVidWindowPools m_cPools;
  // Decoders: read thread only, under the step lock.
  CVidDecoderPool m_cDecoders;

  // Compositor thread only.
  TVidDecOutData* m_apCompInStream[VID_MAX_WINDOWS]{};

  std::atomic<CVidPathStatis*> m_pcStatis{nullptr};
  CPipelineProgress* m_pcProgress = nullptr;  // borrowed
  // Signals a closed step, the end or an abort to the compositor; guards nothing.
  std::mutex m_mtxStepSignal;
  std::condition_variable m_cvStep;
};

#endif  // RT_VIDEO_RECVIDDECWRAPPER_H
