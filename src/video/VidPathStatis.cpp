/*
 * Logs the video path's counters in three groups and resets them. Print loads each atomic counter
 * on its own, so the values may come from different moments if other threads are still updating
 * them. The start time is loaded once and used in both differences. Clear zeroes every counter
 * that Print reports.
 */
#include "video/VidPathStatis.h"

#include "base/CodecWrapperLog.h"

void CVidPathStatis::Print() const {
  using UL = unsigned long;
  LOG_INFO("[Rec][Statis]********** video transfer over info **********.\n");
  LOG_INFO("[Rec][Statis]--------------------ENC---------------------\n");
  LOG_INFO("[Rec][Statis]VidEncCnt = %lu(f)\n", static_cast<UL>(dwEncCnt.load()));
  LOG_INFO("[Rec][Statis]VidTimeLast = %.2lu(ms)\n", static_cast<UL>(dwVidTimeLastMs.load()));
  LOG_INFO("[Rec][Statis]VidEncKeyFrameCnt = %lu(f)\n", static_cast<UL>(dwEncKeyFrameCnt.load()));
  LOG_INFO("[Rec][Statis]--------------------COMP---------------------\n");
  LOG_INFO("[Rec][Statis]VidBlackCnt = %lu(f)\n", static_cast<UL>(dwBlackCnt.load()));
  LOG_INFO("[Rec][Statis]VidUseLastFrmCnt = %lu(f)\n", static_cast<UL>(dwUseLastFrmCnt.load()));
  LOG_INFO("[Rec][Statis]--------------------DEC---------------------\n");
  const u32 dwStart = dwVidStartTime.load();
  LOG_INFO("[Rec][Statis]VidStartTime = %lu(ms)\n", static_cast<UL>(dwStart));
  LOG_INFO("[Rec][Statis]VidEndTime = %lu(ms)\n", static_cast<UL>(dwVidEndTime.load()));
  // The subtraction is unsigned, so if the end time is below the start time (for example still 0),
  // the logged difference wraps to a large value.
  LOG_INFO("[Rec][Statis]VidEndTime - VidStartTime = %lu(ms)\n", static_cast<UL>(dwVidEndTime.load() - dwStart));
  LOG_INFO("[Rec][Statis]VidLastFrmTime - VidStartTime = %lu(ms)\n",
           static_cast<UL>(dwVidLastFrmTime.load() - dwStart));
  LOG_INFO("[Rec][Statis]********** video transfer over info **********.\n");
}

// Each counter Print reports is set to zero, so a Print right after this logs zeros throughout.
void CVidPathStatis::Clear() {
  dwEncKeyFrameCnt = 0;
  dwEncCnt = 0;
  dwVidTimeLastMs = 0;
  dwBlackCnt = 0;
  dwUseLastFrmCnt = 0;
  dwVidStartTime = 0;
  dwVidEndTime = 0;
  dwVidLastFrmTime = 0;
}
