#include "recordtransfer/Mp4Recorder.h"

#include <cstdio>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "base/AnnexB.h"
#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/SemaphoreCom.h"
#include "mp4/Mp4Muxer.h"
#include "record/OutputFileName.h"
#include "recordtransfer/rt_results.h"

namespace {

const u8 kNalSps = 7;
const u8 kNalPps = 8;
const u8 kNalIdr = 5;
const u8 kNalSlice = 1;
const u8 kAacLcObjectType = 2;
const u32 kLengthFieldBytes = 4;
// Audio held for the video beyond this (about two minutes of AAC) goes into
// the newest file: a video that stalls must not grow the writer for ever.
const size_t kMaxHeldAudioFrames = 4096;
// Size limit of one file in bytes handed in (start codes included).
const u32 kDefaultSizeLimit = 0x80000000u;
// Capacity of the access-unit buffer; a larger picture grows it up to
// kMaxAuSize, a picture beyond that is refused.
const u32 kAuBufferSize = 0x100000u;
const u32 kMaxAuSize = 0x1000000u;

}  // namespace

// Everything the writer keeps; guarded by pcLock during the locked calls.
struct CMp4Recorder::TState {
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

  std::unique_ptr<CSemaphoreCom> m_pcLock{new CSemaphoreCom};
  char m_awcFileName[MAX_MC_PATH] = {0};  // UTF-8 path of the open file
  u32 m_dwVidWidth = 0;
  u32 m_dwVidHeight = 0;
  u32 m_dwVidFrameRate = 0;
  u32 m_dwAudSampleRate = 0;
  u32 m_dwAudChannels = 0;
  u32 m_dwAudFrameMs = 0;
  u32 m_dwAudSamplesPerFrame = 0;
  u8 m_byAacObjectType = 0;
  u8 m_bySRIndex = 0;
  u8 m_abyAacEsConfig[2] = {0, 0};
  BOOL32 m_bAudConfigured = FALSE;
  BOOL32 m_bVidConfigured = FALSE;
  BOOL32 m_bStarted = FALSE;
  u32 m_dwBytesInFile = 0;
  u32 m_dwSizeLimit = kDefaultSizeLimit;
  // Read without the lock by the transfer's progress watch.
  std::atomic<u32> m_dwSwitchToNextNum{0};
  std::unique_ptr<CMp4Muxer> m_pcMuxer;  // the open file; null when none
  u32 m_dwVidTrackId = 0;
  u32 m_dwAudTrackId = 0;
  PFNewFileCB m_pNewMp4CB = nullptr;
  u32 m_dwNewMp4UserData = 0;

  // One picture's length-prefixed NAL units.
  std::vector<u8> m_vecAuBuf;
  u32 m_dwAuFill = 0;
  BOOL32 m_bAuHasSlice = FALSE;      // parameter sets alone wait for the next picture
  BOOL32 m_bAuLastSliceIdr = FALSE;  // the last slice appended is an IDR slice
  u32 m_dwAudPrimingSamples = 0;
  BOOL32 m_bFragmented = FALSE;
  // SwitchToNextFile named the next file (m_awcFileName); no file is open
  // until data arrives for it.
  BOOL32 m_bNextFilePending = FALSE;
  std::atomic<unsigned long long> m_qwBytesHandedIn{0};
  std::atomic<unsigned long long> m_qwFillCounted{0};

  // ---- Video-led moves ----
  std::atomic<BOOL32> m_bVideoLed{FALSE};
  u32 m_dwAudBitRate = 0;                 // bit/s the audio is counted at
  std::deque<TLeftFile> m_dqLeftFiles;    // oldest first
  s64 m_llFileStartMs = 0;                // the newest file's start (its first picture's time)
  u32 m_dwVidBytesInFile = 0;             // the newest file's video bytes
  BOOL32 m_bPictureWritten = FALSE;       // a picture is in the newest file set
  s64 m_llLastPictureMs = 0;              // time of the last picture written
  BOOL32 m_bVideoEnded = FALSE;
  u64 m_qwAudFramesIn = 0;                // AAC frames handed in since Create (their times)
  std::deque<THeldAudio> m_dqHeldAudio;   // in time order
  std::atomic<int> m_nWriteError{RT_S_OK};  // first failed write since Create
  BOOL32 m_bStoppedOnFailure = FALSE;     // a failed move stopped the writer
  std::atomic<unsigned long long> m_qwDroppedAfterStop{0};
  std::vector<std::string> m_vecFilesMade;  // since Create, in order
};

