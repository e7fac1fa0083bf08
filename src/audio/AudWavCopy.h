// CAudWavCopy: the optional WAV copy of the audio transfer: the decoded PCM
// of marked frames (16-bit mono at the mixing rate), with the silence that
// went into the mix in their place.
//
// Threads: opened and stopped on the orchestrator's thread, written by the
// read thread, closed by the mixing thread at the end of a transfer.
#ifndef RT_AUDIO_AUDWAVCOPY_H
#define RT_AUDIO_AUDWAVCOPY_H

#include <atomic>

#include "audio/AudioCommon.h"
#include "base/SemaphoreCom.h"
#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_results.h"

class CRecordFile;

class CAudWavCopy {
 public:
  CAudWavCopy();

  // Announces each WAV file (type 3). RT_OK; RT_ERR_GENERIC for a null callback.
  u16 SetNewWavCB(PFNewFileCB pfCB, u32 dwUserData);
  // Starts (bSave) or stops the copy into pcWavFile (borrowed), opened here
  // as 16-bit mono PCM at dwSampleRate. RT_OK; RT_ERR_GENERIC missing
  // name/file or the open failed.
  u16 Save(BOOL32 bSave, const wchar_t* pwcFileName, CRecordFile* pcWavFile, u32 dwSampleRate);
  // Whether the copy is on; polled without the lock.
  BOOL32 IsSaving() const { return m_bSaveWav; }
  // Appends PCM while the copy is on. The first failed write is logged and
  // ends the copy (the file is closed by the failure); Close reports it.
  void Write(const u8* pbyPcm, u32 dwLen);
  // Appends dwLen bytes of silence of the format tFmt while the copy is on.
  void WriteSilence(const TPcmHead& tFmt, u32 dwLen);
  // End of the transfer: closes an open copy and turns the copy off. RT_OK;
  // else the file's code of the first failed write or of the close.
  u16 Close();

 private:
  std::atomic<BOOL32> m_bSaveWav{FALSE};  // written under the lock
  // Guards every member below: the read thread writes, the mixing thread
  // closes, the orchestrator's thread opens.
  CSemaphoreCom m_cWavLock;
  PFNewFileCB m_pNewWavCB = nullptr;
  u32 m_dwNewWavUserData = 0;
  CRecordFile* m_pcWavFile = nullptr;  // borrowed from the orchestrator
  u16 m_wWriteResult = RT_OK;       // the first failed write of this copy
  wchar_t m_awcWavName[MAX_MC_PATH] = {0};
};

#endif  // RT_AUDIO_AUDWAVCOPY_H
