// CMp4Analyzer: a diagnostic reader for MP4 files such as CMp4Recorder
// writes. Analysis collects the movie's properties and those of its first
// video and first audio track, Stats logs them, StartExtract copies both
// elementary streams into raw files (H.264 with start codes, AAC frames as
// stored). Behind the exported CMp4Extract; the transfer reads its output
// back with it. One thread at a time.
#ifndef RT_MP4_MP4ANALYZER_H
#define RT_MP4_MP4ANALYZER_H

#include <memory>
#include <string>
#include <vector>

#include "recordtransfer/rt_mp4info.h"
#include "recordtransfer/rt_results.h"

class CRecordFile;
struct AVFormatContext;

class CMp4Analyzer {
 public:
  CMp4Analyzer();
  ~CMp4Analyzer();  // Destory
  CMp4Analyzer(const CMp4Analyzer&) = delete;
  CMp4Analyzer& operator=(const CMp4Analyzer&) = delete;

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

  u32 GetTimeScale() const { return dwTimeScale; }
  u64 GetDuration() const { return qwDuration; }
  u32 GetDurationMs() const { return dwDurationMs; }
  u32 GetTrackCount() const { return dwTrackCount; }
  // Null until Analysis found such a track.
  const TMp4TrackInfo* GetVideoTrackInfo() const { return m_ptVideo.get(); }
  const TMp4TrackInfo* GetAudioTrackInfo() const { return m_ptAudio.get(); }
  // Paths StartExtract wrote last (empty before).
  const std::string& GetVideoOutPath() const { return m_strVideoOut; }
  const std::string& GetAudioOutPath() const { return m_strAudioOut; }

 private:
  int ExtractAll(const char* pchVideoName, const char* pchAudioName);
  int ReadOneFrame(AVFormatContext* pCtx, u32* pdwVideo, u32* pdwAudio);

  AVFormatContext* m_pFile;   // open between Analysis and Destory
  BOOL32 m_bAnalysed;         // the extraction permit: a successful Analysis
  u32 dwTimeScale;            // movie time scale
  u64 qwDuration;             // movie duration, dwTimeScale units
  u32 dwDurationMs;
  u32 dwTrackCount;
  std::unique_ptr<TMp4TrackInfo> m_ptVideo;
  std::unique_ptr<TMp4TrackInfo> m_ptAudio;
  int m_nVideoStream;         // libavformat stream index, -1 when none
  int m_nAudioStream;
  std::vector<std::vector<u8>> m_vecSps;
  std::vector<std::vector<u8>> m_vecPps;
  std::unique_ptr<CRecordFile> m_pcVideoOut;
  std::unique_ptr<CRecordFile> m_pcAudioOut;
  std::string m_strFileName;
  std::string m_strExtractDir;
  std::string m_strVideoOut;
  std::string m_strAudioOut;
};

#endif  // RT_MP4_MP4ANALYZER_H
