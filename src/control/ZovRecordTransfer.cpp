/*
 * Fronts a recorder and a transfer orchestrator held in TWorkers: Init creates them, Destroy
 * deletes them, and each public call is forwarded to one of the two after checking that it exists.
 * It also ties disk-space alarms to activity. SetParam and SetDstFilePath pass their file path to
 * SetDiskCheckPath. Start and StartRecTrans register DiskSpaceAlarmCallback with the poller for
 * g_awcDiskCheckPath, and unregister it on stop. The user's alarm callback and its data go into
 * globals, and thresholds are configured per drive root. Init must come before any forwarded call.
 */
#include "recordtransfer/ZovRecordTransfer.h"

#include <memory>
#include <new>

#include "base/CodecWrapperLog.h"
#include "control/DiskSpaceAlarm.h"
#include "control/RecDiskCheck.h"
#include "recordtransfer/rt_results.h"
#include "record/ZqRecord.h"
#include "transfer/TransferWrapper.h"

// The worker objects, created by Init and deleted by Destroy.
struct CZovRecordTransfer::TWorkers {
  // Each worker is created once by Init and lives until Destroy; every forwarding method tests its
  // pointer, so calls before Init or after Destroy return an error code instead of dereferencing
  // null.
  std::unique_ptr<CTransferWrapper> pcTrans;  // null until Init
  std::unique_ptr<CZqRecord> pcRecord;        // null until Init
};

// m_ptWorkers itself is never null after construction; only its members are.
CZovRecordTransfer::CZovRecordTransfer() : m_ptWorkers(new TWorkers) {}

// Destroy runs here as well, so the alarm callback is unregistered before the workers are deleted.
CZovRecordTransfer::~CZovRecordTransfer() { Destroy(); }

// Init can be repeated: it keeps the workers that exist and creates only the missing ones. If the
// recorder cannot be allocated, the transfer wrapper stays, and a later Init retries just the
// recorder. nothrow turns allocation failure into a null check rather than an exception.
u16 CZovRecordTransfer::Init() {
  LOG_INFO("[Rec][Status]Initialize Record Transfer ---\n");
  if (m_ptWorkers->pcTrans == nullptr) {
    m_ptWorkers->pcTrans.reset(new (std::nothrow) CTransferWrapper());
    if (m_ptWorkers->pcTrans == nullptr) {
      LOG_ERROR("[quit]>>> new CTransferWrapper failed.\n");
      return RT_ERR_NO_OBJECT;
    }
  }
  if (m_ptWorkers->pcRecord == nullptr) {
    m_ptWorkers->pcRecord.reset(new (std::nothrow) CZqRecord());
    if (m_ptWorkers->pcRecord == nullptr) {
      LOG_ERROR("[quit]>>> new CZqRecord failed.\n");
      return RT_ERR_NO_OBJECT;
    }
  }
  return RT_OK;
}

// Unregistering first stops polling for this callback before the recording and transfer objects
// are gone. m_ptWorkers is kept, so Init can be called again.
void CZovRecordTransfer::Destroy() {
  DiskCheck_UnregisterCallback(DiskSpaceAlarmCallback);
  m_ptWorkers->pcTrans.reset();
  m_ptWorkers->pcRecord.reset();
}

// ---- Recording side: forwarded to the recorder ----

u16 CZovRecordTransfer::SetParam(TMcFileHdr tFileHdr, wchar_t* pwcFileName) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  // The file name goes to SetDiskCheckPath before the recorder sees it, even when the recorder
  // then rejects it.
  SetDiskCheckPath(pwcFileName);
  return m_ptWorkers->pcRecord->SetParam(tFileHdr, pwcFileName);
}

// Registering before the recorder starts means the disk is watched from the first write, and
// registering the same callback again adds nothing. Recording and transfer share
// DiskSpaceAlarmCallback, and unregistering removes it from every drive, so stopping either side
// stops the alarm for both.
u16 CZovRecordTransfer::Start(BOOL32 bStart) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  if (bStart) {
    DiskCheck_RegisterCallback(g_awcDiskCheckPath, DiskSpaceAlarmCallback);
  } else {
    DiskCheck_UnregisterCallback(DiskSpaceAlarmCallback);
  }
  u16 ret = m_ptWorkers->pcRecord->Start(bStart);
  // Nothing is being written: no reason to keep watching the disk.
  if (bStart && ret != RT_OK) DiskCheck_UnregisterCallback(DiskSpaceAlarmCallback);
  return ret;
}

u16 CZovRecordTransfer::SetData(TMCFRAMEHDR* ptFrame) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  return m_ptWorkers->pcRecord->SetData(ptFrame);
}

u16 CZovRecordTransfer::SetTimeSkipData(TMCFRAMEHDR* ptFrame) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  return m_ptWorkers->pcRecord->SetTimeSkipData(ptFrame);
}

