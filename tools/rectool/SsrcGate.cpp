/*
 * Passes named SSRCs that are current, first, or taking over after kTakeOverMs of quiet,
 * refreshing the time; others count as refused.
 */
#include "SsrcGate.h"

#include <algorithm>

bool SsrcGate::Admit(u32 ssrc, u64 nowMs) {
  const bool named = m_named.empty() || std::find(m_named.begin(), m_named.end(), ssrc) != m_named.end();
  if (named && (!m_haveCurrent || ssrc == m_current || nowMs - m_lastMs >= kTakeOverMs)) {
    m_haveCurrent = true;
    m_current = ssrc;
    m_lastMs = nowMs;
    return true;
  }
  ++m_refused;
  return false;
}