CMp4Recorder::CMp4Recorder() : m_pState(new TState) { m_pState->m_pcLock->SemCreate(1, 1); }

CMp4Recorder::~CMp4Recorder() { Destroy(); }

int CMp4Recorder::Create(char* pchFileName) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  if (!pchFileName) {
    LOG_ERROR("[Out] pchFileName is NULL\n");
    return RT_S_FAIL;
  }
  const size_t len = strnlen(pchFileName, MAX_MC_PATH);
  if (len >= MAX_MC_PATH) {
    LOG_ERROR("[Out] mp4 path too long: more than %d bytes\n", MAX_MC_PATH - 1);
    return RT_S_FAIL;
  }
  Destroy();
  m_pState->m_qwBytesHandedIn = 0;
  m_pState->m_qwFillCounted = 0;
  m_pState->m_nWriteError = RT_S_OK;
  m_pState->m_bStoppedOnFailure = FALSE;
  m_pState->m_qwDroppedAfterStop = 0;
  m_pState->m_vecFilesMade.clear();
  LOG_INFO("CreateMp4File %s\n", pchFileName);
  memcpy(m_pState->m_awcFileName, pchFileName, len + 1);
  std::unique_ptr<CMp4Muxer> muxer(new (std::nothrow) CMp4Muxer);
  if (!muxer || muxer->Open(m_pState->m_awcFileName, m_pState->m_bFragmented != FALSE) != RT_S_OK) {
    LOG_ERROR(" MP4Create error \n");
    memset(m_pState->m_awcFileName, 0, sizeof(m_pState->m_awcFileName));
    return RT_S_FAIL;
  }
  m_pState->m_pcMuxer = std::move(muxer);
  m_pState->m_vecFilesMade.push_back(m_pState->m_awcFileName);
  AnnounceNewFile();
  return RT_S_OK;
}

int CMp4Recorder::SetVidParam(u32 dwWidth, u32 dwHeight, u32 dwFrameRate) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  if (dwWidth == 0 || dwHeight == 0 || dwFrameRate == 0) {
    LOG_ERROR("[Out] bad video param %u x %u @ %u\n", dwWidth, dwHeight, dwFrameRate);
    return RT_S_FAIL;
  }
  m_pState->m_dwVidWidth = dwWidth;
  m_pState->m_dwVidHeight = dwHeight;
  m_pState->m_dwVidFrameRate = dwFrameRate;
  m_pState->m_bVidConfigured = TRUE;
  return RT_S_OK;
}

int CMp4Recorder::SetAudParam(u32 dwSampleRate, u32 dwChannels, u32 dwFrameMs,
                              u32 dwSamplesPerFrame) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  if (!m_pState->m_pcMuxer) {
    LOG_ERROR("[Out] no mp4 file open\n");
    return RT_S_FAIL;
  }
  if (m_pState->m_dwAudTrackId != 0) {
    return RT_S_OK;
  }
  if ((dwSampleRate / 1000) * dwFrameMs != dwSamplesPerFrame) {
    LOG_ERROR("[Out] %u Hz * %u ms != %u samples per frame\n", dwSampleRate, dwFrameMs,
              dwSamplesPerFrame);
    return RT_MP4_ERR_WRITE;
  }
  const u8 bySRIndex = GetSRIndex(dwSampleRate);
  u8 abyConfig[2] = {0, 0};
  GetAudioSpecificConfig(kAacLcObjectType, bySRIndex, static_cast<u8>(dwChannels), &abyConfig[0],
                         &abyConfig[1]);
  // Priming is only at the start of the encoder's stream: the first file.
  const u32 dwPriming = (m_pState->m_dwSwitchToNextNum == 0) ? m_pState->m_dwAudPrimingSamples : 0;
  const u32 dwTrackId =
      m_pState->m_pcMuxer->AddAudioTrack(dwSampleRate, dwChannels, dwSamplesPerFrame, abyConfig, dwPriming);
  if (dwTrackId == 0) {
    LOG_ERROR("MP4 add audio track error\n");
    return RT_S_FAIL;
  }
  m_pState->m_dwAudTrackId = dwTrackId;
  m_pState->m_dwAudSampleRate = dwSampleRate;
  m_pState->m_dwAudChannels = dwChannels;
  m_pState->m_dwAudFrameMs = dwFrameMs;
  m_pState->m_dwAudSamplesPerFrame = dwSamplesPerFrame;
  m_pState->m_byAacObjectType = kAacLcObjectType;
  m_pState->m_bySRIndex = bySRIndex;
  m_pState->m_abyAacEsConfig[0] = abyConfig[0];
  m_pState->m_abyAacEsConfig[1] = abyConfig[1];
  LOG_INFO("AAC ES config = %#x, %#x\n", m_pState->m_abyAacEsConfig[0], m_pState->m_abyAacEsConfig[1]);
  m_pState->m_bAudConfigured = TRUE;
  return RT_S_OK;
}

