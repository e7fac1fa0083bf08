// CNewMp4FileState: one transfer's new-MP4-file flag and file-start time.
// When the MP4 writer starts a new file, the video side forces a key frame
// and fixes the new file's start time; the audio side waits for that and
// drops the audio before it. Owned by the transfer orchestrator, borrowed by
// its video encode wrapper and audio wrapper.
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
  // A new transfer: no switch pending, video running.
  void Reset();

  BOOL32 IsNewFilePending() const override;
  void RaiseNewFile() override;
  void SetNewFileStart(u32 dwStartMs) override;
  void VideoEnded(u32 dwEndMs) override;
  u32 NewFileStartMs() const override;

 private:
  // Guards the three words below: a switch raised by the audio side must
  // not slip in between the video side's end and its last look.
  mutable std::mutex m_mutex;
  BOOL32 m_bPending = FALSE;
  BOOL32 m_bVideoEnded = FALSE;
  u32 m_dwStartMs = 0;
};

#endif  // RT_TRANSFER_NEWMP4FILESTATE_H
