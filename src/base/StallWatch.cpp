/*
 * Detects stalls by comparing each packed progress signature with the previous one; any change
 * restarts the idle clock, and Arm restarts the whole watch.
 */
#include "base/StallWatch.h"

void CStallWatch::Arm(u32 dwNowMs) {
  m_llLastSignature = -1;
  m_dwLastProgressMs = dwNowMs;
}

long long CStallWatch::Signature(long long llOutBytes, u32 dwFileSwitches, BOOL32 bVidOver, BOOL32 bAudOver) {
  long long ll = llOutBytes;
  // Bytes occupy bits 0-39, the switch count starts at bit 40, and the two flags sit at bits 50
  // and 51; e.g. 1000 bytes and 2 switches give 1000 + 2*2^40.
  ll += static_cast<long long>(dwFileSwitches) << 40;
  ll += static_cast<long long>(bVidOver ? 1 : 0) << 50;
  ll += static_cast<long long>(bAudOver ? 1 : 0) << 51;
  return ll;
}

bool CStallWatch::Stalled(long long llSignature, u32 dwNowMs, u32 dwLimitMs, u32* pdwIdleMs) {
  if (llSignature != m_llLastSignature) {
    m_llLastSignature = llSignature;
    m_dwLastProgressMs = dwNowMs;
  }
  // Unsigned subtraction stays correct across tick wrap-around; e.g. last 0xFFFFFF00 and now 0x100
  // give 0x200, which is 512 ms.
  const u32 dwIdle = dwNowMs - m_dwLastProgressMs;
  if (pdwIdleMs != nullptr) *pdwIdleMs = dwIdle;
  return dwLimitMs != 0 && dwIdle >= dwLimitMs;
}
