// IAudNewFileState: what the audio mixing thread needs of the transfer's
// new-MP4-file state (shared with the video side of the same transfer).
#ifndef RT_AUDIO_AUDNEWFILESTATE_H
#define RT_AUDIO_AUDNEWFILESTATE_H

#include "recordtransfer/rt_types.h"

class IAudNewFileState {
 public:
  // A switch whose start time the video side has not fixed yet.
  virtual BOOL32 IsNewFilePending() const = 0;
  // An audio write answered 105.
  virtual void RaiseNewFile() = 0;
  // Start of the newest file in ms of the output timeline (valid once no
  // switch is pending).
  virtual u32 NewFileStartMs() const = 0;

 protected:
  ~IAudNewFileState() = default;
};

#endif  // RT_AUDIO_AUDNEWFILESTATE_H
