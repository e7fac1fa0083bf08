// IAudNewFileState: what the audio mixing thread asks of the transfer's
// new-MP4-file state (shared with the video side of the same transfer).
#ifndef RT_AUDIO_AUDNEWFILESTATE_H
#define RT_AUDIO_AUDNEWFILESTATE_H

#include "recordtransfer/rt_types.h"

class IAudNewFileState {
 public:
  // TRUE with *pdwStartMs (ms of the output timeline) once the video side
  // has fixed where file dwFileNum starts, or has ended; FALSE while the
  // audio must wait for that.
  virtual BOOL32 NewFileStart(u32 dwFileNum, u32* pdwStartMs) const = 0;

 protected:
  ~IAudNewFileState() = default;
};

#endif  // RT_AUDIO_AUDNEWFILESTATE_H
