#include "AudioFrameCutter.h"

#include <cmath>

namespace {
// Frame times follow the senders' RTP clocks exactly; a larger jump is a loss.
constexpr double kToleranceMs = 5;
}  // namespace

void AudioFrameCutter::Push(double startMs, const u8* data, size_t size, const Emit& emit) {
  double bytesPerMs = static_cast<double>(m_frameBytes) / m_frameMs;
  double expected = m_pendingStartMs + m_pending.size() / bytesPerMs;
  if (m_pending.empty() || std::fabs(startMs - expected) > kToleranceMs) {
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
