/*
 * Writes a host's received frames into a chain of record files: "<base>.tmp", then "<base>-1.tmp"
 * up to "<base>-9.tmp". SetParam ends any earlier recording, opens the first file, announces it,
 * writes the header and arms the end marker; Start(TRUE) is accepted only after that. SetData and
 * SetTimeSkipData pass each frame to WriteFrame, which keeps per-port statistics, holds video back
 * until a key frame, writes the frame and moves to the next numbered file once the size limit is
 * reached. Start(FALSE), a failed write, a new SetParam and destruction close the file and leave
 * the marker. All shared state is used under m_cLock.
 */
#include "record/ZqRecord.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/StageResults.h"
#include "record/OutputFileName.h"
#include "record/RecordLayout.h"
#include "recordtransfer/rt_results.h"

namespace {

constexpr u32 kMaxBaseNameChars = 255;            // base path; ".tmp" makes 259
constexpr u32 kDefaultMaxFileSize = 0x80000000u;  // 2 GiB
constexpr wchar_t kTmpExt[] = L".tmp";

// Zeroing matters to WriteFrame: dwFirstTimeStamp 0 means no stamp is stored yet, and
// dwLastFrameID 0 turns off the loss check for the next frame.
void InitStatis(TChannelStatis* pt) {
  std::memset(pt, 0, sizeof(*pt));
  pt->dwVer = 1;
  pt->dwSize = sizeof(TChannelStatis);
}

// Clamps rather than wraps: 4294967290 + 10 gives 4294967295, not 4, so a huge frame still trips
// the size limit instead of making the file look almost empty.
u32 SaturatingAdd(u32 a, u32 b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

}  // namespace

// m_bReady starts FALSE, so Start(TRUE) fails until a SetParam has opened a file.
CZqRecord::CZqRecord()
    : m_bStart(FALSE),
      m_bPause(FALSE),
      m_bTimeSkip(FALSE),
      m_pcFile(new CRecordFile()),
      m_bReady(FALSE),
      m_dwCurFileSize(0),
      m_dwSwitchToNextNum(0),
      m_pNewTmpCB(nullptr),
      m_dwNewTmpUserData(0),
      m_bOverPending(FALSE) {
  std::memset(m_awcFileName, 0, sizeof(m_awcFileName));
  std::memset(&m_tFileHdr, 0, sizeof(m_tFileHdr));
  m_tFileHdr.dwVer = 1;
  m_tFileHdr.dwSize = reclayout::kFileHdrBytes;
  ResetStatis();
  m_cLock.SemCreate(1, 1);
}

// The writer is destroyed before the marker is written, so the marker comes after all writing to
// the recording.
CZqRecord::~CZqRecord() {
  CAutoLockCom lock(&m_cLock);
  m_pcFile.reset();
  MarkOverLocked();
}

// The caller holds m_cLock; m_bOverPending makes this run once per recording, whichever of its
// callers gets there first.
void CZqRecord::MarkOverLocked() {
  if (!m_bOverPending) return;
  m_bOverPending = FALSE;
  const std::string strMarker = outname::RecordOverMarkerName(m_strFirstTmp);
  // The count includes the first file: after two switches the text is "pieces 3", for
  // "<base>.tmp", "<base>-1.tmp" and "<base>-2.tmp".
  const std::string strText = "pieces " + std::to_string(m_dwSwitchToNextNum + 1) + "\n";
  plat::FileHandle h = plat::FileOpen(strMarker, plat::OpenMode::kCreate);
  const bool bOk = h != plat::kNoFile &&
                   plat::FileWrite(h, strText.data(), strText.size()) == static_cast<long long>(strText.size());
  if (h != plat::kNoFile) plat::FileClose(h);
  // Without it a follower from another process ends by its quiet-time limit.
  if (!bOk) LOG_WARN("[Out] cannot leave the end marker %s\n", strMarker.c_str());
}

void CZqRecord::ResetStatis() {
  for (u32 i = 0; i < kMaxPorts; ++i) {
    InitStatis(&m_atVidStatis[i]);
    InitStatis(&m_atAudStatis[i]);
  }
}

void CZqRecord::AnnounceNewFile() {
  if (m_pNewTmpCB == nullptr) return;
  // The host gets its own copy: it may write into the buffer.
  wchar_t awcName[MAX_MC_PATH];
  std::memcpy(awcName, m_awcFileName, sizeof(awcName));
  m_pNewTmpCB(awcName, RT_CB_PATH_BUF_SIZE, emFileType_Tmp, m_dwNewTmpUserData);
  LOG_CONSOLE("m_pNewTmpCB>>> %s\n", plat::WideToUtf8(m_awcFileName).c_str());
  std::fflush(stdout);
}

// Each call ends the earlier recording and resets all state before checking its arguments, so a
// rejected call still leaves the recorder not ready.
u16 CZqRecord::SetParam(TMcFileHdr tFileHdr, const wchar_t* pwcFileName) {
  CAutoLockCom lock(&m_cLock);
  LOG_INFO("[In] pwcFileName: %ls\n", pwcFileName != nullptr ? pwcFileName : L"(null)");
  LOG_INFO("[In] TMcFileHdr: ver=%d, size=%d, %dx%d@%d, mode=%d, MaxSizePerMp4=%u\n", tFileHdr.dwVer,
           tFileHdr.dwSize, tFileHdr.dwWidth, tFileHdr.dwHeight, tFileHdr.dwFrameRate, tFileHdr.dwMode,
           tFileHdr.dwMaxSizePerMp4);
  if (!m_pcFile) return RT_ERR_GENERIC;

  m_pcFile->Close();
  // This has to come before m_dwSwitchToNextNum and m_strFirstTmp are reset below, because the
  // marker of the old recording is built from them.
  MarkOverLocked();
  std::memset(m_awcFileName, 0, sizeof(m_awcFileName));
  ResetStatis();
  std::memset(&m_tFileHdr, 0, sizeof(m_tFileHdr));
  m_tFileHdr.dwVer = 1;
  m_tFileHdr.dwSize = reclayout::kFileHdrBytes;
  m_dwCurFileSize = 0;
  m_dwSwitchToNextNum = 0;
  m_bReady = FALSE;

  if (pwcFileName == nullptr) {
    LOG_ERROR("[Out] Input pwcFileName is err: pwcFileName == NULL\n");
    return RT_ERR_PATH;
  }
  // Scanning stops after 256 characters: a 300-character name gives 256, which is over the limit
  // and is rejected.
  size_t len = wcsnlen(pwcFileName, kMaxBaseNameChars + 1);
  if (len > kMaxBaseNameChars) {
    LOG_ERROR("[Out] Input pwcFileName is too long: wcslen(pwcFileName) = %d\n",
              static_cast<int>(wcslen(pwcFileName)));
    return RT_ERR_PATH;
  }
  std::wmemcpy(m_awcFileName, pwcFileName, len);
  // Five characters: ".tmp" and its terminating zero.
  std::wmemcpy(m_awcFileName + len, kTmpExt, 5);
  m_strFirstTmp = plat::WideToUtf8(m_awcFileName);
  // A marker of an earlier recording of this name would end a follower at once.
  plat::FileDelete(outname::RecordOverMarkerName(m_strFirstTmp));

  u16 ret = m_pcFile->Open(m_awcFileName, 0);
  if (ret != RT_OK) {
    LOG_ERROR("CFileProcess.Open() fail.  wRet=%d\n", ret);
    return RT_ERR_OPEN;
  }
  // The marker is armed as soon as the file exists, so a recording whose header write then fails
  // still gets its marker at its next end.
  m_bOverPending = TRUE;
  AnnounceNewFile();
  ret = m_pcFile->Write(&tFileHdr);
  if (ret != RT_OK) {
    LOG_ERROR("CFileProcess.Write() fail. wRet=%d\n", ret);
    m_pcFile->Close();
    return RT_ERR_WRITE_HDR;
  }
  m_dwCurFileSize += reclayout::kFileHdrBytes;
  // The first file's header keeps the caller's size limit; the stored copy is clamped: a limit of
  // 0, or one above 2 GiB, becomes 2 GiB.
  m_tFileHdr = tFileHdr;
  if (m_tFileHdr.dwMaxSizePerMp4 == 0 || m_tFileHdr.dwMaxSizePerMp4 > kDefaultMaxFileSize) {
    m_tFileHdr.dwMaxSizePerMp4 = kDefaultMaxFileSize;
  }
  m_bReady = TRUE;
  LOG_INFO("[Out] m_awcFileName: %ls\n", m_awcFileName);
  return RT_OK;
}

void CZqRecord::StopLocked() {
  m_bStart = FALSE;
  m_pcFile->Close();
  MarkOverLocked();
  // The file is closed: a later Start(TRUE) needs a new SetParam.
  m_bReady = FALSE;
}

// m_bStart is set before the readiness check and then reverted. Start(FALSE) also closes the file
// and leaves a pending marker even when recording was not started.
u16 CZqRecord::Start(BOOL32 bStart) {
  CAutoLockCom lock(&m_cLock);
  LOG_INFO("[In] bStart: %d\n", bStart);
  m_bStart = bStart;
  if (bStart && !m_bReady) {
    m_bStart = FALSE;
    LOG_ERROR("[out] the setting is not ready!!! m_bReady=%d\n", m_bReady);
    return RT_REC_NOT_READY;
  }
  if (!bStart && m_pcFile) StopLocked();
  LOG_INFO("[out] m_bStart=%d, m_bReady=%d\n", m_bStart, m_bReady);
  return RT_OK;
}

// A resume sets m_bTimeSkip, so the next frame that is actually written carries the flag.
// Repeating the current state changes nothing.
u16 CZqRecord::Pause(BOOL32 bPause) {
  CAutoLockCom lock(&m_cLock);
  if (!m_bStart) return RT_OK;
  if (m_bPause && !bPause) {
    m_bPause = FALSE;
    m_bTimeSkip = TRUE;
  } else if (!m_bPause && bPause) {
    m_bPause = TRUE;
  }
  return RT_OK;
}

u16 CZqRecord::SetData(TMCFRAMEHDR* ptFrame) {
  CAutoLockCom lock(&m_cLock);
  return WriteFrame(ptFrame, FALSE);
}

u16 CZqRecord::SetTimeSkipData(TMCFRAMEHDR* ptFrame) {
  CAutoLockCom lock(&m_cLock);
  if (!m_bStart) return RT_OK;
  if (ptFrame == nullptr) return RT_REC_NULL_FRAME;
  return WriteFrame(ptFrame, TRUE);
}

// The caller holds m_cLock. Frames are counted as received before the payload check, so rejected
// frames still appear in the statistics.
u16 CZqRecord::WriteFrame(TMCFRAMEHDR* ptFrame, BOOL32 bForceTimeSkip) {
  if (!m_bStart) return RT_OK;
  if (ptFrame == nullptr) return RT_REC_NULL_FRAME;
  if (ptFrame->dwDecPort >= kMaxPorts) return RT_REC_BAD_PORT;
  if (m_bPause) return RT_OK;

  const bool bVideo = ptFrame->bVideo != 0;
  TChannelStatis& st = bVideo ? m_atVidStatis[ptFrame->dwDecPort] : m_atAudStatis[ptFrame->dwDecPort];
  st.dwRecvFrames += 1;
  st.bVideo = ptFrame->bVideo;
  st.dwLastTimeStamp = ptFrame->dwTimeStamp;
  if (st.dwFirstTimeStamp == 0) st.dwFirstTimeStamp = ptFrame->dwTimeStamp;

  // This rejects null or empty data and any length with the top bit set. A bad video frame makes
  // its stream wait for a key frame, because the frames after it may depend on it.
  if (ptFrame->pData == nullptr || ptFrame->dwDataLen == 0 || (ptFrame->dwDataLen & 0x80000000u) != 0) {
    st.dwInvalidFrames += 1;
    if (bVideo) st.bWaitKeyFrame = TRUE;
    return RT_REC_BAD_PAYLOAD;
  }

  bool bFormatChange = false;
  // A port's first video frame after a reset is compared against zeroed fields, so any real size
  // counts as a change. Audio compares dwHeight with dwAudMode.
  if (bVideo) {
    if (ptFrame->dwPayloadType != st.dwPayloadType || ptFrame->dwWidth != st.dwWidth ||
        ptFrame->dwHeight != st.dwHeight) {
      st.dwPayloadType = ptFrame->dwPayloadType;
      st.dwWidth = ptFrame->dwWidth;
      st.dwHeight = ptFrame->dwHeight;
      st.bWaitKeyFrame = TRUE;
      bFormatChange = true;
    }
  } else if (ptFrame->dwHeight != st.dwAudMode) {
    st.dwAudMode = ptFrame->dwHeight;
    bFormatChange = true;
  }

  // If the last id was 10 and this one is 13, dwLostFrames becomes 2 and video waits for a key
  // frame. The check is skipped after a reset and on a format change.
  if (st.dwLastFrameID != 0 && !bFormatChange && ptFrame->dwFrameID != st.dwLastFrameID + 1) {
    st.dwLostFrames = ptFrame->dwFrameID - (st.dwLastFrameID + 1);
    if (bVideo) st.bWaitKeyFrame = TRUE;
  }
  st.dwLastFrameID = ptFrame->dwFrameID;

  // The key frame clears the wait in the same call, so that frame itself is written.
  if (st.bWaitKeyFrame && ptFrame->bKeyFrame) st.bWaitKeyFrame = FALSE;
  if (st.bWaitKeyFrame) return RT_REC_WAIT_KEYFRAME;

  ptFrame->bTimeSkip = (m_bTimeSkip || bForceTimeSkip) ? 1 : 0;

  u16 ret = m_pcFile->Write(ptFrame, ptFrame->pData, ptFrame->dwDataLen);
  if (ret != RT_OK) {
    LOG_ERROR("[out] CFileProcess.Write() fail, so stop writting and close file. wRet=%d\n", ret);
    // m_cLock is re-entrant, so Start can take it again here. It closes the file, leaves the
    // marker and clears m_bReady.
    Start(FALSE);
    return RT_REC_WRITE_STOPPED;
  }
  st.dwWrittenFrames += 1;
  m_dwCurFileSize = SaturatingAdd(m_dwCurFileSize, SaturatingAdd(ptFrame->dwDataLen, reclayout::kFrameHdrBytes));
  // The flag is cleared only after a successful write, so frames dropped while waiting for a key
  // frame do not use up the resume mark.
  m_bTimeSkip = FALSE;

  // The switch happens after the frame that crosses the limit, so a file can go past it by one
  // frame. With a limit of 1000 and 990 bytes written, a 50-byte frame is written and then the
  // file changes.
  if (m_dwCurFileSize < m_tFileHdr.dwMaxSizePerMp4) return RT_OK;

  ret = SwitchToNextFile();
  if (ret != RT_OK) {
    LOG_ERROR("[out] SwitchToNextFile() fail, so stop writting and close file. wRet=%d\n", ret);
    Start(FALSE);
    return RT_REC_WRITE_STOPPED;
  }
  // Statistics were reset by the switch; the stream's record is the same slot.
  return st.bWaitKeyFrame ? RT_REC_NEW_FILE : RT_OK;
}

// The old file is closed before any check. Any failure below leaves no file open, m_bReady FALSE,
// and the caller stops the recording.
u16 CZqRecord::SwitchToNextFile() {
  if (!m_pcFile) return RT_REC_SWITCH_NO_FILE;
  m_pcFile->Close();
  ResetStatis();
  for (u32 i = 0; i < kMaxPorts; ++i) m_atVidStatis[i].bWaitKeyFrame = TRUE;
  m_dwCurFileSize = 0;
  // The counter reaches at most 9, so a recording has at most ten files.
  if (m_dwSwitchToNextNum >= kMaxSwitches) {
    LOG_ERROR("[Out] the recording already has %u more files\n", m_dwSwitchToNextNum);
    return RT_REC_SWITCH_NO_NAME;
  }
  m_dwSwitchToNextNum += 1;
  m_bReady = FALSE;

  size_t len = wcsnlen(m_awcFileName, MAX_MC_PATH);
  // "-1.tmp" adds two characters to "<base>.tmp"; later names keep that length.
  const size_t new_len = m_dwSwitchToNextNum == 1 ? len + 2 : len;
  if (new_len > MAX_MC_PATH - 1) {
    LOG_ERROR("[Out] m_awcFileName array space is not enough: wcslen(pwcFileName) = %d > (MAX_MC_PATH-3)\n",
              static_cast<int>(len));
    return RT_ERR_PATH;
  }
  // The extension this recorder appended: "<base>.tmp" -> "<base>-1.tmp",
  // "<base>-n.tmp" -> "<base>-(n+1).tmp".
  std::wstring name(m_awcFileName, len);
  const outname::NumberedName eName = outname::NextNumberedName(&name, std::wstring(kTmpExt), m_dwSwitchToNextNum);
  if (eName != outname::NumberedName::kOk) {
    LOG_ERROR("[Out] m_awcFileName doesn't include substring \".tmp\" | m_dwSwitchToNextNum=%d\n",
              m_dwSwitchToNextNum);
    if (eName == outname::NumberedName::kNothingBefore) return RT_REC_SWITCH_NO_NAME;
    return RT_ERR_PATH;
  }
  // The length check above keeps the new name inside the array.
  std::wmemcpy(m_awcFileName, name.c_str(), name.size() + 1);

  u16 ret = m_pcFile->Open(m_awcFileName, 0);
  if (ret != RT_OK) {
    LOG_ERROR("CFileProcess.Open() fail.  wRet=%d | m_dwSwitchToNextNum=%d\n", ret, m_dwSwitchToNextNum);
    return RT_ERR_OPEN;
  }
  AnnounceNewFile();
  // The later files get the stored header, which carries the clamped size limit.
  ret = m_pcFile->Write(&m_tFileHdr);
  if (ret != RT_OK) {
    LOG_ERROR("CFileProcess.Write() fail. wRet=%d\n", ret);
    m_pcFile->Close();
    return RT_ERR_WRITE_HDR;
  }
  m_dwCurFileSize += reclayout::kFileHdrBytes;
  m_bReady = TRUE;
  LOG_INFO("[Out] m_awcFileName: %ls\n", m_awcFileName);
  return RT_OK;
}

u16 CZqRecord::GetStatis(BOOL32 bVideo, u32 dwDecPort, TChannelStatis& tStatis) {
  if (dwDecPort >= kMaxPorts) return RT_REC_STATIS_BAD_PORT;
  CAutoLockCom lock(&m_cLock);
  tStatis = bVideo ? m_atVidStatis[dwDecPort] : m_atAudStatis[dwDecPort];
  return RT_OK;
}

// A null callback is rejected, so once a callback is set it can be replaced but not cleared.
u16 CZqRecord::SetNewTmpCB(PFNewFileCB pfCB, u32 dwUserData) {
  if (pfCB == nullptr) {
    LOG_ERROR("[Out] pfCB == NULL\n");
    return RT_ERR_GENERIC;
  }
  CAutoLockCom lock(&m_cLock);
  m_pNewTmpCB = pfCB;
  m_dwNewTmpUserData = dwUserData;
  return RT_OK;
}

u16 CZqRecord::SetVidMode(tagRecordVidMode /*tVidMode*/, u32 /*dwReserved*/) { return RT_OK; }