int CMp4Recorder::Start(BOOL32 bStart) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  if (!bStart) {
    Destroy();
  }
  m_pState->m_bStarted = bStart;
  return RT_S_OK;
}

int CMp4Recorder::SetVidData(u8* pbyData, u32 dwLen) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  // Without a time of its own a picture follows the last one by one period.
  const s64 llNextMs = (m_pState->m_bPictureWritten && m_pState->m_dwVidFrameRate != 0)
                           ? m_pState->m_llLastPictureMs + 1000 / m_pState->m_dwVidFrameRate
                           : 0;
  return SetVidDataAt(pbyData, dwLen, static_cast<u32>(llNextMs));
}

int CMp4Recorder::SetVidDataAt(u8* pbyData, u32 dwLen, u32 dwTimeMs) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  if (!pbyData) {
    return RT_S_FAIL;
  }
  if (!m_pState->m_bStarted) {
    return NotStarted();
  }
  if (m_pState->m_bNextFilePending && OpenNextFile(dwTimeMs) != RT_OK) {
    return StopAfterFailedSwitch();
  }
  if (!m_pState->m_bVidConfigured || !m_pState->m_pcMuxer) {
    return RT_S_FAIL;
  }
  u8 byLastHeader = 0;
  u32 dwPos = 0;
  TAnnexBUnit tUnit{};
  while (AnnexBNextUnit(pbyData, dwLen, &dwPos, &tUnit)) {
    if (WriteOneNalu(pbyData + tUnit.dwStart, tUnit.dwLen) != RT_S_OK) {
      // The picture is dropped whole rather than merged into the next one.
      m_pState->m_dwAuFill = 0;
      m_pState->m_bAuHasSlice = FALSE;
      return RT_S_FAIL;
    }
    byLastHeader = pbyData[tUnit.dwStart];
  }
  if (WriteOneNalu(&byLastHeader, 0) != RT_S_OK) {
    return RT_MP4_ERR_WRITE;
  }
  if (m_pState->m_bVideoLed) {
    return CountVideoLed(dwLen, dwTimeMs);
  }
  return CountWritten(dwLen);
}

int CMp4Recorder::CountVideoLed(u32 dwLen, u32 dwTimeMs) {
  m_pState->m_qwBytesHandedIn += dwLen;
  m_pState->m_dwVidBytesInFile = (dwLen > 0xFFFFFFFFu - m_pState->m_dwVidBytesInFile) ? 0xFFFFFFFFu : m_pState->m_dwVidBytesInFile + dwLen;
  m_pState->m_bPictureWritten = TRUE;
  m_pState->m_llLastPictureMs = dwTimeMs;
  // The audio up to this picture's time now has its file.
  ReleaseHeldAudio(false);
  // The span the file's pictures cover, this one's period included.
  const s64 llPeriodMs = m_pState->m_dwVidFrameRate != 0 ? 1000 / m_pState->m_dwVidFrameRate : 0;
  const s64 llSpanMs = m_pState->m_llLastPictureMs + llPeriodMs - m_pState->m_llFileStartMs;
  const u64 qwAudBytes = llSpanMs > 0 ? static_cast<u64>(llSpanMs) * m_pState->m_dwAudBitRate / 8000 : 0;
  return MoveOnWhenFull(m_pState->m_dwVidBytesInFile + qwAudBytes);
}

int CMp4Recorder::SetVideoEnded() {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  m_pState->m_bVideoEnded = TRUE;
  if (m_pState->m_bStarted) {
    ReleaseHeldAudio(true);
  }
  return RT_S_OK;
}

