#include "AudioFrameCutter.h"

#include <cmath>

namespace {
// Frame times follow the senders' RTP clocks exactly; a larger jump is a loss.
constexpr double kToleranceMs = 5;
// Longer gaps are a pause of the sender, not a loss: start afresh.
constexpr double kLongestFillMs = 500;
}  // namespace

void AudioFrameCutter::Push(double startMs, const u8* data, size_t size, const Emit& emit) {
  double bytesPerMs = static_cast<double>(m_frameBytes) / m_frameMs;
  double expected = m_pendingStartMs + m_pending.size() / bytesPerMs;
  const double gap = startMs - expected;
  if (!m_pending.empty() && m_silence >= 0 && gap > kToleranceMs && gap <= kLongestFillMs) {
    m_pending.insert(m_pending.end(), static_cast<size_t>(gap * bytesPerMs + 0.5), static_cast<u8>(m_silence));
  } else if (m_pending.empty() || std::fabs(gap) > kToleranceMs) {
    m_pending.clear();
    m_pendingStartMs = startMs;
  }
  m_pending.insert(m_pending.end(), data, data + size);
  size_t at = 0;
  while (m_pending.size() - at >= m_frameBytes) {
    emit(m_pendingStartMs, m_pending.data() + at, m_frameBytes);
    m_pendingStartMs += m_frameMs;
    at += m_frameBytes;
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(at));
}
