/*
 * Keeps the optional WAV copy of the transfer's PCM. Save opens the borrowed CRecordFile as 16-bit
 * mono PCM and announces the file through the callback. Write and WriteSilence append data while
 * the copy is on, and Close ends the copy and reports the first failure. Every member is guarded
 * by m_cWavLock.
 */
#include "audio/AudWavCopy.h"

#include <algorithm>
#include <cwchar>

#include "audio/AudPcmUnits.h"
#include "base/CodecWrapperLog.h"
#include "record/RecordFile.h"
#include "recordtransfer/rt_results.h"

CAudWavCopy::CAudWavCopy() { m_cWavLock.SemCreate(); }

u16 CAudWavCopy::SetNewWavCB(PFNewFileCB pfCB, u32 dwUserData) {
  if (pfCB == nullptr) return RT_ERR_GENERIC;
  CAutoLockCom lock(&m_cWavLock);
  m_pNewWavCB = pfCB;
  m_dwNewWavUserData = dwUserData;
  return RT_OK;
}

// Both pointers are required even to stop. Stopping only clears the flag and does not touch the
// file.
u16 CAudWavCopy::Save(BOOL32 bSave, const wchar_t* pwcFileName, CRecordFile* pcWavFile, u32 dwSampleRate) {
  if (pwcFileName == nullptr || pcWavFile == nullptr) return RT_ERR_GENERIC;
  CAutoLockCom lock(&m_cWavLock);
  if (bSave) {
    m_pcWavFile = pcWavFile;
    m_wWriteResult = RT_OK;
    CRecordFile::TWaveFormat wf{};
    wf.wFormatTag = 1;
    wf.nChannels = 1;
    wf.nSamplesPerSec = dwSampleRate;
    wf.wBitsPerSample = 16;
    // For 16-bit mono the block is 2 bytes, so at 32000 Hz the rate is 64000 bytes per second.
    wf.nBlockAlign = static_cast<u16>(wf.nChannels * wf.wBitsPerSample / 8);
    wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
    if (pcWavFile->OpenWav(pwcFileName, &wf, 0) != RT_OK) {
      m_bSaveWav = FALSE;
      return RT_ERR_GENERIC;
    }
    std::wcsncpy(m_awcWavName, pwcFileName, MAX_MC_PATH - 1);
    m_awcWavName[MAX_MC_PATH - 1] = 0;
    if (m_pNewWavCB) {
      m_pNewWavCB(m_awcWavName, RT_CB_PATH_BUF_SIZE, emFileType_Wav, m_dwNewWavUserData);
      LOG_CONSOLE("m_pNewWavCB>>> %ls\n", m_awcWavName);
    }
  }
  m_bSaveWav = bSave ? TRUE : FALSE;
  return RT_OK;
}

void CAudWavCopy::Write(const u8* pbyPcm, u32 dwLen) {
  if (pbyPcm == nullptr || dwLen == 0) return;
  CAutoLockCom lock(&m_cWavLock);
  // After a failed write the flag is off, so later calls return here and m_wWriteResult keeps that
  // first failure.
  if (!m_bSaveWav || m_pcWavFile == nullptr) return;
  const u16 r = m_pcWavFile->Write(const_cast<u8*>(pbyPcm), dwLen);
  if (r == RT_OK) return;
  LOG_ERROR("[Rec]Writing the WAV copy %ls failed (%u); the copy ends here.\n", m_awcWavName, r);
  m_wWriteResult = r;
  m_bSaveWav = FALSE;
}

void CAudWavCopy::WriteSilence(const TPcmHead& tFmt, u32 dwLen) {
  // Silence goes out in pieces of at most one chunk. If the chunk is 2048 bytes, 5000 bytes are
  // written as 2048, 2048 and 904.
  const u32 chunk = AudSilenceChunkBytes(tFmt);
  while (dwLen > 0) {
    const u32 n = std::min(dwLen, chunk);
    Write(AudSilence(), n);
    dwLen -= n;
  }
}

u16 CAudWavCopy::Close() {
  CAutoLockCom lock(&m_cWavLock);
  // A failed write takes precedence over the close result. Both the flag and the stored result are
  // reset, so the next Save starts clean.
  u16 r = m_wWriteResult;
  if (m_bSaveWav && m_pcWavFile) {
    const u16 c = m_pcWavFile->Close();
    if (c != RT_OK) LOG_ERROR("[Rec]Closing the WAV copy %ls failed (%u).\n", m_awcWavName, c);
    if (r == RT_OK) r = c;
  }
  m_bSaveWav = FALSE;
  m_wWriteResult = RT_OK;
  return r;
}
