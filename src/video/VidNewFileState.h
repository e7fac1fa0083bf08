// IVidNewFileState: what the video encode wrapper needs of the transfer's
// new-MP4-file state. One transfer's video and audio sides share one such
// state; it belongs to that transfer, so two transfers never see each
// other's file switches.
#ifndef RT_VIDEO_VIDNEWFILESTATE_H
#define RT_VIDEO_VIDNEWFILESTATE_H

#include "recordtransfer/rt_types.h"

class IVidNewFileState {
 public:
  // A write of either side moved the MP4 writer to a new file, and the
  // video side has not yet fixed that file's start time.
  virtual BOOL32 IsNewFilePending() const = 0;
  // A video write answered 105.
  virtual void RaiseNewFile() = 0;
  // The first picture of the new file is written; its start time in ms of
  // the output timeline. Clears the pending switch.
  virtual void SetNewFileStart(u32 dwStartMs) = 0;
  // No picture follows (the video of the transfer is over at dwEndMs): a
  // pending switch starts at the end of the video, and the audio side is
  // not left waiting for a picture.
  virtual void VideoEnded(u32 dwEndMs) = 0;

 protected:
  ~IVidNewFileState() = default;
};

#endif  // RT_VIDEO_VIDNEWFILESTATE_H
