// CNewMp4FileState: where one transfer's MP4 files start. When the MP4
// writer moves to a new file, the video side forces a key frame and fixes
// the new file's start time; an audio side whose writer does not route the
// audio by its time waits for that and drops the audio before it. Owned by the transfer
// orchestrator, borrowed by its video encode wrapper and audio wrapper.
//
// Threads: "videoEncW" and "AudioMix" of the same transfer; the read
// thread resets it before each transfer.
#ifndef RT_TRANSFER_NEWMP4FILESTATE_H
#define RT_TRANSFER_NEWMP4FILESTATE_H

#include <mutex>

#include "audio/AudNewFileState.h"
#include "video/VidNewFileState.h"

class CNewMp4FileState : public IVidNewFileState, public IAudNewFileState {
 public:
  // A new transfer: only file 0, video running.
  void Reset();

  void SetNewFileStart(u32 dwFileNum, u32 dwStartMs) override;
  void VideoEnded(u32 dwEndMs) override;
  BOOL32 NewFileStart(u32 dwFileNum, u32* pdwStartMs) const override;

 private:
  // Guards the words below: the video side's end must not slip in between
  // the audio side's look at them.
  mutable std::mutex m_mutex;
  u32 m_dwStartedFile = 0;  // newest file whose start is fixed
  u32 m_dwStartMs = 0;      // its start
  BOOL32 m_bVideoEnded = FALSE;
  u32 m_dwVideoEndMs = 0;
};

#endif  // RT_TRANSFER_NEWMP4FILESTATE_H
