// CZovRecordTransfer: the one class through which a host drives recording
// and transfer. It owns the recorder and the transfer orchestrator and
// forwards each call to one of them; it also starts and stops the disk space
// monitor for the path in use.
//
// Results: 0 success; 1 the recorder is missing (before Init); 2 the
// transfer orchestrator is missing; otherwise the target's own code.
// Calls come from the host's threads; the facade takes no lock of its own.
#ifndef RECORDTRANSFER_ZOVRECORDTRANSFER_H
#define RECORDTRANSFER_ZOVRECORDTRANSFER_H

#include <memory>

#include "recordtransfer/rt_records.h"

class RT_API CZovRecordTransfer {
 public:
  CZovRecordTransfer();
  virtual ~CZovRecordTransfer();  // runs Destroy
  // A copy would share, and delete twice, the worker objects.
  CZovRecordTransfer(const CZovRecordTransfer&) = delete;
  CZovRecordTransfer& operator=(const CZovRecordTransfer&) = delete;

  // Creates the worker objects that do not exist yet; 0.
  u16 Init();
  // Stops disk monitoring for this object and deletes both worker objects.
  void Destroy();

  // ---- Recording ----
  // pwcFileName: base path without extension (at most 255 characters).
  u16 SetParam(TMcFileHdr tFileHdr, wchar_t* pwcFileName);
  u16 Start(BOOL32 bStart);
  u16 SetData(TMCFRAMEHDR* ptFrame);
  u16 SetTimeSkipData(TMCFRAMEHDR* ptFrame);
  u16 Pause(BOOL32 bPause);
  u16 GetStatis(BOOL32 bVideo, u32 dwDecPort, TChannelStatis& tStatis);
  u16 SetNewTmpCB(PFNewFileCB pfCB, u32 dwUserData);
  // Accepted and ignored: the composition schedule comes from the frames.
  u16 SetVidMode(tagRecordVidMode tVidMode, u32 dwReserved);

  // ---- Transfer ----
  u16 SetDstFilePath(const wchar_t* pTmpFilePath, wchar_t* pDstFilePath);
  u16 StartRecTrans(BOOL32 bStart, BOOL32 bOption);
  u16 GetTransStatus(tagTransStatus& tStatus) const;
  u16 SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData);
  u16 SetRecTransOverCB(PFRecTransOverCB pfCB);
  u16 SaveOneAudToWav(BOOL32 bSave);
  u16 SetCompStaticPicture(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic);
  // This transfer's audio settings (after SetDstFilePath, before
  // StartRecTrans). 0; 65535 a record of another version or size, a target
  // out of range, or no transfer prepared; 2 before Init.
  u16 SetTransAudioParam(const TRtTransAudioParam* ptParam);
  // Beyond the one record file (after SetDstFilePath, before StartRecTrans):
  // join the recording's numbered pieces, or follow a recording still being
  // written until it is over. 0; 65535 a record of another version or size,
  // no transfer prepared, or one already started; 2 before Init.
  u16 SetTransReadParam(const TRtTransReadParam* ptParam);
  // The recording a following transfer reads is over: it reads what was
  // written and ends. 0; 2 before Init.
  u16 EndTransFollow();
  // Pieces read and missing, and how far behind the recording the reading
  // is (tStatus.dwVer 1, dwSize 28 set by the caller). 0; 65535 a bad
  // record; 2 before Init.
  u16 GetTransFollowStatus(TRtTransFollowStatus& tStatus) const;
  // This transfer's picture size, frame rate, bit rate and layout type
  // (after SetDstFilePath, before StartRecTrans). 0; 65535 a record of
  // another version or size, a value out of range (logged), or no transfer
  // prepared; 2 before Init.
  u16 SetTransVideoParam(const TRtTransVideoParam* ptParam);
  // Whether this transfer draws the participants' names (rt_names.h) as a
  // caption on each window (after SetDstFilePath, before StartRecTrans).
  // 0, also when the recording has no names or no font is found (logged;
  // the transfer goes on without captions); 65535 no transfer prepared; 2
  // before Init.
  u16 SetTransCaptions(BOOL32 bNames);

  // ---- Disk space alarm (no worker object needed) ----
  u16 SetRecTransDiskCheckCB(PFDiskCheckCB pfCB, u32 dwUserData);
  // Thresholds in MB for the disk holding pwcPath; 65535 for an empty path.
  u16 SetRecTransDiskCheckPartitionAlarm(const wchar_t* pwcPath, u32 dwLevel1MB, u32 dwLevel2MB);

 private:
  struct TWorkers;
  std::unique_ptr<TWorkers> m_ptWorkers;  // owned; the recorder and the transfer orchestrator
};

#endif  // RECORDTRANSFER_ZOVRECORDTRANSFER_H
