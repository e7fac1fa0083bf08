// CAudAacHandOff: hands the mixing thread's AAC frames to the MP4 writer.
// A writer with video-led moves puts each frame into the file of its time
// itself. With any other writer the audio is kept in step when the writer
// moves to a new file: the video side fixes where the new file starts
// (IAudNewFileState), and the audio encoded before that is dropped.
//
// Threads: HandOff on the mixing thread only; the settings are made on the
// orchestrator's thread before the transfer starts; IsWaitingForVideo is
// polled from the read thread. No lock: the shared flags are atomics.
#ifndef RT_AUDIO_AUDAACHANDOFF_H
#define RT_AUDIO_AUDAACHANDOFF_H

#include <atomic>
#include <functional>

#include "audio/AudNewFileState.h"
#include "recordtransfer/rt_types.h"

class CMp4Recorder;

class CAudAacHandOff {
 public:
  // fnStopWait: TRUE when the wait for the video side must end (a stop).
  explicit CAudAacHandOff(std::function<BOOL32()> fnStopWait);

  // The MP4 writer (borrowed; null: frames are dropped).
  void SetWriter(CMp4Recorder* pcMp4Recorder) { m_pcMp4Recorder = pcMp4Recorder; }
  // Whether a video side writes into the same MP4 files. Without one, a
  // move to a new file is the audio side's alone and nobody is waited for.
  void SetVideoSidePresent(BOOL32 bPresent) { m_bVideoSide = bPresent; }
  // The transfer's new-MP4-file state (borrowed, shared with the video side).
  void SetNewFileState(IAudNewFileState* pcState) { m_pcNewFile = pcState; }

  // One AAC frame; dwEncodedMs: audio encoded so far (this frame included),
  // dwFrameMs: one frame's duration.
  void HandOff(u8* pbyAac, u32 dwLen, u32 dwEncodedMs, u32 dwFrameMs);
  // AAC frames handed over in this transfer (dropped ones included).
  u32 HandedFrames() const { return m_dwHandedCnt; }
  BOOL32 IsWaitingForVideo() const { return m_bWaitingVideo; }
  // Before the next transfer.
  void Reset();

 private:
  const std::function<BOOL32()> m_fnStopWait;
  CMp4Recorder* m_pcMp4Recorder = nullptr;  // borrowed
  std::atomic<BOOL32> m_bVideoSide{TRUE};
  std::atomic<IAudNewFileState*> m_pcNewFile{nullptr};  // borrowed
  std::atomic<BOOL32> m_bWaitingVideo{FALSE};
  // Mixing thread only.
  u32 m_dwFileNum = 0;    // the MP4 file (the writer's move count) the audio is in
  s32 m_nSkip = 0;        // AAC frames still to drop before a new file's start
  u32 m_dwHandedCnt = 0;
};

#endif  // RT_AUDIO_AUDAACHANDOFF_H
