/*
 * Turns each port's closed step record into the mixing thread's plan. PlanRecord counts records
 * per port, and once every port of the record's set has one, Align releases the whole mixing
 * frames up to the step's output end: one audio action per frame for each port, one flag per
 * frame, and a port set when the set changes or a restart waits. The released position only
 * advances by whole frames, so samples past the last whole frame are counted in the next step.
 */
#include "audio/AudStepPlanner.h"

#include <algorithm>
#include <cstring>

#include "base/CodecWrapperLog.h"

namespace {
// Enough for several seconds of released frames before a ring must grow.
constexpr size_t kActRingCap = 1024;
constexpr size_t kFlagRingCap = 2048;
constexpr size_t kSetRingCap = 64;

// Compares the count and the ports in order; restart fields are not compared.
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

void CAudStepPlanner::Reset(u32 dwFrameMs, u32 dwFrameSamples) {
  m_dwFrameMs = dwFrameMs ? dwFrameMs : 32;
  // Zero frame samples means 32 per ms: the constructor's Reset(32) gives 1024 samples per frame.
  m_dwFrameSamples = dwFrameSamples ? dwFrameSamples : m_dwFrameMs * 32;
  m_qwReleased = 0;
  m_dwProcessedCnt = 0;
  std::memset(m_adwReadyMarks, 0, sizeof(m_adwReadyMarks));
  m_bPendingNewSet = FALSE;
  std::memset(m_abPendingRestart, 0, sizeof(m_abPendingRestart));
  std::memset(m_aqwPendingMark, 0, sizeof(m_aqwPendingMark));
  std::memset(&m_tLastSet, 0, sizeof(m_tLastSet));
  m_bHaveLastSet = FALSE;
  m_tAudMixInfo.dwAbleMixCnt = 0;
  for (auto& r : m_tAudMixInfo.aActs) r.Clear();
  m_tAudMixInfo.frameFlags.Clear();
  m_tAudMixInfo.portSets.Clear();
  m_tAudMixInfo.bPlanFinished = FALSE;
}

bool CAudStepPlanner::PlanRecord(u32 port, const TAudSetDataCnt& tAudCnt) {
  if (port >= AUD_MAX_PORT) return false;
  // An empty or reversed step is refused before it is counted, so it never marks a port ready.
  if (tAudCnt.dwEndStepTime <= tAudCnt.dwStartStepTime) {
    LOG_ERROR("[Rec]tAudCnt.dwEndStepTime = tAudCnt.dwStartStepTime\n");
    return false;
  }
  ++m_adwReadyMarks[port];
  ++m_dwProcessedCnt;
  if (tAudCnt.bRestart) {
    // The next port set carries it to the mixer, in order with the frames.
    m_abPendingRestart[port] = TRUE;
    m_aqwPendingMark[port] = tAudCnt.qwRestartMark;
    m_bPendingNewSet = TRUE;
  }
  return Align(tAudCnt);
}

bool CAudStepPlanner::Align(const TAudSetDataCnt& tAudCnt) {
  const u32 num = std::min<u32>(tAudCnt.dwPortNum, AUD_MAX_PORT);
  // Not enough records yet: the marks stay counted and a later record of the set completes it.
  if (num == 0 || m_dwProcessedCnt < num) return false;
  for (u32 i = 0; i < num; ++i) {
    const u32 p = tAudCnt.adwPort[i];
    if (p >= AUD_MAX_PORT || m_adwReadyMarks[p] == 0) return false;
  }
  for (u32 i = 0; i < num; ++i) --m_adwReadyMarks[tAudCnt.adwPort[i]];
  m_dwProcessedCnt -= num;

  // Whole frames up to the step's end; the rest goes with the next step.
  const u64 end = tAudCnt.qwOutEnd;
  // Example: released 0, 1024 samples per frame, step end 2500 gives 2 frames and released 2048; a
  // next end of 5000 gives (5000-2048)/1024 = 2 frames, released 4096.
  const u32 frames = end > m_qwReleased ? static_cast<u32>((end - m_qwReleased) / m_dwFrameSamples) : 0;
  for (u32 i = 0; i < num; ++i) {
    for (u32 k = 0; k < frames; ++k) m_tAudMixInfo.aActs[tAudCnt.adwPort[i]].Push(TAudMixAct{AUD_ACT_AUDIO, m_dwFrameMs});
  }
  m_qwReleased += static_cast<u64>(frames) * m_dwFrameSamples;

  BOOL32 bNewSet = tAudCnt.bNewPortSet || m_bPendingNewSet ||
                   !m_bHaveLastSet || !SamePortSet(m_tLastSet, tAudCnt);
  if (frames == 0) {
    // No frame carries the switch in this step: the next released frame does.
    m_bPendingNewSet = bNewSet;
    return true;
  }
  m_bPendingNewSet = FALSE;
  if (bNewSet) {
    TAudPortSet set{};
    set.dwPortNum = num;
    for (u32 i = 0; i < num; ++i) {
      const u32 p = tAudCnt.adwPort[i];
      set.adwPort[i] = p;
      if (p < AUD_MAX_PORT && m_abPendingRestart[p]) {
        set.abRestart[i] = TRUE;
        set.aqwRestartMark[i] = m_aqwPendingMark[p];
        m_abPendingRestart[p] = FALSE;
      }
    }
    m_tAudMixInfo.portSets.Push(set);
    m_tLastSet = set;
    m_bHaveLastSet = TRUE;
  }
  // Only a frame flagged 1 has a port set pushed for it, so flags and sets stay paired.
  m_tAudMixInfo.frameFlags.Push(bNewSet ? 1 : 0);
  for (u32 i = 1; i < frames; ++i) m_tAudMixInfo.frameFlags.Push(0);
  m_tAudMixInfo.dwAbleMixCnt += frames;
  return true;
}
