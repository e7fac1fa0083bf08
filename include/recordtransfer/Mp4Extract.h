// CMp4Extract: a diagnostic reader for MP4 files such as CMp4Recorder
// writes. Analysis collects the movie's properties and those of its first
// video and first audio track, Stats logs them, StartExtract copies both
// elementary streams into raw files (H.264 with start codes, AAC frames as
// stored). Nothing inside the library uses it. One thread at a time.
#ifndef RECORDTRANSFER_MP4EXTRACT_H
#define RECORDTRANSFER_MP4EXTRACT_H

#include <memory>
#include <string>

#include "recordtransfer/rt_mp4info.h"
#include "recordtransfer/rt_results.h"

class CMp4Analyzer;

class RT_API CMp4Extract {
 public:
  CMp4Extract();
  ~CMp4Extract();  // Destory
  CMp4Extract(const CMp4Extract&) = delete;
  CMp4Extract& operator=(const CMp4Extract&) = delete;

  // Reads the file's properties (UTF-8 name containing ".mp4").
  // RT_S_OK; RT_S_FAIL null name or unreadable file; RT_ERR_PATH name
  // without ".mp4" or too long; RT_ERR_NO_OBJECT a track record cannot be
  // allocated.
  int Analysis(char* pchFileName);
  // Logs the collected values. RT_S_OK.
  int Stats();
  // nStart 1: writes the raw streams of the analysed file into the extract
  // directory, named "<w>x<h>@<fps>_<n>F.avc1" and "<rate>Hz_<ch>chl_<n>F.mp4a".
  // nStart 0: releases everything. RT_S_OK; RT_S_FAIL no successful
  // Analysis, a track is missing or an output file cannot be created.
  int StartExtract(int nStart);
  // Closes the file and frees the records. RT_S_OK.
  int Destory();

  // Directory for StartExtract (UTF-8); null or empty: the MP4 file's own
  // directory. RT_S_OK; RT_ERR_PATH too long.
  int SetExtractDir(const char* pchDir);

  u32 GetTimeScale() const;
  u64 GetDuration() const;
  u32 GetDurationMs() const;
  u32 GetTrackCount() const;
  // Null until Analysis found such a track.
  const TMp4TrackInfo* GetVideoTrackInfo() const;
  const TMp4TrackInfo* GetAudioTrackInfo() const;
  // Paths StartExtract wrote last (empty before).
  const std::string& GetVideoOutPath() const;
  const std::string& GetAudioOutPath() const;

 private:
  std::unique_ptr<CMp4Analyzer> m_pcAnalyzer;  // owned; the open file and its records
};

#endif  // RECORDTRANSFER_MP4EXTRACT_H
