// Closed step records as the planner receives them, for the planner tests.
#ifndef RT_TESTS_AUDIO_AUDSTEPRECORD_H
#define RT_TESTS_AUDIO_AUDSTEPRECORD_H

#include <initializer_list>

#include "audio/AudStepPlanner.h"

namespace audsteptest {

// A closed step [start, end) ms whose end lies at end ms of output (32 samples a ms).
inline TAudSetDataCnt Record(u32 start, u32 end, std::initializer_list<u32> ports, bool newSet = false) {
  TAudSetDataCnt r{};
  r.bNewPortSet = newSet ? 1 : 0;
  r.bAlign = 1;
  for (u32 p : ports) r.adwPort[r.dwPortNum++] = p;
  r.dwStartStepTime = start;
  r.dwEndStepTime = end;
  r.qwOutEnd = static_cast<u64>(end) * 32;
  return r;
}

}  // namespace audsteptest

#endif  // RT_TESTS_AUDIO_AUDSTEPRECORD_H
