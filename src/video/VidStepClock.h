// CVidStepClock: the video output grid. Output step k (one output picture)
// starts at VidStepStartMs(f, k) ms of the output; that one function is the
// only rule between steps and time, for placing pictures here and for
// stamping them in the MP4. The recording maps onto the output in runs: a run
// starts at a recording time and an output time, and a pause or a clock jump
// starts a new run where the last one was cut, as the audio does. Not
// locked: the decode manager's step lock guards it.
#ifndef RT_VIDEO_VIDSTEPCLOCK_H
#define RT_VIDEO_VIDSTEPCLOCK_H

#include "recordtransfer/rt_types.h"

#define VID_DEFAULT_FRAME_RATE 15u

// Output time (ms, rounded up) at which step k starts at f frames per
// second (0 counts as 15): ceil(k * 1000 / f), so f steps last one second.
u32 VidStepStartMs(u32 dwFrameRate, u64 qwStep);
// The step running at output time dwOutMs: the last one starting at or before it.
u64 VidStepAtMs(u32 dwFrameRate, u32 dwOutMs);

class CVidStepClock {
 public:
  // Frame rate of the grid (0 counts as 15); set before Begin.
  void SetFrameRate(u32 dwFrameRate) { m_dwFrameRate = dwFrameRate != 0 ? dwFrameRate : VID_DEFAULT_FRAME_RATE; }
  u32 FrameRate() const { return m_dwFrameRate; }
  // Step 0 starts at recording time dwStartMs.
  void Begin(u32 dwStartMs);
  // The open step is over; the next one opens.
  void Next() { ++m_qwStep; }
  // The recording skips from dwCutMs (where the run so far ends) to
  // dwResumeMs: the new run goes on from the output time of the cut.
  void NewRun(u32 dwCutMs, u32 dwResumeMs);
  // Counting starts again (the frame rate is kept).
  void Reset();

  // Output time (ms) of a recording time of the current run; before the
  // output's start, 0.
  u32 OutMs(u32 dwRecMs) const;
  // The step whose start is nearest the recording time (a picture's slot).
  u64 SlotOf(u32 dwRecMs) const;
  // The open step, its output start and the output start of the next.
  u64 Step() const { return m_qwStep; }
  u32 StartOutMs() const { return VidStepStartMs(m_dwFrameRate, m_qwStep); }
  u32 EndOutMs() const { return VidStepStartMs(m_dwFrameRate, m_qwStep + 1); }

 private:
  u32 m_dwFrameRate = VID_DEFAULT_FRAME_RATE;
  u64 m_qwStep = 0;       // the open step
  u32 m_dwRunRecMs = 0;   // the current run starts at this recording time ...
  s64 m_llRunOutMs = 0;   // ... and at this output time
};

#endif  // RT_VIDEO_VIDSTEPCLOCK_H
