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
// Threads: the video encode thread and the audio mix thread write into one
// writer concurrently; Create, SetVidParam, SetAudParam, Start, SetVidData
// and SetAudData hold the writer's lock for their whole run (the new-file
// callback runs under it: it must not wait for a thread that writes here).
// SetVidDataAt, SetVideoEnded and SetVideoLedSplit lock as well. SetNewMp4CB
// and the other option setters take no lock: call them before writing.
// Destroy called directly (and the destructor) must not overlap writing.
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
// Video-led moves (SetVideoLedSplit, for a transfer with video): only a
// picture's write moves on, so where the files split depends on the
// streams alone, not on how the two threads' calls interleave. A file is
// full when its video bytes plus its audio at the nominal bit rate for the
// span its pictures cover reach the limit; the next picture starts the next
// file. Each audio frame goes to the file its own time falls in: the file
// the video left stays open until the audio has passed the new file's
// start, and audio ahead of the last picture written waits in the writer
// (the audio thread never waits) until the video passes it or ends.
#ifndef RECORDTRANSFER_MP4RECORDER_H
#define RECORDTRANSFER_MP4RECORDER_H

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "recordtransfer/rt_records.h"

class CSemaphoreCom;
class CMp4Muxer;

class RT_API CMp4Recorder {
 public:
  // Size limit of one file in bytes handed in (start codes included).
  static const u32 kDefaultSizeLimit = 0x80000000u;
  // Capacity of the access-unit buffer; a larger picture grows it up to
  // kMaxAuSize, a picture beyond that is refused.
  static const u32 kAuBufferSize = 0x100000u;
  static const u32 kMaxAuSize = 0x1000000u;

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
  // SetVidData for a picture shown at dwTimeMs on the transfer's timeline
  // (video-led moves route the audio by it; otherwise it is not used).
  // Same results as SetVidData.
  int SetVidDataAt(u8* pbyData, u32 dwLen, u32 dwTimeMs);
  // No picture follows in this file set: audio held for the video goes out
  // and later audio is written at once (into the newest file: a move the
  // last picture asked for opens no file). Always RT_S_OK.
  int SetVideoEnded();
  // Closes any open file and clears all file state; the started flag,
  // callback, options and size limit stay. Always RT_S_OK.
  int Destroy();
  // RT_OK; RT_ERR_GENERIC if pfCB is null (the previous callback stays).
  u16 SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData);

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
  // For tests: a small size limit instead of kDefaultSizeLimit.
  void SetSizeLimitForTest(u32 dwBytes);
  // Video-led moves (see above) with audio counted at dwAudBitRate bit/s;
  // off (the default): either side's write moves on by the bytes handed
  // in. Call before writing (takes the lock); kept across Create and
  // Destroy.
  void SetVideoLedSplit(BOOL32 bVideoLed, u32 dwAudBitRate);

  // State, for diagnostics and tests.
  const char* GetFileName() const { return m_awcFileName; }
  u32 GetSwitchToNextNum() const { return m_dwSwitchToNextNum; }
  // Bytes handed in by the data calls since the last Create (all files);
  // kept when the writer stops.
  unsigned long long GetBytesHandedIn() const { return m_qwBytesHandedIn; }
  BOOL32 IsVideoLed() const { return m_bVideoLed; }
  // What the move rule last counted for the newest file (video-led: at its
  // last picture; otherwise the bytes handed in for it); kept when the
  // writer stops, cleared by Create.
  unsigned long long GetFileFillCounted() const { return m_qwFillCounted; }
  // The first failed write since Create (RT_MP4_ERR_WRITE: a sample, a
  // track or a file could not be written; RT_MP4_ERR_STOPPED: the writer
  // stopped on a failed move to the next file), RT_S_OK when none. Data
  // calls answer each failure once; this keeps it for the caller that owns
  // the outcome. Kept when the writer stops, cleared by Create. Any thread.
  int GetWriteError() const { return m_nWriteError; }
  // Data calls dropped (RT_S_OK, as after any stop) since the writer
  // stopped on a failed move: data lost to that failure.
  unsigned long long GetDroppedAfterStop() const { return m_qwDroppedAfterStop; }
  // Every file this writer made since the last Create, in order (UTF-8
  // paths); kept when the writer stops. Not while data calls run.
  std::vector<std::string> GetFilesMade() const;

 private:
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

  std::unique_ptr<CSemaphoreCom> m_pcLock;  // guards everything below during the locked calls
  char m_awcFileName[MAX_MC_PATH];  // UTF-8 path of the open file
  u32 m_dwVidWidth;
  u32 m_dwVidHeight;
  u32 m_dwVidFrameRate;
  u32 m_dwAudSampleRate;
  u32 m_dwAudChannels;
  u32 m_dwAudFrameMs;
  u32 m_dwAudSamplesPerFrame;
  u8 m_byAacObjectType;
  u8 m_bySRIndex;
  u8 m_abyAacEsConfig[2];
  BOOL32 m_bAudConfigured;
  BOOL32 m_bVidConfigured;
  BOOL32 m_bStarted;
  u32 m_dwBytesInFile;
  u32 m_dwSizeLimit;
  // Read without the lock by GetSwitchToNextNum (the transfer's progress watch).
  std::atomic<u32> m_dwSwitchToNextNum;
  std::unique_ptr<CMp4Muxer> m_pcMuxer;  // the open file; null when none
  u32 m_dwVidTrackId;
  u32 m_dwAudTrackId;
  PFNewFileCB m_pNewMp4CB;
  u32 m_dwNewMp4UserData;

  // One picture's length-prefixed NAL units.
  std::vector<u8> m_vecAuBuf;
  u32 m_dwAuFill;
  BOOL32 m_bAuHasSlice;      // parameter sets alone wait for the next picture
  BOOL32 m_bAuLastSliceIdr;  // the last slice appended is an IDR slice
  u32 m_dwAudPrimingSamples;
  BOOL32 m_bFragmented;
  // SwitchToNextFile named the next file (m_awcFileName); no file is open
  // until data arrives for it.
  BOOL32 m_bNextFilePending;
  std::atomic<unsigned long long> m_qwBytesHandedIn;
  std::atomic<unsigned long long> m_qwFillCounted;

  // ---- Video-led moves ----
  // A file the video has left, open for the audio until the audio passes
  // the start of the file after it.
  struct TLeftFile {
    std::unique_ptr<CMp4Muxer> pcMuxer;
    s64 llStartMs = 0;
  };
  // An AAC frame ahead of the last picture written, with its time.
  struct THeldAudio {
    s64 llTimeMs = 0;
    std::vector<u8> vecData;
  };
  // Read by the audio hand-off on its own thread.
  std::atomic<BOOL32> m_bVideoLed;
  u32 m_dwAudBitRate;            // bit/s the audio is counted at
  std::deque<TLeftFile> m_dqLeftFiles;  // oldest first
  s64 m_llFileStartMs;           // the newest file's start (its first picture's time)
  u32 m_dwVidBytesInFile;        // the newest file's video bytes
  BOOL32 m_bPictureWritten;      // a picture is in the newest file set
  s64 m_llLastPictureMs;         // time of the last picture written
  BOOL32 m_bVideoEnded;
  u64 m_qwAudFramesIn;           // AAC frames handed in since Create (their times)
  std::deque<THeldAudio> m_dqHeldAudio;  // in time order
  std::atomic<int> m_nWriteError;         // first failed write since Create
  BOOL32 m_bStoppedOnFailure;             // a failed move stopped the writer
  std::atomic<unsigned long long> m_qwDroppedAfterStop;
  std::vector<std::string> m_vecFilesMade;  // since Create, in order
};

#endif  // RECORDTRANSFER_MP4RECORDER_H
