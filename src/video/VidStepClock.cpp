/*
 * Maps recording times onto the output frame grid, with one ceiling rule for step start times and
 * its inverse.
 */
#include "video/VidStepClock.h"

u32 VidStepStartMs(u32 dwFrameRate, u64 qwStep) {
  if (dwFrameRate == 0) dwFrameRate = VID_DEFAULT_FRAME_RATE;
  // Rounds up by adding f - 1: at 15 fps, step 1 starts at 1014 / 15 = 67 ms.
  return static_cast<u32>((qwStep * 1000 + dwFrameRate - 1) / dwFrameRate);
}

u64 VidStepAtMs(u32 dwFrameRate, u32 dwOutMs) {
  if (dwFrameRate == 0) dwFrameRate = VID_DEFAULT_FRAME_RATE;
  // ceil(k * 1000 / f) <= t  <=>  k * 1000 <= t * f.
  return static_cast<u64>(dwOutMs) * dwFrameRate / 1000;
}

void CVidStepClock::Begin(u32 dwStartMs) {
  m_qwStep = 0;
  m_dwRunRecMs = dwStartMs;
  m_llRunOutMs = 0;
}

void CVidStepClock::NewRun(u32 dwCutMs, u32 dwResumeMs) {
  m_llRunOutMs = OutMs(dwCutMs);
  m_dwRunRecMs = dwResumeMs;
}

void CVidStepClock::Reset() {
  m_qwStep = 0;
  m_dwRunRecMs = 0;
  m_llRunOutMs = 0;
}

u32 CVidStepClock::OutMs(u32 dwRecMs) const {
  const s64 llOut = m_llRunOutMs + (static_cast<s64>(dwRecMs) - m_dwRunRecMs);
  // A recording time before the run's start maps below 0 and is clamped.
  return llOut > 0 ? static_cast<u32>(llOut) : 0;
}

u64 CVidStepClock::SlotOf(u32 dwRecMs) const {
  const u32 dwOut = OutMs(dwRecMs);
  const u64 k = VidStepAtMs(m_dwFrameRate, dwOut);
  // The step after k when its start is nearer.
  const u32 dwNext = VidStepStartMs(m_dwFrameRate, k + 1);
  // Ties go to k. At 15 fps, 40 ms lies in step 0, but step 1's start (67) is nearer, since 27 <
  // 40.
  return dwNext - dwOut < dwOut - VidStepStartMs(m_dwFrameRate, k) ? k + 1 : k;
}
