/*
 * Decides per packet whether an SSRC may pass: unnamed SSRCs are refused when a list is given, a
 * known SSRC refreshes its time, and a new one gets a place only after places quiet for
 * kTakeOverMs are freed; each refusal is counted.
 */
#include "live/SsrcGate.h"

#include <algorithm>

bool SsrcGate::Admit(u32 ssrc, u64 nowMs) {
  if (!m_named.empty() && std::find(m_named.begin(), m_named.end(), ssrc) == m_named.end()) {
    ++m_refused;
    return false;
  }
  for (Source& s : m_sources) {
    if (s.ssrc == ssrc) {
      s.lastMs = nowMs;
      return true;
    }
  }
  m_sources.erase(std::remove_if(m_sources.begin(), m_sources.end(),
                                 [&](const Source& s) { return nowMs - s.lastMs >= kTakeOverMs; }),
                  m_sources.end());
  if (m_sources.size() < kSources) {
    m_sources.push_back(Source{ssrc, nowMs});
    return true;
  }
  ++m_refused;
  return false;
}
