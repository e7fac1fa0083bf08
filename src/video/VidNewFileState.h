// IVidNewFileState: what the video encode wrapper tells the transfer's
// new-MP4-file state. One transfer's video and audio sides share one such
// state; it belongs to that transfer, so two transfers never see each
// other's file switches. Files are numbered as the MP4 writer counts its
// moves to a new file (0: the file Create made).
#ifndef RT_VIDEO_VIDNEWFILESTATE_H
#define RT_VIDEO_VIDNEWFILESTATE_H

#include "recordtransfer/rt_types.h"

class IVidNewFileState {
 public:
  // The first picture of file dwFileNum is written; that file starts at
  // dwStartMs of the output timeline (its audio begins there).
  virtual void SetNewFileStart(u32 dwFileNum, u32 dwStartMs) = 0;
  // No picture follows: a file no picture has started begins at dwEndMs,
  // and the audio side is not left waiting for a picture.
  virtual void VideoEnded(u32 dwEndMs) = 0;

 protected:
  ~IVidNewFileState() = default;
};

#endif  // RT_VIDEO_VIDNEWFILESTATE_H
