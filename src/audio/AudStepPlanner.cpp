#include "audio/AudStepPlanner.h"

#include <algorithm>
#include <cstring>

#include "base/CodecWrapperLog.h"

namespace {
// Enough for several seconds of released frames before a ring must grow.
constexpr size_t kActRingCap = 1024;
constexpr size_t kFlagRingCap = 2048;
constexpr size_t kSetRingCap = 64;

bool SamePortSet(const TAudPortSet& a, const TAudSetDataCnt& r) {
  if (a.dwPortNum != r.dwPortNum) return false;
  for (u32 i = 0; i < a.dwPortNum && i < AUD_MAX_PORT; ++i) {
    if (a.adwPort[i] != r.adwPort[i]) return false;
  }
  return true;
}
}  // namespace

CAudStepPlanner::CAudStepPlanner() {
  for (auto& r : m_tAudMixInfo.aActs) r.Reserve(kActRingCap);
  m_tAudMixInfo.frameFlags.Reserve(kFlagRingCap);
  m_tAudMixInfo.portSets.Reserve(kSetRingCap);
  Reset(32);
}

void CAudStepPlanner::Reset(u32 dwFrameMs) {
  m_dwFrameMs = dwFrameMs ? dwFrameMs : 32;
  m_dwProcessedCnt = 0;
  std::memset(m_adwProducedMs, 0, sizeof(m_adwProducedMs));
  std::memset(m_adwCarryMs, 0, sizeof(m_adwCarryMs));
  std::memset(m_adwReadyMarks, 0, sizeof(m_adwReadyMarks));
  std::memset(&m_tMixFrmAct, 0, sizeof(m_tMixFrmAct));
  m_bPendingNewSet = FALSE;
  std::memset(&m_tLastSet, 0, sizeof(m_tLastSet));
  m_bHaveLastSet = FALSE;
  m_tAudMixInfo.dwAbleMixCnt = 0;
  for (auto& r : m_tAudMixInfo.aActs) r.Clear();
  m_tAudMixInfo.frameFlags.Clear();
  m_tAudMixInfo.portSets.Clear();
  m_tAudMixInfo.bPlanFinished = FALSE;
}

void CAudStepPlanner::BuildPlan(u32 port, u32 stepLen, u32 have) {
  const u32 f = m_dwFrameMs;
  u32* act = m_tMixFrmAct.aadwAct[port];
  u32* len = m_tMixFrmAct.aadwActLen[port];
  u32 n = 0;
  u32 used = 0;
  u32 produced = 0;
  auto put = [&](u32 a, u32 l) {
    act[n] = a;
    len[n] = l;
    ++n;
  };
  if (have == 0) {
    const u32 s = std::min<u32>(stepLen / f, AUD_MAX_PLAN_FRM);
    for (u32 i = 0; i < s; ++i) put(AUD_ACT_MUTE, f);
    produced = s * f;
  } else if (have < stepLen) {
    // The port's PCM goes to the end of the step, silence before it.
    const u32 a = std::min<u32>(have / f, AUD_MAX_PLAN_FRM);
    const u32 s = std::min<u32>((stepLen - a * f) / f, AUD_MAX_PLAN_FRM - a);
    for (u32 i = 0; i < s; ++i) put(AUD_ACT_MUTE, f);
    for (u32 i = 0; i < a; ++i) put(AUD_ACT_AUDIO, f);
    used = a * f;
    produced = (s + a) * f;
  } else if (have > stepLen) {
    // The oldest surplus is dropped. When it would take more entries than
    // the plan holds, it is spread over the entries left, in whole frames.
    const u32 a = std::min<u32>(stepLen / f, AUD_MAX_PLAN_FRM - 1);
    const u32 d = (have - a * f) / f;
    const u32 slots = std::min<u32>(d, AUD_MAX_PLAN_FRM - a);
    if (slots > 0) {
      const u32 base = d / slots;
      const u32 extra = d % slots;
      for (u32 i = 0; i < slots; ++i) put(AUD_ACT_DISCARD, (base + (i < extra ? 1 : 0)) * f);
    }
    for (u32 i = 0; i < a; ++i) put(AUD_ACT_AUDIO, f);
    used = (d + a) * f;
    produced = a * f;
  } else {
    const u32 a = std::min<u32>(have / f, AUD_MAX_PLAN_FRM);
    for (u32 i = 0; i < a; ++i) put(AUD_ACT_AUDIO, f);
    used = produced = a * f;
  }
  m_tMixFrmAct.adwActNum[port] = n;
  m_adwProducedMs[port] = produced;
  m_adwCarryMs[port] = have - used;
}

