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

  // silence: the byte that encodes silence (G.711), or -1 when the codec
  // has none (G.722, G.729).
  AudioFrameCutter(u32 frameBytes, u32 frameMs, int silence)
      : m_frameBytes(frameBytes), m_frameMs(frameMs), m_silence(silence) {}

  // Bytes whose first sample is at startMs. A short loss is filled with
  // silence where the codec has a silent byte, so the stream stays
  // continuous; otherwise the unfinished frame is dropped rather than
  // stitched across the gap, and the frames after it stay on the frame grid
  // of those before (the caller sees whole frames missing).
  void Push(double startMs, const u8* data, size_t size, const Emit& emit);

 private:
  u32 m_frameBytes, m_frameMs;
  int m_silence;
  std::vector<u8> m_pending;
  double m_pendingStartMs = 0;  // time of m_pending's first byte
  double m_nextMs = 0;          // where the next packet should start
  bool m_started = false;
  bool m_realign = false;       // after a loss: drop bytes up to m_pendingStartMs
};

#endif  // RECTOOL_AUDIOFRAMECUTTER_H
