// CStallWatch: tells when a transfer stopped making progress. The caller
// samples a signature of everything that moves (output size, file
// switches, end reports, a stage's progress count); a signature unchanged
// for longer than the limit is a stall. One watch per waiting thread.
#ifndef RT_BASE_STALLWATCH_H
#define RT_BASE_STALLWATCH_H

#include "recordtransfer/rt_types.h"

class CStallWatch {
 public:
  // Watching starts now (dwNowMs); no signature seen yet.
  void Arm(u32 dwNowMs);
  // The signature of the transfer's progress from its parts.
  static long long Signature(long long llOutBytes, u32 dwFileSwitches, BOOL32 bVidOver, BOOL32 bAudOver);
  // True when llSignature has not changed for dwLimitMs or more (a limit of
  // 0 never stalls). *pdwIdleMs: how long it has not changed.
  bool Stalled(long long llSignature, u32 dwNowMs, u32 dwLimitMs, u32* pdwIdleMs);

 private:
  long long m_llLastSignature = -1;
  u32 m_dwLastProgressMs = 0;
};

#endif  // RT_BASE_STALLWATCH_H
