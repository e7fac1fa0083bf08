#include "live/AudioLossCount.h"

u32 AudioLossCount::Frame(double startMs, u32 durationMs) {
  u32 lost = 0;
  // Less than half a frame late is jitter in the frame times, not a loss.
  if (m_nextMs >= 0 && durationMs > 0 && startMs - m_nextMs > durationMs / 2.0)
    lost = static_cast<u32>((startMs - m_nextMs) / durationMs + 0.5);
  m_nextMs = startMs + durationMs;
  return lost;
}
