// Counts the audio frames lost before each frame of one source, from the
// frames' times: a live host skips that many frame ids, so the transfer
// fills exactly the sound that was lost. The times come from the RTP clock
// (rtpbin's running time), whatever the codec's sample rate: G.722's RTP
// clock runs at 8000 Hz while it carries 16 kHz audio.
#ifndef RECTOOL_AUDIOLOSSCOUNT_H
#define RECTOOL_AUDIOLOSSCOUNT_H

#include "recordtransfer/recordtransfer.h"

class AudioLossCount {
 public:
  // A frame of durationMs that starts at startMs (frames in time order);
  // returns the whole frames missing before it (0 after Restart()).
  u32 Frame(double startMs, u32 durationMs);
  // The next frame starts afresh (a new source or format).
  void Restart() { m_nextMs = -1; }

 private:
  double m_nextMs = -1;  // where the next frame should start; < 0: none yet
};

#endif  // RECTOOL_AUDIOLOSSCOUNT_H
