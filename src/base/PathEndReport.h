// IPathEndReport: how a media path (video encode thread, audio mix thread)
// tells its owner that its side of a transfer is over. Declared here, below
// every path, so that no path needs to know who listens.
#ifndef RT_BASE_PATHENDREPORT_H
#define RT_BASE_PATHENDREPORT_H

#include "recordtransfer/rt_types.h"

class IPathEndReport {
 public:
  virtual ~IPathEndReport() = default;
  // bAudio: TRUE from the audio path, FALSE from the video path. Called on
  // the reporting path's own thread; the listener must not block on it.
  virtual void OnPathEnded(BOOL32 bAudio) = 0;
};

#endif  // RT_BASE_PATHENDREPORT_H
