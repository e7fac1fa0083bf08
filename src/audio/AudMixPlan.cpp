/*
 * Passes step records from the planner thread to the mixing thread under m_cMixLock: PlanRecord
 * feeds the planner, and TakeFrame removes one released frame. For each port of the current port
 * set, TakeFrame pops that port's next action and folds any discard entries ahead of it into
 * counts.
 */
#include "audio/AudMixPlan.h"

#include "base/CodecWrapperLog.h"

CAudMixPlan::CAudMixPlan() { m_cMixLock.SemCreate(); }

void CAudMixPlan::Reset(u32 dwFrameMs, u32 dwFrameSamples) {
  CAutoLockCom lock(&m_cMixLock);
  m_cPlanner.Reset(dwFrameMs, dwFrameSamples);
  // A zero frame length falls back to 32 ms; TakeFrame uses this length for the mute actions it
  // puts in place of missing ones.
  m_dwFrameMs = dwFrameMs ? dwFrameMs : 32;
}

void CAudMixPlan::PlanRecord(u32 dwPort, TAudSetDataCnt tAudCnt) {
  // The step's span is worked out before the lock is taken, so no extra work happens while it is
  // held.
  tAudCnt.dwSpare = tAudCnt.dwEndStepTime - tAudCnt.dwStartStepTime;
  CAutoLockCom lock(&m_cMixLock);
  m_cPlanner.PlanRecord(dwPort, tAudCnt);
}

BOOL32 CAudMixPlan::TakeFrame(TAudPortSet* ptCurSet, TAudFramePlan* ptPlan) {
  CAutoLockCom lock(&m_cMixLock);
  TAudMixInfo& info = m_cPlanner.m_tAudMixInfo;
  // The count can drop to zero between the unlocked ReleasedFrames poll and this call.
  if (info.dwAbleMixCnt == 0) return FALSE;  // reset in between
  u8 flag = 0;
  info.frameFlags.Pop(&flag);
  // A frame starts a new set only if its flag is 1 and a set could be popped; otherwise *ptCurSet
  // keeps the previous set.
  ptPlan->bNewSet = flag == 1 && info.portSets.Pop(ptCurSet);
  const TAudMixAct mute{AUD_ACT_MUTE, m_dwFrameMs};
  const u32 portNum = ptCurSet->dwPortNum < AUD_MAX_PORT ? ptCurSet->dwPortNum : AUD_MAX_PORT;
  for (u32 i = 0; i < portNum; ++i) {
    CAudRing<TAudMixAct>& acts = info.aActs[ptCurSet->adwPort[i]];
    TAudPortAct& out = ptPlan->atAct[i];
    out = TAudPortAct{0, 0, mute};
    if (!acts.Pop(&out.tAct)) {
      LOG_ERROR("[Rec]m_tAudMixInfo.dwAbleMixCnt > 0, but m_tAudMixInfo.list_dwAbleMixFrmAct[dwPortIndex].empty() "
                "= 1.\n");
      out.tAct = mute;
    }
    // Example: discard 32, discard 32, audio gives dwDiscardCnt 2, dwDiscardMs 64 and the audio
    // action; an empty ring ends the loop with a mute action.
    while (out.tAct.dwAct == AUD_ACT_DISCARD) {
      out.dwDiscardCnt += 1;
      out.dwDiscardMs += out.tAct.dwLenMs;
      if (!acts.Pop(&out.tAct)) out.tAct = mute;
    }
  }
  --info.dwAbleMixCnt;
  return TRUE;
}
