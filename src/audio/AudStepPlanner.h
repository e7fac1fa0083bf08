// Step planner of the audio transfer: turns the milliseconds of PCM each
// port delivered in a 1440 ms step into a plan of mixing frames (audio,
// silence, discarded audio), aligns the plans of all ports of the schedule
// entry, and queues the result for the mixing thread.
//
// No lock of its own: the owner (CRecAudDecWrapper) holds its mix lock around
// every call, on the planner thread and on the mixing thread.
#ifndef RT_AUDIO_AUDSTEPPLANNER_H
#define RT_AUDIO_AUDSTEPPLANNER_H

#include <atomic>

#include "audio/AudRing.h"
#include "recordtransfer/rt_types.h"

enum : u32 {
  AUD_MAX_PORT = 6,           // audio ports 0..5
  AUD_STEP_MS = 1440,         // planning step
  AUD_MAX_PLAN_FRM = 50,      // plan entries per port and step
};

// Actions of one planned mixing frame.
enum : u32 {
  AUD_ACT_AUDIO = 0,
  AUD_ACT_MUTE = 1,
  AUD_ACT_DISCARD = 2,
};

// What one port delivered in one step (the variable is tAudCnt in messages).
struct TAudSetDataCnt {
  u32 bNewPortSet;  // a schedule entry containing this port took effect in the step
  u32 bFirstFrame;  // the port delivered a frame in the step
  u32 dwFirstTime;
  u32 dwFirstLen;
  u32 dwLastTime;
  u32 dwLastLen;
  u32 dwFrameCnt;
  u32 dwSpare;      // the planner writes the step length here
  u32 dwDataLen;    // PCM put into the port's loop buffer, ms
  u32 bAlign;       // always 1
  u32 dwPortNum;    // ports of the entry in force when the step was closed
  u32 adwPort[AUD_MAX_PORT];
  u32 dwStartStepTime;
  u32 dwEndStepTime;
};

struct TAudMixAct {
  u32 dwAct;    // AUD_ACT_*
  u32 dwLenMs;
};

struct TAudPortSet {
  u32 dwPortNum;
  u32 adwPort[AUD_MAX_PORT];
};

// One port's plan for the step being aligned.
struct TMixFrmAct {
  u32 aadwAct[AUD_MAX_PORT][AUD_MAX_PLAN_FRM];
  u32 aadwActLen[AUD_MAX_PORT][AUD_MAX_PLAN_FRM];
  u32 adwActNum[AUD_MAX_PORT];
};

// The plan released to the mixing thread.
struct TAudMixInfo {
  std::atomic<u32> dwAbleMixCnt{0};          // frames released, not yet mixed; polled without the lock
  CAudRing<TAudMixAct> aActs[AUD_MAX_PORT];   // per port, actions in order
  CAudRing<u8> frameFlags;                    // per released frame: 1 = a new port set starts
  CAudRing<TAudPortSet> portSets;             // one per flag 1
  BOOL32 bPlanFinished = FALSE;
};

class CAudStepPlanner {
 public:
  CAudStepPlanner();

  // Forgets everything; dwFrameMs is the mixing frame duration (> 0).
  void Reset(u32 dwFrameMs);

  // Plans the closed record of one port and aligns when every port of the
  // record's entry has its plan. Returns true when the step was aligned
  // (its frames, possibly none, released to m_tAudMixInfo).
  bool PlanRecord(u32 port, const TAudSetDataCnt& tAudCnt);

  // Plan of the last record of a port, before alignment moves it on (tests).
  const TMixFrmAct& Plan() const { return m_tMixFrmAct; }
  u32 CarryMs(u32 port) const { return m_adwCarryMs[port]; }
  u32 ProducedMs(u32 port) const { return m_adwProducedMs[port]; }

  TAudMixInfo m_tAudMixInfo;

 private:
  void BuildPlan(u32 port, u32 stepLen, u32 have);
  bool Align(const TAudSetDataCnt& tAudCnt);

  u32 m_dwFrameMs = 32;
  u32 m_dwProcessedCnt = 0;
  u32 m_adwProducedMs[AUD_MAX_PORT];
  u32 m_adwCarryMs[AUD_MAX_PORT];
  u32 m_adwReadyMarks[AUD_MAX_PORT];
  TMixFrmAct m_tMixFrmAct;
  BOOL32 m_bPendingNewSet = FALSE;  // an entry took effect in a step too short for a frame
  TAudPortSet m_tLastSet;           // the port set the mixing thread will be using
  BOOL32 m_bHaveLastSet = FALSE;
};

#endif  // RT_AUDIO_AUDSTEPPLANNER_H
