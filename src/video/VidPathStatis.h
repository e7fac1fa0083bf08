// CVidPathStatis: the statistics of one transfer's video path, one record
// that every stage counts into (decode manager, compositor, encode wrapper)
// and the encode wrapper prints when the video ends. Owned by whoever joins
// the stages (the transfer pipeline), borrowed by each stage.
//
// Threads: each field has one writer (its stage's thread); the encode thread
// prints and clears the record after the compositor finished the transfer.
#ifndef RT_VIDEO_VIDPATHSTATIS_H
#define RT_VIDEO_VIDPATHSTATIS_H

#include <atomic>

#include "recordtransfer/rt_types.h"

class CVidPathStatis {
 public:
  // Encode wrapper.
  std::atomic<u32> dwEncKeyFrameCnt{0};
  std::atomic<u32> dwEncCnt{0};
  std::atomic<u32> dwVidTimeLastMs{0};
  // Compositor: windows shown black or as the static picture.
  std::atomic<u32> dwBlackCnt{0};
  // Decode manager: windows kept on their last picture; the schedule's times.
  std::atomic<u32> dwUseLastFrmCnt{0};
  std::atomic<u32> dwVidStartTime{0};
  std::atomic<u32> dwVidEndTime{0};
  std::atomic<u32> dwVidLastFrmTime{0};

  // The "[Rec][Statis]" block of the video side.
  void Print() const;
  void Clear();
};

#endif  // RT_VIDEO_VIDPATHSTATIS_H
