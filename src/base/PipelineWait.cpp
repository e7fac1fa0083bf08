/*
 * Decides whether one wait has seen no stage move for the stall limit, logging and marking the
 * stall once and answering true on every later call.
 */
#include "base/PipelineWait.h"

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"

CPipelineWait::CPipelineWait(CPipelineProgress* pcProgress) : m_pcProgress(pcProgress) {
  // The watch starts at construction, so idle time counts from when the wait began.
  m_cWatch.Arm(plat::TickCountMs());
}

bool CPipelineWait::Stalled(const char* pchWhat) {
  if (m_pcProgress == nullptr) return false;
  if (m_bReported) return true;
  u32 dwIdleMs = 0;
  const long long llMoves = static_cast<long long>(m_pcProgress->Moves());
  if (!m_cWatch.Stalled(llMoves, plat::TickCountMs(), m_pcProgress->StallLimitMs(), &dwIdleMs)) return false;
  LOG_ERROR("[Rec]%s: no stage of the transfer moved for %u ms; the transfer gives up.\n", pchWhat, dwIdleMs);
  m_pcProgress->MarkStalled();
  m_bReported = true;
  return true;
}
