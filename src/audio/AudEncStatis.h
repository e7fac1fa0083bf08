// The mixing statistics of one audio transfer and their end-of-transfer log.
#ifndef RT_AUDIO_AUDENCSTATIS_H
#define RT_AUDIO_AUDENCSTATIS_H

#include "recordtransfer/rt_types.h"

struct TAudEncStatis {
  u32 dwAudStartTime;
  u32 dwAudEndTime;
  u32 dwAudEncCnt;
  u32 dwAudEncLen;
  u32 dwAudEncMuteCnt;
  u32 dwAudEncMuteLen;
  u32 dwAudEncDiscardCnt;
  u32 dwAudEncDiscardLen;
  u32 dwAudWrittenCnt;  // AAC frames handed to the MP4 writer
};

// The "[Rec][Statis]" and "[Rec][Status]" lines at the end of the audio;
// dwLastDataMs: the last audio frame's time stamp, dwFrameMs: the mixing frame.
void LogAudEncStatis(const TAudEncStatis& tStatis, u32 dwLastDataMs, u32 dwFrameMs);

#endif  // RT_AUDIO_AUDENCSTATIS_H
