// CVidStepClock: cuts the video timeline into output steps, one per output
// picture. A step runs from Start() to End(); at f frames per second the
// steps last 1000 / f ms, the first (1000 mod f) of every f one ms longer,
// so f steps make exactly one second. Not locked: the decode manager's step
// lock guards it.
#ifndef RT_VIDEO_VIDSTEPCLOCK_H
#define RT_VIDEO_VIDSTEPCLOCK_H

#include "recordtransfer/rt_types.h"

#define VID_DEFAULT_FRAME_RATE 15u

// Length in ms of the step after k earlier steps at f frames per second:
// 1000 / f, plus 1 for the first (1000 mod f) steps of every f, so that f
// steps last exactly one second (at 15: ten of 67 ms, then five of 66 ms).
u32 VidStepInterval(u32 dwFrameRate, u32 dwStepCount);

class CVidStepClock {
 public:
  // Frame rate of the steps begun from now on (0 counts as 15).
  void SetFrameRate(u32 dwFrameRate) { m_dwFrameRate = dwFrameRate; }
  // The first step starts at dwStartMs.
  void Begin(u32 dwStartMs);
  // The next step starts at dwStartMs (the running one is over).
  void StartNextAt(u32 dwStartMs);
  // Moves the running step later by dwMs without counting a step.
  void Shift(u32 dwMs);
  // Counting starts again (the frame rate is kept).
  void Reset();

  u32 Start() const { return m_dwStepStart; }
  u32 End() const { return m_dwStepEnd; }
  u32 Length() const { return m_dwStepEnd - m_dwStepStart; }

 private:
  u32 m_dwFrameRate = VID_DEFAULT_FRAME_RATE;
  u32 m_dwStepCount = 0;  // steps begun so far
  u32 m_dwStepStart = 0;  // ms
  u32 m_dwStepEnd = 0;    // ms
};

#endif  // RT_VIDEO_VIDSTEPCLOCK_H
