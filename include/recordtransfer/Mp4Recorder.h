// CMp4Recorder: writes one H.264 video track and one AAC audio track into an
// MP4 file, and continues in numbered files ("-1.mp4" ... "-9.mp4") when the
// bytes handed in reach the size limit (2 GiB).
//
// Video arrives one encoded picture per call as an Annex B byte stream; SPS
// and PPS go into the track configuration (avcC), slices become one sample
// per picture (4-byte big-endian length before each NAL unit); a picture is
// a sync sample when its last slice is an IDR slice. Audio arrives one raw
// AAC frame per call, one sample each. The audio track is the first track,
// the video track the second.
//
// Threads: a video thread and an audio thread may write into one writer
// concurrently; Create, SetVidParam, SetAudParam, Start, SetVidData and
// SetAudData hold the writer's lock for their whole run (the new-file
// callback runs under it: it must not wait for a thread that writes here).
// SetNewMp4CB takes no lock: call it before writing. Destroy called directly
// (and the destructor) must not overlap writing.
//
// Results (int, rt_results.h): RT_S_OK success; RT_S_FAIL bad argument,
// wrong state or a failed track or sample; RT_MP4_ERR_WRITE see each call;
// RT_MP4_ERR_STOPPED the writer moved past its last file or could not start
// the next one (the current file is closed, writing stops); RT_MP4_NEW_FILE
// the data was written and the current file is full: the next numbered
// file is named and is created (and announced) with the next data written,
// so a transfer whose last write fills a file leaves no empty file behind
// (the caller forces a key frame next).
//
// The transfer's own calls (video-led moves, timed pictures, options and
// diagnostics) are in src/mp4's CMp4RecorderControl.
#ifndef RECORDTRANSFER_MP4RECORDER_H
#define RECORDTRANSFER_MP4RECORDER_H

#include <memory>
#include <string>
#include <vector>

#include "recordtransfer/rt_records.h"