bool CAudStepPlanner::PlanRecord(u32 port, const TAudSetDataCnt& tAudCnt) {
  if (port >= AUD_MAX_PORT) return false;
  if (tAudCnt.dwEndStepTime <= tAudCnt.dwStartStepTime) {
    LOG_ERROR("[Rec]tAudCnt.dwEndStepTime = tAudCnt.dwStartStepTime\n");
    return false;
  }
  const u32 stepLen = tAudCnt.dwEndStepTime - tAudCnt.dwStartStepTime;
  const u64 have64 = static_cast<u64>(tAudCnt.dwDataLen) + m_adwCarryMs[port];
  const u32 have = have64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(have64);
  m_adwCarryMs[port] = 0;
  BuildPlan(port, stepLen, have);
  ++m_adwReadyMarks[port];
  ++m_dwProcessedCnt;
  return Align(tAudCnt);
}

bool CAudStepPlanner::Align(const TAudSetDataCnt& tAudCnt) {
  const u32 num = std::min<u32>(tAudCnt.dwPortNum, AUD_MAX_PORT);
  if (num == 0 || m_dwProcessedCnt < num) return false;
  for (u32 i = 0; i < num; ++i) {
    const u32 p = tAudCnt.adwPort[i];
    if (p >= AUD_MAX_PORT || m_adwReadyMarks[p] == 0) return false;
  }
  u32 mixMs = AUD_STEP_MS;
  for (u32 i = 0; i < num; ++i) mixMs = std::min(mixMs, m_adwProducedMs[tAudCnt.adwPort[i]]);
  const u32 mixFrames = mixMs / m_dwFrameMs;

  u32 minPassed = mixFrames;
  for (u32 i = 0; i < num; ++i) {
    const u32 p = tAudCnt.adwPort[i];
    --m_adwReadyMarks[p];
    u32 passed = 0;
    for (u32 k = 0; k < m_tMixFrmAct.adwActNum[p]; ++k) {
      const u32 act = m_tMixFrmAct.aadwAct[p][k];
      const u32 len = m_tMixFrmAct.aadwActLen[p][k];
      if (passed < mixFrames) {
        if (act == AUD_ACT_AUDIO && len == 0) {
          LOG_ERROR("[Rec]m_tMixFrmAct.aadwAct[dwDecPortIndex][dwFrmCnt] == 0 && "
                    "m_tMixFrmAct.aadwActLen[dwDecPortIndex][dwFrmCnt] == 0.\n");
        }
        m_tAudMixInfo.aActs[p].Push(TAudMixAct{act, len});
        if (act != AUD_ACT_DISCARD) ++passed;
      } else if (act != AUD_ACT_MUTE) {
        m_adwCarryMs[p] += len;  // still in the loop buffer: planned next step
      }
    }
    m_tMixFrmAct.adwActNum[p] = 0;
    minPassed = std::min(minPassed, passed);
  }
  m_dwProcessedCnt -= num;

  BOOL32 bNewSet = tAudCnt.bNewPortSet || m_bPendingNewSet ||
                   !m_bHaveLastSet || !SamePortSet(m_tLastSet, tAudCnt);
  if (minPassed == 0) {
    // No frame carries the switch in this step: the next released frame does.
    m_bPendingNewSet = bNewSet;
    return true;
  }
  m_bPendingNewSet = FALSE;
  if (bNewSet) {
    TAudPortSet set{};
    set.dwPortNum = num;
    for (u32 i = 0; i < num; ++i) set.adwPort[i] = tAudCnt.adwPort[i];
    m_tAudMixInfo.portSets.Push(set);
    m_tLastSet = set;
    m_bHaveLastSet = TRUE;
  }
  m_tAudMixInfo.frameFlags.Push(bNewSet ? 1 : 0);
  for (u32 i = 1; i < minPassed; ++i) m_tAudMixInfo.frameFlags.Push(0);
  m_tAudMixInfo.dwAbleMixCnt += minPassed;
  return true;
}