u16 CZovRecordTransfer::Pause(BOOL32 bPause) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  return m_ptWorkers->pcRecord->Pause(bPause);
}

u16 CZovRecordTransfer::GetStatis(BOOL32 bVideo, u32 dwDecPort, TChannelStatis& tStatis) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  return m_ptWorkers->pcRecord->GetStatis(bVideo, dwDecPort, tStatis);
}

u16 CZovRecordTransfer::SetNewTmpCB(PFNewFileCB pfCB, u32 dwUserData) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  return m_ptWorkers->pcRecord->SetNewTmpCB(pfCB, dwUserData);
}

u16 CZovRecordTransfer::SetVidMode(tagRecordVidMode tVidMode, u32 dwReserved) {
  if (m_ptWorkers->pcRecord == nullptr) return RT_ERR_NO_RECORDER;
  return m_ptWorkers->pcRecord->SetVidMode(tVidMode, dwReserved);
}

// ---- Disk space alarm ----

u16 CZovRecordTransfer::SetRecTransDiskCheckCB(PFDiskCheckCB pfCB, u32 dwUserData) {
  // Always succeeds; both values are kept as given, a null pfCB included.
  g_dwDiskCheckUserData = dwUserData;
  g_pfDiskCheckCB = pfCB;
  return RT_OK;
}

u16 CZovRecordTransfer::SetRecTransDiskCheckPartitionAlarm(const wchar_t* pwcPath, u32 dwLevel1MB,
                                                           u32 dwLevel2MB) {
  // Thresholds are stored per drive root, so any path on the same file system configures the same
  // alarm; the root is empty only for a null or empty path.
  std::wstring root = DiskCheck_DriveRootOf(pwcPath);
  if (root.empty()) {
    LOG_ERROR("[Out] empty path\n");
    return RT_ERR_GENERIC;
  }
  SetDriveSpaceAlarmConfig(root.c_str(), dwLevel1MB, dwLevel2MB);
  return RT_OK;
}

// ---- Transfer side: forwarded to the transfer orchestrator ----
// Every operation answers 2 while no orchestrator exists.

u16 CZovRecordTransfer::SetDstFilePath(const wchar_t* pTmpFilePath, wchar_t* pDstFilePath) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  // The destination path, not pTmpFilePath, is handed to SetDiskCheckPath.
  SetDiskCheckPath(pDstFilePath);
  return m_ptWorkers->pcTrans->SetDstFilePath(pTmpFilePath, pDstFilePath);
}

u16 CZovRecordTransfer::StartRecTrans(BOOL32 bStart, BOOL32 bOption) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  // Unlike Start, a failing StartTrans leaves the callback registered.
  if (bStart) {
    DiskCheck_RegisterCallback(g_awcDiskCheckPath, DiskSpaceAlarmCallback);
  } else {
    DiskCheck_UnregisterCallback(DiskSpaceAlarmCallback);
  }
  return m_ptWorkers->pcTrans->StartTrans(bStart, bOption);
}

// With no status record (before the first transfer, after a failed one)
// the copy is zeroed and the answer is 65535.
u16 CZovRecordTransfer::GetTransStatus(tagTransStatus& tStatus) const {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->GetTransStatus(&tStatus);
}

u16 CZovRecordTransfer::SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetNewMp4CB(pfCB, dwUserData);
}

u16 CZovRecordTransfer::SetRecTransOverCB(PFRecTransOverCB pfCB) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetRecTransOverCB(pfCB);
}

u16 CZovRecordTransfer::SaveOneAudToWav(BOOL32 bSave) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SaveOneAudToWav(bSave);
}

u16 CZovRecordTransfer::SetTransAudioParam(const TRtTransAudioParam* ptParam) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetTransAudioParam(ptParam);
}

u16 CZovRecordTransfer::SetTransReadParam(const TRtTransReadParam* ptParam) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetTransReadParam(ptParam);
}

u16 CZovRecordTransfer::EndTransFollow() {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->EndTransFollow();
}

u16 CZovRecordTransfer::GetTransFollowStatus(TRtTransFollowStatus& tStatus) const {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->GetTransFollowStatus(&tStatus);
}

u16 CZovRecordTransfer::SetTransVideoParam(const TRtTransVideoParam* ptParam) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetTransVideoParam(ptParam);
}

u16 CZovRecordTransfer::SetTransCaptions(BOOL32 bNames) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetTransCaptions(bNames);
}

u16 CZovRecordTransfer::SetCompStaticPicture(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic) {
  if (m_ptWorkers->pcTrans == nullptr) return RT_ERR_NO_TRANSFER;
  return m_ptWorkers->pcTrans->SetCompStaticPicture(pStaticBmpPath, bSetStaticPic);
}
