// CAudMixPlan: the plan between the audio transfer's planner thread, which
// enters each closed step record (CAudStepPlanner aligns them), and its
// mixing thread, which takes the released frames one at a time.
//
// Threads: PlanRecord on the planner thread, TakeFrame on the mixing thread,
// Reset on either side between transfers. m_cMixLock guards the planner and
// the plan it releases; it is never held together with the step lock.
#ifndef RT_AUDIO_AUDMIXPLAN_H
#define RT_AUDIO_AUDMIXPLAN_H

#include "audio/AudStepPlanner.h"
#include "base/SemaphoreCom.h"

// What one port does in one mixing frame.
struct TAudPortAct {
  u32 dwDiscardCnt;  // discard entries before the action
  u32 dwDiscardMs;   // their length together
  TAudMixAct tAct;   // AUD_ACT_AUDIO or AUD_ACT_MUTE
};

// One released mixing frame, per port of the port set it is mixed with.
struct TAudFramePlan {
  BOOL32 bNewSet;                    // the frame starts a new port set
  TAudPortAct atAct[AUD_MAX_PORT];   // by position in the port set
};

class CAudMixPlan {
 public:
  CAudMixPlan();

  // Forgets everything; dwFrameMs and dwFrameSamples: the mixing frame.
  void Reset(u32 dwFrameMs, u32 dwFrameSamples);
  // Planner thread: one port's closed step record.
  void PlanRecord(u32 dwPort, TAudSetDataCnt tAudCnt);
  // Frames released and not yet taken; polled without the lock.
  u32 ReleasedFrames() const { return m_cPlanner.m_tAudMixInfo.dwAbleMixCnt; }
  // Mixing thread: the next released frame. *ptCurSet is the mixing thread's
  // port set, replaced when the frame starts a new one. FALSE when none.
  BOOL32 TakeFrame(TAudPortSet* ptCurSet, TAudFramePlan* ptPlan);

 private:
  CSemaphoreCom m_cMixLock;  // guards the members below
  CAudStepPlanner m_cPlanner;
  u32 m_dwFrameMs = 32;
};

#endif  // RT_AUDIO_AUDMIXPLAN_H
