// CZqRecord: turns the host's stream of received frames into record files.
// Every call runs on the host's thread; one re-entrant lock serialises them,
// and the new-file callback runs with that lock held.
//
// When a recording ends for good (Start(FALSE), a write failure, a new
// SetParam, destruction) the recorder leaves the marker side file
// outname::RecordOverMarkerName beside its first file, so a transfer
// following it from another process knows no more is coming; SetParam
// removes a marker left by an earlier recording of the same name.
//
// SetData results: 0 written (or ignored: not started, paused); 100 null
// frame; 101 port >= 16; 102 video waits for a key frame; 103 unusable
// payload; 104 write or file switch failed, recording stopped; 105 written
// and moved to a new file, this video stream now waits for a key frame.
#ifndef RT_RECORD_ZQRECORD_H
#define RT_RECORD_ZQRECORD_H

#include <memory>
#include <string>

#include "base/SemaphoreCom.h"
#include "record/RecordFile.h"
#include "recordtransfer/rt_records.h"

class CZqRecord {
 public:
  static constexpr u32 kMaxPorts = 16;
  // A recording has at most the base file and nine numbered ones.
  static constexpr u32 kMaxSwitches = 9;

  CZqRecord();
  ~CZqRecord();
  CZqRecord(const CZqRecord&) = delete;
  CZqRecord& operator=(const CZqRecord&) = delete;

  // pwcFileName: base path without extension, at most 255 characters.
  // 0; 65535 no writer; 200 bad path; 201 open failed; 202 header write failed.
  u16 SetParam(TMcFileHdr tFileHdr, const wchar_t* pwcFileName);
  // 0; 300 when starting without an open record file.
  u16 Start(BOOL32 bStart);
  u16 SetData(TMCFRAMEHDR* ptFrame);
  u16 SetTimeSkipData(TMCFRAMEHDR* ptFrame);
  u16 Pause(BOOL32 bPause);
  // 0; 1 when dwDecPort >= 16.
  u16 GetStatis(BOOL32 bVideo, u32 dwDecPort, TChannelStatis& tStatis);
  // 0; 65535 for a null callback.
  u16 SetNewTmpCB(PFNewFileCB pfCB, u32 dwUserData);
  u16 SetVidMode(tagRecordVidMode tVidMode, u32 dwReserved);

 private:
  u16 WriteFrame(TMCFRAMEHDR* ptFrame, BOOL32 bForceTimeSkip);
  // Closes the current file and continues in the next numbered one:
  // 0; 1 no writer; 2 no more files; 200 name; 201 open; 202 header.
  u16 SwitchToNextFile();
  void ResetStatis();
  void AnnounceNewFile();
  void StopLocked();
  // Leaves the marker of a recording that has ended, once per recording.
  void MarkOverLocked();

  wchar_t m_awcFileName[MAX_MC_PATH];  // the record file now written
  TMcFileHdr m_tFileHdr;               // header of every following file
  BOOL32 m_bStart;
  BOOL32 m_bPause;
  BOOL32 m_bTimeSkip;                  // the next written frame marks a resume
  std::unique_ptr<CRecordFile> m_pcFile;
  BOOL32 m_bReady;                     // a record file is open, header written
  // Guards every member below and above; re-entrant.
  CSemaphoreCom m_cLock;
  u32 m_dwCurFileSize;                 // bytes in the current file, header included
  u32 m_dwSwitchToNextNum;             // moves to a new file since SetParam, 0-9
  TChannelStatis m_atVidStatis[kMaxPorts];
  TChannelStatis m_atAudStatis[kMaxPorts];
  PFNewFileCB m_pNewTmpCB;
  u32 m_dwNewTmpUserData;
  std::string m_strFirstTmp;           // UTF-8 path of the recording's first file
  BOOL32 m_bOverPending;               // a recording was opened and has no marker yet
};

#endif  // RT_RECORD_ZQRECORD_H
