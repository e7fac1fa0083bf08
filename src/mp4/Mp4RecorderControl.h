// CMp4RecorderControl: the MP4 writer's calls that the transfer and the
// tests use beyond a host's (CMp4Recorder's public calls). A view over one
// writer; it owns nothing and may be made for each call.
//
// Video-led moves (SetVideoLedSplit, for a transfer with video): only a
// picture's write moves on, so where the files split depends on the
// streams alone, not on how the writes interleave. A file is full when its
// video bytes plus its audio at the nominal bit rate for the span its
// pictures cover reach the limit; the next picture starts the next file.
// Each audio frame goes to the file its own time falls in: the file the
// video left stays open until the audio has passed the new file's start,
// and audio ahead of the last picture written waits in the writer until the
// video passes it or ends.
//
// Threads: SetVidDataAt, SetVideoEnded and SetVideoLedSplit take the
// writer's lock; the other setters take none (call them before writing);
// the getters read atomics (GetFileName and GetFilesMade: not while data
// calls run).
#ifndef RT_MP4_MP4RECORDERCONTROL_H
#define RT_MP4_MP4RECORDERCONTROL_H

#include <string>
#include <vector>

#include "recordtransfer/Mp4Recorder.h"

class CMp4RecorderControl {
 public:
  // rcRecorder: borrowed, outlives the view.
  explicit CMp4RecorderControl(CMp4Recorder& rcRecorder);

  // SetVidData for a picture shown at dwTimeMs on the transfer's timeline
  // (video-led moves route the audio by it; otherwise it is not used).
  // Same results as SetVidData.
  int SetVidDataAt(u8* pbyData, u32 dwLen, u32 dwTimeMs);
  // No picture follows in this file set: audio held for the video goes out
  // and later audio is written at once (into the newest file: a move the
  // last picture asked for opens no file). Always RT_S_OK.
  int SetVideoEnded();

  // ---- Options (kept across Create and Destroy) ----
  // Encoder priming at the start of the audio (1024 samples for AAC
  // encoders that pad): the first file of each Create trims it with an edit
  // list so that audio and video start together. Default 0.
  void SetAudPrimingSamples(u32 dwSamples);
  // Fragmented output (moof/mdat per key frame and at most every second):
  // a file stays playable up to its last complete fragment if the process
  // dies. Costs: no index at the front, a little more overhead per sample.
  // Takes effect at the next file. Default off.
  void SetFragmented(BOOL32 bFragmented);
  // A small size limit (bytes handed in) instead of the default 2 GiB; 0
  // restores the default.
  void SetSizeLimitForTest(u32 dwBytes);
  // Video-led moves (see above) with audio counted at dwAudBitRate bit/s;
  // off (the default): either side's write moves on by the bytes handed in.
  void SetVideoLedSplit(BOOL32 bVideoLed, u32 dwAudBitRate);

  // ---- State, for diagnostics and tests ----
  const char* GetFileName() const;
  // Moves to a new file since Create.
  u32 GetSwitchToNextNum() const;
  // Bytes handed in by the data calls since the last Create (all files);
  // kept when the writer stops.
  unsigned long long GetBytesHandedIn() const;
  BOOL32 IsVideoLed() const;
  // What the move rule last counted for the newest file (video-led: at its
  // last picture; otherwise the bytes handed in for it); kept when the
  // writer stops, cleared by Create.
  unsigned long long GetFileFillCounted() const;
  // The first failed write since Create (RT_MP4_ERR_WRITE: a sample, a
  // track or a file could not be written; RT_MP4_ERR_STOPPED: the writer
  // stopped on a failed move to the next file), RT_S_OK when none. Data
  // calls answer each failure once; this keeps it for the caller that owns
  // the outcome. Kept when the writer stops, cleared by Create. Any thread.
  int GetWriteError() const;
  // Data calls dropped (RT_S_OK, as after any stop) since the writer
  // stopped on a failed move: data lost to that failure.
  unsigned long long GetDroppedAfterStop() const;
  // Every file this writer made since the last Create, in order (UTF-8
  // paths); kept when the writer stops.
  std::vector<std::string> GetFilesMade() const;

 private:
  CMp4Recorder& m_rcRecorder;
};

#endif  // RT_MP4_MP4RECORDERCONTROL_H
