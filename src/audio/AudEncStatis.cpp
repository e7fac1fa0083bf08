/*
 * Writes one transfer's audio mixing statistics to the log as "[Rec][Statis]" lines, then the
 * mixing frame length as "[Rec][Status]" lines.
 */
#include "audio/AudEncStatis.h"

#include "base/CodecWrapperLog.h"

void LogAudEncStatis(const TAudEncStatis& st, u32 dwLastDataMs, u32 dwFrameMs) {
  LOG_INFO("[Rec][Statis]********** audio transfer over info**********.\n");
  LOG_INFO("[Rec][Statis]AudStartTime = %lu(ms)\n", (unsigned long)st.dwAudStartTime);
  LOG_INFO("[Rec][Statis]AudEndTime = %lu(ms)\n", (unsigned long)st.dwAudEndTime);
  // Both differences are taken in u32 from the statistics' start time.
  LOG_INFO("[Rec][Statis]AudEndTime - AudStartTime = %lu(ms)\n",
           (unsigned long)(st.dwAudEndTime - st.dwAudStartTime));
  // The data span runs from the recorded start time to the caller's last frame time stamp, not to
  // the statistics' end time.
  LOG_INFO("[Rec][Statis]AudLastDataTime - AudFirstDataTime = %lu(ms)\n",
           (unsigned long)(dwLastDataMs - st.dwAudStartTime));
  LOG_INFO("[Rec][Statis]AudEncCnt = %lu(f)\n", (unsigned long)st.dwAudEncCnt);
  LOG_INFO("[Rec][Statis]AudEncLen = %lu(ms)\n", (unsigned long)st.dwAudEncLen);
  LOG_INFO("[Rec][Statis]AudEncDiscardCnt = %lu(f)\n", (unsigned long)st.dwAudEncDiscardCnt);
  LOG_INFO("[Rec][Statis]AudEncDiscardLen = %lu(ms)\n", (unsigned long)st.dwAudEncDiscardLen);
  LOG_INFO("[Rec][Statis]AudEncMuteCnt = %lu(f)\n", (unsigned long)st.dwAudEncMuteCnt);
  LOG_INFO("[Rec][Statis]AudEncMuteLen = %lu(ms)\n", (unsigned long)st.dwAudEncMuteLen);
  LOG_INFO("[Rec][Statis]********** audio transfer over **********.\n");
  LOG_INFO("[Rec][Status]********** audio transfer over info**********.\n");
  // The frame length is logged in its own "[Rec][Status]" block, apart from the counters.
  LOG_INFO("[Rec][Status]m_tEncFormat.nTimeLen = %lu(ms)\n", (unsigned long)dwFrameMs);
  LOG_INFO("[Rec][Status]********** audio transfer over **********.\n");
}