int CMp4Recorder::ReleaseHeldAudio(bool bAll) {
  int ret = RT_S_OK;
  while (!m_pState->m_dqHeldAudio.empty()) {
    TState::THeldAudio& tFrame = m_pState->m_dqHeldAudio.front();
    if (!bAll && !(m_pState->m_bPictureWritten && tFrame.llTimeMs <= m_pState->m_llLastPictureMs)) {
      break;
    }
    if (WriteAudioByTime(tFrame.llTimeMs, tFrame.vecData.data(), static_cast<u32>(tFrame.vecData.size())) !=
        RT_S_OK) {
      ret = RT_MP4_ERR_WRITE;
    }
    m_pState->m_dqHeldAudio.pop_front();
  }
  return ret;
}

int CMp4Recorder::WriteAudioByTime(s64 llTimeMs, const u8* pbyData, u32 dwLen) {
  m_pState->m_qwBytesHandedIn += dwLen;
  if (llTimeMs >= m_pState->m_llFileStartMs || m_pState->m_dqLeftFiles.empty()) {
    CloseLeftFiles();  // the audio has passed the newest file's start
    if (!m_pState->m_pcMuxer || m_pState->m_dwAudTrackId == 0 || m_pState->m_pcMuxer->WriteAudioSample(pbyData, dwLen) != RT_S_OK) {
      return NoteWriteFailure(RT_MP4_ERR_WRITE);
    }
    return RT_S_OK;
  }
  // The last file the video left that starts at or before the frame (the
  // oldest one still open takes anything earlier).
  size_t idx = 0;
  for (size_t i = 1; i < m_pState->m_dqLeftFiles.size(); ++i) {
    if (m_pState->m_dqLeftFiles[i].llStartMs <= llTimeMs) idx = i;
  }
  for (; idx > 0; --idx) CloseOldestLeftFile();
  TState::TLeftFile& tFile = m_pState->m_dqLeftFiles.front();
  if (tFile.pcMuxer->WriteAudioSample(pbyData, dwLen) != RT_S_OK) return NoteWriteFailure(RT_MP4_ERR_WRITE);
  return RT_S_OK;
}

void CMp4Recorder::CloseOldestLeftFile() {
  LOG_INFO("close mp4 file\n");
  m_pState->m_dqLeftFiles.front().pcMuxer->Close();
  m_pState->m_dqLeftFiles.pop_front();
}

void CMp4Recorder::CloseLeftFiles() {
  while (!m_pState->m_dqLeftFiles.empty()) CloseOldestLeftFile();
}

int CMp4Recorder::SetAudData(u8* pbyData, u32 dwLen) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  if (!m_pState->m_bStarted) {
    return NotStarted();
  }
  if (!pbyData || dwLen == 0) {
    LOG_ERROR("[Out] empty audio frame\n");
    return RT_S_FAIL;
  }
  if (m_pState->m_bVideoLed) {
    if (!m_pState->m_bAudConfigured || m_pState->m_dwAudSampleRate == 0) {
      return RT_S_FAIL;
    }
    // The frame's time on the transfer's timeline: the encoder's priming
    // comes before 0.
    const s64 llSamples = static_cast<s64>(m_pState->m_qwAudFramesIn++) * m_pState->m_dwAudSamplesPerFrame -
                          static_cast<s64>(m_pState->m_dwAudPrimingSamples);
    const s64 llTimeMs = llSamples * 1000 / static_cast<s64>(m_pState->m_dwAudSampleRate);
    if (m_pState->m_bVideoEnded || (m_pState->m_dqHeldAudio.empty() && m_pState->m_bPictureWritten && llTimeMs <= m_pState->m_llLastPictureMs)) {
      return WriteAudioByTime(llTimeMs, pbyData, dwLen);
    }
    // Ahead of the video: its file is known once a picture passes it.
    TState::THeldAudio tFrame;
    tFrame.llTimeMs = llTimeMs;
    tFrame.vecData.assign(pbyData, pbyData + dwLen);
    m_pState->m_dqHeldAudio.push_back(std::move(tFrame));
    if (m_pState->m_dqHeldAudio.size() > kMaxHeldAudioFrames) {
      LOG_WARN("audio is %u frames ahead of the video: the oldest goes into the newest file\n",
               static_cast<unsigned>(m_pState->m_dqHeldAudio.size()));
      TState::THeldAudio& tOld = m_pState->m_dqHeldAudio.front();
      const int ret = WriteAudioByTime(m_pState->m_llFileStartMs, tOld.vecData.data(), static_cast<u32>(tOld.vecData.size()));
      m_pState->m_dqHeldAudio.pop_front();
      return ret;
    }
    return RT_S_OK;
  }
  if (m_pState->m_bNextFilePending && OpenNextFile(m_pState->m_llFileStartMs) != RT_OK) {
    return StopAfterFailedSwitch();
  }
  if (!m_pState->m_bAudConfigured || !m_pState->m_pcMuxer || m_pState->m_dwAudTrackId == 0) {
    return RT_S_FAIL;
  }
  if (m_pState->m_pcMuxer->WriteAudioSample(pbyData, dwLen) != RT_S_OK) {
    return NoteWriteFailure(RT_MP4_ERR_WRITE);
  }
  return CountWritten(dwLen);
}

