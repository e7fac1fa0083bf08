// CRecVidDecWrapper: the video decode manager. Stands between the transfer
// read thread and the compositor thread: assigns a decoder to every stream,
// cuts time into output steps (one step per output picture) and hands the
// compositor, per step, one picture per layout window.
//
// Threads: the read thread calls SetNextMode and SetDecInData; the compositor
// thread calls GetCompInData and ReturnCompInData; decoder threads fill the
// window pools. The step lock serialises all step data between the first two.
#ifndef RT_VIDEO_RECVIDDECWRAPPER_H
#define RT_VIDEO_RECVIDDECWRAPPER_H

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "base/DataListExt.h"
#include "base/SemaphoreCom.h"
#include "recordtransfer/rt_records.h"
#include "video/VidDecoder.h"
#include "video/VideoTypes.h"

#define VID_DEFAULT_FRAME_RATE 15u
#define VID_COMP_STATIS_NUM 4u  // [2] VidBlackCnt, [3] VidUseLastFrmCnt
#define VID_ENC_STATIS_NUM 7u   // [0] VidEncKeyFrameCnt, [1] VidEncCnt, [2] start, [6] VidTimeLast

// Length in ms of the step after k earlier steps at f frames per second:
// 1000 / f, plus 1 for the first (1000 mod f) steps of every f, so that f
// steps last exactly one second (at 15: ten of 67 ms, then five of 66 ms).
u32 VidStepInterval(u32 dwFrameRate, u32 dwStepCount);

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
  // The layout schedule. 0 accepted; 1 an earlier layout is still being
  // installed (call again); 65535 refused (start before the last frame,
  // more than 16 windows, no decoder); 10001 no memory.
  // bEnd marks the final entry (end of the recording); bReset only stores
  // *pdwFrameRate for the next layout.
  u32 SetNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bNewStep, BOOL32 bEnd, BOOL32 bReset);
  // One video frame. 0; 10001 null header or payload; 65535 refused (port or
  // window >= 16, payload larger than a decoder input buffer, no decoder,
  // or the video path stopped after a failure).
  u32 SetDecInData(TMCFRAMEHDR* ptVidFrameHDR);
  void PrintStatus();
  // End of a transfer: clears the schedule state for the next one
  // (decoders and window pools are kept).
  void Reset();

  // ---- compositor thread ----
  // Waits for the next step and returns one picture per window (array of 16;
  // null for a window that never had a picture), the layout when it changed
  // and the end flag. pbRunning: the caller's running flag; every wait ends
  // when it is cleared (65535). 65535 also when the video path was aborted.
  u32 GetCompInData(TVidDecOutData** ppVidCompInData, tagRecordVidMode* ptMode, BOOL32* pbEnd,
                    const std::atomic<BOOL32>* pbRunning = nullptr);
  // Gives back every held picture; called when the compositor finishes.
  u32 ReturnCompInData();
  void SetCompStatis(const u32* pdwStatis);
  void SetEncStatis(const u32* pdwStatis);

  // ---- any thread ----
  // Set when a stage of the video path cannot go on; every wait of the
  // path ends and further frames are refused until Reset.
  void Abort() { m_bAbort = TRUE; }
  BOOL32 IsAborted() const { return m_bAbort.load(); }

  // For tests and diagnostics.
  u32 GetCompStepCnt();
  u32 GetDecoderNum() const { return m_dwVidDecoderNum; }
  CVidDecoder* GetWorkingDecoder(u32 dwPort);

 private:
  struct TStepEntry {
    u32 dwTakeMask;         // bit i: window i takes a new picture with this step
    u8 abyTake[VID_MAX_WINDOWS];  // pictures window i takes (the last is shown)
    BOOL32 bLayoutChange;   // the compositor takes the next queued layout
  };
  struct TWindowPool {
    CDataListExt cList;
    TVidDecOutData atRec[VID_POOL_RECORDS];
    std::unique_ptr<u8[]> apBuf[VID_POOL_RECORDS];
  };

  // Pictures of one window composed per step at most (a 60 fps stream at 15).
  static constexpr u32 kMaxTakesPerStep = 4;

  void Destroy();
  u32 NextInterval();
  void SetNextStepDataInfo();
  void SetNewStepDataInfo(u32 dwTime);
  // Closes the running step into the compositor's queue; the next starts at dwNextStart.
  void CloseStep(u32 dwNextStart);
  u32 AddOneStream(u32 dwPort, u32 dwWindow, u32 dwTime, BOOL32* pbRedirected);
  u32 CheckStreamDataList(u32 dwPort, u32 dwWindow, u32 dwTime, BOOL32* pbRedirected);
  u32 IdleAllVidDecoder();
  u32 CreateDecoder(u32 dwIndex, BOOL32 bForPort, u32 dwPort, CVidDecoder** ppcDec);
  u32 EnterNextDecOutData();
  u32 GetCompInParam(BOOL32* pbEnd, tagRecordVidMode* ptMode, TStepEntry* ptStep);
  CDataListExt* WindowPool(u32 dwWindow);
  static BOOL32 StillRunning(const std::atomic<BOOL32>* pbRunning) {
    return pbRunning == nullptr || pbRunning->load();
  }

  std::atomic<BOOL32> m_bStarted{FALSE};
  BOOL32 m_bFirstModeEntered = FALSE;
  std::atomic<BOOL32> m_bNextModePending{FALSE};
  u32 m_dwDstFrameRate = VID_DEFAULT_FRAME_RATE;
  u32 m_dwFrameRate = VID_DEFAULT_FRAME_RATE;
  tagRecordVidMode m_tCurrentMode{};
  tagRecordVidMode m_tNextMode{};
  tagRecordVidMode m_tCompMode{};  // compositor thread only

  // Guards every step member below.
  CSemaphoreCom m_cStepLock;
  u32 m_dwCompStepCnt = 0;
  u32 m_dwStepStart = 0;
  u32 m_dwStepEnd = 0;
  u32 m_adwWinStepFlag[VID_MAX_WINDOWS]{};  // pictures of each window queued for the open step
  u32 m_adwWinLatestTime[VID_MAX_WINDOWS]{};
  BOOL32 m_bLayoutChangeForComp = FALSE;
  s32 m_nReadySteps = 0;
  // One entry per closed step not yet consumed, for all 16 windows at once,
  // so every window the compositor reads is supplied whatever layout it has.
  std::deque<TStepEntry> m_dqSteps;
  std::deque<tagRecordVidMode> m_dqLayouts;
  BOOL32 m_bEndOfData = FALSE;
  u32 m_adwFirstFrameFlag[VID_MAX_WINDOWS]{};
  u32 m_dwIntervalCnt = 0;

  // Decoders: read thread only.
  u32 m_dwVidDecoderNum = 0;
  std::vector<std::unique_ptr<CVidDecoder>> m_vecDecoders;  // owner
  std::deque<CVidDecoder*> m_dqSpareDecoders;
  std::map<u32, CVidDecoder*> m_mapIdleDecoders;
  std::map<u32, CVidDecoder*> m_mapWorkingDecoders;
  std::map<u32, u32> m_mapStreamWindow;

  // Guards pool creation and the pool table.
  CSemaphoreCom m_cPoolLock;
  u32 m_dwPoolNum = 0;
  std::unique_ptr<TWindowPool> m_apPools[VID_MAX_WINDOWS];
  CDataListExt* m_mapVidDecOutList[VID_MAX_WINDOWS]{};

  // Compositor thread only.
  TVidDecOutData* m_apCompInStream[VID_MAX_WINDOWS]{};
  u32 m_dwUseLastFrmCnt = 0;

  u32 m_dwVidStartTime = 0;
  u32 m_dwVidEndTime = 0;
  u32 m_adwCompStatis[VID_COMP_STATIS_NUM]{};
  u32 m_adwEncStatis[VID_ENC_STATIS_NUM]{};

  // Shared with every decoder.
  std::atomic<BOOL32> m_bAbort{FALSE};
};

#endif  // RT_VIDEO_RECVIDDECWRAPPER_H