class RT_API CMp4Recorder {
 public:
  CMp4Recorder();
  ~CMp4Recorder();  // Destroy
  CMp4Recorder(const CMp4Recorder&) = delete;
  CMp4Recorder& operator=(const CMp4Recorder&) = delete;
  // Creates the file (UTF-8 path, at most 259 bytes) and announces it
  // through the new-file callback. Closes any open file first and clears the
  // track parameters. RT_S_OK; RT_S_FAIL null or over-long path, file
  // cannot be created.
  int Create(char* pchFileName);
  // RT_S_OK; RT_S_FAIL if any value is 0. The video track is made at the
  // first SPS.
  int SetVidParam(u32 dwWidth, u32 dwHeight, u32 dwFrameRate);
  // Adds the AAC-LC audio track. RT_S_OK (also when it exists already:
  // nothing changes); RT_S_FAIL no open file or the track cannot be added;
  // RT_MP4_ERR_WRITE when
  // (dwSampleRate / 1000) * dwFrameMs != dwSamplesPerFrame.
  int SetAudParam(u32 dwSampleRate, u32 dwChannels, u32 dwFrameMs, u32 dwSamplesPerFrame);
  // Start(1) lets data through; Start(0) closes the file. Always RT_S_OK.
  int Start(BOOL32 bStart);
  // One encoded picture (Annex B). RT_S_OK written or dropped (not
  // started); RT_S_FAIL null data, not configured, no file, a unit before
  // the first SPS or a refused unit (non-reference non-IDR slice, SEI, AUD,
  // ...: the picture is dropped); RT_MP4_ERR_WRITE no NAL unit found or the
  // sample write failed; RT_MP4_NEW_FILE; RT_MP4_ERR_STOPPED.
  int SetVidData(u8* pbyData, u32 dwLen);
  // One raw AAC frame. RT_S_OK written or dropped (not started); RT_S_FAIL
  // audio not configured, no file, null or empty frame; RT_MP4_ERR_WRITE
  // the write failed; RT_MP4_NEW_FILE; RT_MP4_ERR_STOPPED.
  int SetAudData(u8* pbyData, u32 dwLen);
  // Closes any open file and clears all file state; the started flag,
  // callback, options and size limit stay. Always RT_S_OK.
  int Destroy();
  // RT_OK; RT_ERR_GENERIC if pfCB is null (the previous callback stays).
  u16 SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData);

 private:
  friend class CMp4RecorderControl;  // the transfer's and tests' calls
  struct TState;  // everything the writer keeps

  // The transfer's and tests' calls, documented and reached through
  // CMp4RecorderControl.
  int SetVidDataAt(u8* pbyData, u32 dwLen, u32 dwTimeMs);
  int SetVideoEnded();
  void SetAudPrimingSamples(u32 dwSamples);
  void SetFragmented(BOOL32 bFragmented);
  void SetSizeLimit(u32 dwBytes);
  void SetVideoLedSplit(BOOL32 bVideoLed, u32 dwAudBitRate);
  const char* GetFileName() const;
  u32 GetSwitchToNextNum() const;
  unsigned long long GetBytesHandedIn() const;
  BOOL32 IsVideoLed() const;
  unsigned long long GetFileFillCounted() const;
  int GetWriteError() const;
  unsigned long long GetDroppedAfterStop() const;
  std::vector<std::string> GetFilesMade() const;

  // Names the next numbered file (opened with the next data). RT_OK;
  // RT_MP4_SWITCH_NO_NAME; RT_ERR_PATH the name has no room or lost ".mp4".
  u16 SwitchToNextFile();
  // Creates the file that SwitchToNextFile named, starting at llStartMs
  // (video-led: the file the video leaves stays open for the audio).
  // RT_OK; RT_ERR_GENERIC it cannot be created.
  u16 OpenNextFile(s64 llStartMs);
  // Closes the newest file (the video's) and forgets its tracks.
  void CloseNewestFile();
  int WriteOneNalu(u8* pbyNalu, u32 dwLen);
  int WriteAccessUnit(bool bSync);
  int AppendToAu(const u8* pbyNalu, u32 dwLen);
  void AnnounceNewFile();
  void ClearFileState();
  // After dwLen bytes were written: counts them and moves to the next file
  // when this one is full. RT_S_OK; RT_MP4_NEW_FILE; RT_MP4_ERR_STOPPED
  // (StopAfterFailedSwitch).
  int CountWritten(u32 dwLen);
  // Keeps qwFill (what the rule counts for the newest file) and moves to the
  // next file when it reaches the limit. Results as CountWritten.
  int MoveOnWhenFull(u64 qwFill);
  // Logs the failed move, stops the writer (the file is closed);
  // RT_MP4_ERR_STOPPED.
  int StopAfterFailedSwitch();
  // Keeps the first failure for GetWriteError; returns it.
  int NoteWriteFailure(int nResult);
  // A data call while not started: dropped (RT_S_OK); counted after a
  // failed move stopped the writer.
  int NotStarted();
  // Video-led: after a picture at dwTimeMs was written into the newest
  // file, moves on when that file is full. RT_S_OK; RT_MP4_NEW_FILE;
  // RT_MP4_ERR_STOPPED.
  int CountVideoLed(u32 dwLen, u32 dwTimeMs);
  // Video-led: writes the held audio the video has passed (all of it when
  // bAll). RT_S_OK or RT_MP4_ERR_WRITE (a frame failed; the rest go on).
  int ReleaseHeldAudio(bool bAll);
  // Video-led: writes one AAC frame into the file its time falls in and
  // closes the earlier files the audio has passed.
  int WriteAudioByTime(s64 llTimeMs, const u8* pbyData, u32 dwLen);
  // Closes every file the video left (Destroy, a failed move).
  void CloseLeftFiles();
  // Closes the oldest file the video left.
  void CloseOldestLeftFile();

  static u8 GetSRIndex(u32 dwSampleRate);
  static void GetAudioSpecificConfig(u8 byObjectType, u8 bySRIndex, u8 byChannels, u8* pbyFirst,
                                     u8* pbySecond);

  std::unique_ptr<TState> m_pState;
};

#endif  // RECORDTRANSFER_MP4RECORDER_H