int CMp4Recorder::CountWritten(u32 dwLen) {
  m_pState->m_dwBytesInFile = (dwLen > 0xFFFFFFFFu - m_pState->m_dwBytesInFile) ? 0xFFFFFFFFu : m_pState->m_dwBytesInFile + dwLen;
  m_pState->m_qwBytesHandedIn += dwLen;
  return MoveOnWhenFull(m_pState->m_dwBytesInFile);
}

int CMp4Recorder::MoveOnWhenFull(u64 qwFill) {
  m_pState->m_qwFillCounted = qwFill;
  if (qwFill < m_pState->m_dwSizeLimit) {
    return RT_S_OK;
  }
  if (SwitchToNextFile() == RT_OK) {
    return RT_MP4_NEW_FILE;
  }
  return StopAfterFailedSwitch();
}

int CMp4Recorder::StopAfterFailedSwitch() {
  LOG_ERROR("[out] SwitchToNextFile() fail, so stop writting and close file.\n");
  Start(FALSE);
  m_pState->m_bStoppedOnFailure = TRUE;
  return NoteWriteFailure(RT_MP4_ERR_STOPPED);
}

int CMp4Recorder::NoteWriteFailure(int nResult) {
  int nNone = RT_S_OK;
  m_pState->m_nWriteError.compare_exchange_strong(nNone, nResult);
  return nResult;
}

int CMp4Recorder::NotStarted() {
  if (!m_pState->m_bStoppedOnFailure) {
    return RT_S_OK;
  }
  // Dropped as after any stop, but this loss is the failure's: counted, and
  // GetWriteError already tells it.
  if (m_pState->m_qwDroppedAfterStop++ == 0) {
    LOG_ERROR("[out] the MP4 writer stopped after a failed move to the next file: data from now on is lost.\n");
  }
  return RT_S_OK;
}

std::vector<std::string> CMp4Recorder::GetFilesMade() const {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  return m_pState->m_vecFilesMade;
}

int CMp4Recorder::Destroy() {
  // A stop: the audio still held goes into the files its time falls in.
  if (m_pState->m_pcMuxer || !m_pState->m_dqLeftFiles.empty()) {
    ReleaseHeldAudio(true);
  }
  CloseLeftFiles();
  if (m_pState->m_pcMuxer) {
    LOG_INFO("close mp4 file\n");
    m_pState->m_pcMuxer->Close();
    m_pState->m_pcMuxer.reset();
  }
  ClearFileState();
  return RT_S_OK;
}

void CMp4Recorder::ClearFileState() {
  m_pState->m_dwVidTrackId = 0;
  m_pState->m_dwAudTrackId = 0;
  m_pState->m_bAudConfigured = FALSE;
  m_pState->m_bVidConfigured = FALSE;
  memset(m_pState->m_awcFileName, 0, sizeof(m_pState->m_awcFileName));
  m_pState->m_dwVidWidth = m_pState->m_dwVidHeight = m_pState->m_dwVidFrameRate = 0;
  m_pState->m_dwAudSampleRate = m_pState->m_dwAudChannels = m_pState->m_dwAudFrameMs = m_pState->m_dwAudSamplesPerFrame = 0;
  m_pState->m_byAacObjectType = 0;
  m_pState->m_bySRIndex = 0;
  m_pState->m_abyAacEsConfig[0] = m_pState->m_abyAacEsConfig[1] = 0;
  m_pState->m_dwBytesInFile = 0;
  m_pState->m_dwSwitchToNextNum = 0;
  m_pState->m_dwAuFill = 0;
  m_pState->m_bAuHasSlice = FALSE;
  m_pState->m_bAuLastSliceIdr = FALSE;
  m_pState->m_bNextFilePending = FALSE;
  m_pState->m_dqHeldAudio.clear();
  m_pState->m_llFileStartMs = 0;
  m_pState->m_dwVidBytesInFile = 0;
  m_pState->m_bPictureWritten = FALSE;
  m_pState->m_llLastPictureMs = 0;
  m_pState->m_bVideoEnded = FALSE;
  m_pState->m_qwAudFramesIn = 0;
}

