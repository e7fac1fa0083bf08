#include "live/AudioFrameCutter.h"

#include <algorithm>
#include <cmath>

namespace {
// Frame times follow the senders' RTP clocks exactly; a larger jump is a loss.
constexpr double kToleranceMs = 5;
// Longer gaps are a pause of the sender, not a loss: start afresh.
constexpr double kLongestFillMs = 500;
}  // namespace

void AudioFrameCutter::Push(double startMs, const u8* data, size_t size, const Emit& emit) {
  const double bytesPerMs = static_cast<double>(m_frameBytes) / m_frameMs;
  const double gap = startMs - m_nextMs;
  const bool loss = m_started && gap > kToleranceMs && gap <= kLongestFillMs;
  m_nextMs = startMs + size / bytesPerMs;
  if (loss && m_silence >= 0) {
    m_pending.insert(m_pending.end(), static_cast<size_t>(gap * bytesPerMs + 0.5), static_cast<u8>(m_silence));
  } else if (loss) {
    // No silent byte: the unfinished frame goes, and the bytes after the
    // loss start at the next frame boundary of the same grid. The skipped
    // frames show as a gap in the frame times (the recorder fills it), and
    // the audio on both sides of the loss keeps its place on the timeline.
    m_pending.clear();
    while (m_pendingStartMs < startMs - 0.5) m_pendingStartMs += m_frameMs;
    m_realign = true;
  } else if (!m_started || std::fabs(gap) > kToleranceMs) {
    m_pending.clear();
    m_pendingStartMs = startMs;
    m_realign = false;
  }
  m_started = true;
  if (m_realign) {
    // Bytes before the frame boundary are dropped (possibly a whole packet).
    const size_t skip = std::min(size, static_cast<size_t>(std::max(0.0, (m_pendingStartMs - startMs) * bytesPerMs) + 0.5));
    data += skip;
    size -= skip;
    if (size == 0) return;
    m_realign = false;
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
