// Cuts a sample codec's byte stream (G.711, G.722, G.729), which arrives in
// packets of any length, into the fixed frames of its audio mode, each with
// the time of its first sample.
#ifndef RECTOOL_AUDIOFRAMECUTTER_H
#define RECTOOL_AUDIOFRAMECUTTER_H

#include <functional>
#include <vector>

#include "recordtransfer/recordtransfer.h"

class AudioFrameCutter {
 public:
  using Emit = std::function<void(double timeMs, const u8* data, size_t size)>;

  AudioFrameCutter(u32 frameBytes, u32 frameMs) : m_frameBytes(frameBytes), m_frameMs(frameMs) {}

  // Bytes whose first sample is at startMs. After a loss (a start that does
  // not follow on) the unfinished frame is dropped rather than stitched
  // across the gap.
  void Push(double startMs, const u8* data, size_t size, const Emit& emit);

 private:
  u32 m_frameBytes, m_frameMs;
  std::vector<u8> m_pending;
  double m_pendingStartMs = 0;
};

#endif  // RECTOOL_AUDIOFRAMECUTTER_H