u16 CMp4Recorder::SetNewMp4CB(PFNewFileCB pfCB, u32 dwUserData) {
  if (!pfCB) {
    LOG_ERROR("[Out] pfCB is NULL\n");
    return RT_ERR_GENERIC;
  }
  m_pState->m_pNewMp4CB = pfCB;
  m_pState->m_dwNewMp4UserData = dwUserData;
  return RT_OK;
}

void CMp4Recorder::SetAudPrimingSamples(u32 dwSamples) { m_pState->m_dwAudPrimingSamples = dwSamples; }

void CMp4Recorder::SetFragmented(BOOL32 bFragmented) { m_pState->m_bFragmented = bFragmented; }

void CMp4Recorder::SetSizeLimit(u32 dwBytes) {
  m_pState->m_dwSizeLimit = (dwBytes == 0) ? kDefaultSizeLimit : dwBytes;
}

void CMp4Recorder::SetVideoLedSplit(BOOL32 bVideoLed, u32 dwAudBitRate) {
  CAutoLockCom lock(m_pState->m_pcLock.get());
  m_pState->m_bVideoLed = bVideoLed;
  m_pState->m_dwAudBitRate = dwAudBitRate;
}

void CMp4Recorder::AnnounceNewFile() {
  if (!m_pState->m_pNewMp4CB) {
    return;
  }
  wchar_t awcName[MAX_MC_PATH];
  memset(awcName, 0, sizeof(awcName));
  const std::wstring wide = plat::Utf8ToWide(m_pState->m_awcFileName);
  const size_t count = wide.size() < MAX_MC_PATH - 1 ? wide.size() : MAX_MC_PATH - 1;
  wmemcpy(awcName, wide.data(), count);
  // The UTF-8 text: "%ls" would need a locale to print non-ASCII names.
  LOG_CONSOLE("m_pState->m_pNewMp4CB>>>%s\n", m_pState->m_awcFileName);
  m_pState->m_pNewMp4CB(awcName, RT_CB_PATH_BUF_SIZE, emFileType_Mp4, m_pState->m_dwNewMp4UserData);
}

u16 CMp4Recorder::SwitchToNextFile() {
  if (!m_pState->m_bStarted) {
    return RT_OK;
  }
  // A failed move stops the writer, which closes the files (after the audio
  // still held for them).
  if (m_pState->m_dwSwitchToNextNum >= 9) {
    return RT_MP4_SWITCH_NO_NAME;
  }
  // Video-led, the full file takes the audio until the next picture opens
  // the next one.
  if (!m_pState->m_bVideoLed) {
    CloseNewestFile();
  }
  m_pState->m_dwBytesInFile = 0;
  ++m_pState->m_dwSwitchToNextNum;
  const size_t len = strlen(m_pState->m_awcFileName);
  if (len > MAX_MC_PATH - 3) {
    LOG_ERROR(
        "[Out] m_pState->m_awcFileName array space is not enough: strlen(achFileName) = %d > (MAX_MC_PATH-3)\n",
        static_cast<int>(len));
    return RT_ERR_PATH;
  }
  // The length check above leaves room for the "-N" the name gains.
  std::string name(m_pState->m_awcFileName);
  if (outname::NextNumberedName(&name, std::string(".mp4"), m_pState->m_dwSwitchToNextNum.load()) !=
      outname::NumberedName::kOk) {
    return RT_MP4_SWITCH_NO_NAME;
  }
  memcpy(m_pState->m_awcFileName, name.c_str(), name.size() + 1);
  m_pState->m_bNextFilePending = TRUE;
  return RT_OK;
}

