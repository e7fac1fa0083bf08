#include "video/VidStepClock.h"

u32 VidStepInterval(u32 dwFrameRate, u32 dwStepCount) {
  if (dwFrameRate == 0) dwFrameRate = VID_DEFAULT_FRAME_RATE;
  const u32 dwRest = 1000 % dwFrameRate;
  return 1000 / dwFrameRate + ((dwRest / ((dwStepCount % dwFrameRate) + 1)) != 0 ? 1 : 0);
}

void CVidStepClock::Begin(u32 dwStartMs) { StartNextAt(dwStartMs); }

void CVidStepClock::StartNextAt(u32 dwStartMs) {
  m_dwStepStart = dwStartMs;
  m_dwStepEnd = dwStartMs + VidStepInterval(m_dwFrameRate, m_dwStepCount++);
}

void CVidStepClock::Shift(u32 dwMs) {
  m_dwStepStart += dwMs;
  m_dwStepEnd += dwMs;
}

void CVidStepClock::Reset() {
  m_dwStepCount = 0;
  m_dwStepStart = 0;
  m_dwStepEnd = 0;
}