void CMp4Recorder::CloseNewestFile() {
  if (m_pState->m_pcMuxer) {
    LOG_INFO("close mp4 file\n");
    m_pState->m_pcMuxer->Close();
    m_pState->m_pcMuxer.reset();
  }
  m_pState->m_dwVidTrackId = 0;
  m_pState->m_dwAudTrackId = 0;
  m_pState->m_dwAuFill = 0;
  m_pState->m_bAuHasSlice = FALSE;
}

u16 CMp4Recorder::OpenNextFile(s64 llStartMs) {
  m_pState->m_bNextFilePending = FALSE;
  if (m_pState->m_bVideoLed && m_pState->m_pcMuxer && m_pState->m_dwAudTrackId != 0) {
    // The audio before the new file's start still goes into the old one.
    TState::TLeftFile tLeft;
    tLeft.llStartMs = m_pState->m_llFileStartMs;
    tLeft.pcMuxer = std::move(m_pState->m_pcMuxer);
    m_pState->m_dqLeftFiles.push_back(std::move(tLeft));
  }
  CloseNewestFile();
  m_pState->m_llFileStartMs = llStartMs;
  m_pState->m_dwVidBytesInFile = 0;
  std::unique_ptr<CMp4Muxer> muxer(new (std::nothrow) CMp4Muxer);
  if (!muxer || muxer->Open(m_pState->m_awcFileName, m_pState->m_bFragmented != FALSE) != RT_S_OK) {
    LOG_ERROR(" MP4Create error \n");
    return RT_ERR_GENERIC;
  }
  m_pState->m_pcMuxer = std::move(muxer);
  m_pState->m_vecFilesMade.push_back(m_pState->m_awcFileName);
  AnnounceNewFile();
  if (m_pState->m_bAudConfigured &&
      SetAudParam(m_pState->m_dwAudSampleRate, m_pState->m_dwAudChannels, m_pState->m_dwAudFrameMs, m_pState->m_dwAudSamplesPerFrame) != RT_S_OK) {
    NoteWriteFailure(RT_MP4_ERR_WRITE);
  }
  if (m_pState->m_bVidConfigured) {
    SetVidParam(m_pState->m_dwVidWidth, m_pState->m_dwVidHeight, m_pState->m_dwVidFrameRate);
  }
  return RT_OK;
}

int CMp4Recorder::WriteOneNalu(u8* pbyNalu, u32 dwLen) {
  const u8 byType = pbyNalu[0] & 0x1F;
  if (byType == kNalSps && m_pState->m_dwVidTrackId == 0) {
    if (dwLen < 4) {
      LOG_ERROR("SPS of %u bytes is too short\n", dwLen);
      return RT_S_FAIL;
    }
    const u32 dwTrackId = m_pState->m_pcMuxer->AddVideoTrack(m_pState->m_dwVidWidth, m_pState->m_dwVidHeight, m_pState->m_dwVidFrameRate,
                                                   pbyNalu[1], pbyNalu[2], pbyNalu[3]);
    if (dwTrackId == 0) {
      LOG_ERROR("MP4 add video track error\n");
      return RT_S_FAIL;
    }
    m_pState->m_dwVidTrackId = dwTrackId;
    m_pState->m_pcMuxer->AddParamSet(pbyNalu, dwLen);
    LOG_INFO("MP4 add video track ok\n");
    return RT_S_OK;
  }
  if (m_pState->m_dwVidTrackId == 0) {
    return RT_S_FAIL;
  }
  if (byType == kNalSps || byType == kNalPps) {
    if (dwLen == 0) {
      // Closing call after a parameter set: the picture's slices, if any.
      return WriteAccessUnit(m_pState->m_bAuLastSliceIdr != FALSE);
    }
    if (m_pState->m_pcMuxer->AddParamSet(pbyNalu, dwLen)) {
      return RT_S_OK;
    }
    // The avcC is already written: a differing set travels in the stream.
    LOG_WARN("%s differs from the track's: sent inside the next sample\n",
             byType == kNalSps ? "SPS" : "PPS");
    return AppendToAu(pbyNalu, dwLen);
  }
  if (byType != kNalIdr && (pbyNalu[0] & 0x7F) == kNalSlice) {
    return RT_S_FAIL;  // non-reference slice
  }
  if (byType != kNalIdr && byType != kNalSlice) {
    return RT_MP4_ERR_WRITE;
  }
  if (dwLen == 0) {
    return WriteAccessUnit(byType == kNalIdr);
  }
  if (AppendToAu(pbyNalu, dwLen) != RT_S_OK) {
    return RT_S_FAIL;
  }
  m_pState->m_bAuHasSlice = TRUE;
  m_pState->m_bAuLastSliceIdr = (byType == kNalIdr);
  return RT_S_OK;
}

int CMp4Recorder::AppendToAu(const u8* pbyNalu, u32 dwLen) {
  const u64 qwNeed = static_cast<u64>(m_pState->m_dwAuFill) + kLengthFieldBytes + dwLen;
  if (qwNeed > kMaxAuSize) {
    LOG_ERROR("picture of more than %u bytes refused\n", kMaxAuSize);
    return RT_S_FAIL;
  }
  if (qwNeed > m_pState->m_vecAuBuf.size()) {
    size_t newSize = m_pState->m_vecAuBuf.empty() ? kAuBufferSize : m_pState->m_vecAuBuf.size();
    while (newSize < qwNeed) {
      newSize *= 2;
    }
    try {
      m_pState->m_vecAuBuf.resize(newSize);
    } catch (const std::bad_alloc&) {
      LOG_ERROR("no memory for a picture of %llu bytes\n", static_cast<unsigned long long>(qwNeed));
      return RT_S_FAIL;
    }
  }
  u8* pbyDst = m_pState->m_vecAuBuf.data() + m_pState->m_dwAuFill;
  pbyDst[0] = static_cast<u8>(dwLen >> 24);
  pbyDst[1] = static_cast<u8>(dwLen >> 16);
  pbyDst[2] = static_cast<u8>(dwLen >> 8);
  pbyDst[3] = static_cast<u8>(dwLen);
  memcpy(pbyDst + kLengthFieldBytes, pbyNalu, dwLen);
  m_pState->m_dwAuFill = static_cast<u32>(qwNeed);
  return RT_S_OK;
}

int CMp4Recorder::WriteAccessUnit(bool bSync) {
  if (m_pState->m_dwAuFill == 0 || !m_pState->m_bAuHasSlice) {
    return RT_S_OK;  // nothing, or parameter sets that go with the next picture
  }
  const int ret = m_pState->m_pcMuxer->WriteVideoSample(m_pState->m_vecAuBuf.data(), m_pState->m_dwAuFill, bSync);
  m_pState->m_dwAuFill = 0;
  m_pState->m_bAuHasSlice = FALSE;
  m_pState->m_bAuLastSliceIdr = FALSE;
  if (ret != RT_S_OK) {
    LOG_ERROR("MP4WriteSample error\n");
    NoteWriteFailure(RT_MP4_ERR_WRITE);
    return RT_S_FAIL;
  }
  return RT_S_OK;
}

u8 CMp4Recorder::GetSRIndex(u32 dwSampleRate) {
  static const u32 kThresholds[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                    23004, 18783, 13856, 11502, 9391};
  for (u8 i = 0; i < sizeof(kThresholds) / sizeof(kThresholds[0]); ++i) {
    if (dwSampleRate >= kThresholds[i]) {
      return i;
    }
  }
  return 11;
}

void CMp4Recorder::GetAudioSpecificConfig(u8 byObjectType, u8 bySRIndex, u8 byChannels,
                                          u8* pbyFirst, u8* pbySecond) {
  const u16 wConfig = static_cast<u16>(((byObjectType & 0x1F) << 11) | ((bySRIndex & 0x0F) << 7) |
                                       ((byChannels & 0x0F) << 3));
  *pbyFirst = static_cast<u8>(wConfig >> 8);
  *pbySecond = static_cast<u8>(wConfig & 0xFF);
}

const char* CMp4Recorder::GetFileName() const { return m_pState->m_awcFileName; }

u32 CMp4Recorder::GetSwitchToNextNum() const { return m_pState->m_dwSwitchToNextNum; }

unsigned long long CMp4Recorder::GetBytesHandedIn() const { return m_pState->m_qwBytesHandedIn; }

BOOL32 CMp4Recorder::IsVideoLed() const { return m_pState->m_bVideoLed; }

unsigned long long CMp4Recorder::GetFileFillCounted() const { return m_pState->m_qwFillCounted; }

int CMp4Recorder::GetWriteError() const { return m_pState->m_nWriteError; }

unsigned long long CMp4Recorder::GetDroppedAfterStop() const { return m_pState->m_qwDroppedAfterStop; }
