/*
 * Decides the fate of the outputs of a failed transfer: an MP4 file is kept only if a track check
 * passes, a WAV file only if it holds data past its header, and every other file is deleted.
 * ReportFullDisk logs a disk that is nearly full.
 */
#include "transfer/FailedOutput.h"

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "record/RecordLayout.h"
#include "recordtransfer/rt_results.h"
#include "transfer/TransferOutputCheck.h"

bool CFailedOutput::Playable(const std::string& strMp4Path) {
  // No track is required: any track with samples plays.
  CTransferOutputCheck cCheck;
  return cCheck.Check(strMp4Path, FALSE, FALSE) == RT_OK;
}

bool CFailedOutput::KeepIfPlayable(const std::string& strMp4Path, u32 dwErrorId) {
  // A file that is not there returns false without a log line.
  if (!plat::FileExists(strMp4Path)) return false;
  if (Playable(strMp4Path)) {
    LOG_WARN("[Rec]The transfer failed (error id %u); %s holds what was transferred before the failure.\n",
             dwErrorId, strMp4Path.c_str());
    return true;
  }
  LOG_ERROR("[Rec]The transfer failed (error id %u) and %s cannot be played; it is deleted.\n", dwErrorId,
            strMp4Path.c_str());
  plat::FileDelete(strMp4Path);
  return false;
}

bool CFailedOutput::KeepWavIfHoldsAudio(const std::string& strWavPath, u32 dwErrorId) {
  const long long llSize = plat::FileSizeOfPath(strWavPath);
  // A size that cannot be read returns false and deletes nothing.
  if (llSize < 0) return false;
  // A file of exactly the header size holds no audio and is deleted.
  if (llSize > reclayout::kWavHdrBytes) return true;
  LOG_ERROR("[Rec]The transfer failed (error id %u) before any audio reached %s; it is deleted.\n", dwErrorId,
            strWavPath.c_str());
  plat::FileDelete(strWavPath);
  return false;
}

bool CFailedOutput::ReportFullDisk(const std::string& strPath) {
  u64 qwFree = 0;
  // A failed free-space query counts as not full. With 512 KiB free, which is below 1 MiB, the
  // disk is reported.
  if (plat::DiskFreeBytes(strPath, &qwFree) != 0 || qwFree >= kFullBelowBytes) return false;
  LOG_ERROR("[Rec]No space left on the disk mounted at %s (%llu bytes free), which holds %s.\n",
            plat::MountPointOf(strPath).c_str(), static_cast<unsigned long long>(qwFree), strPath.c_str());
  return true;
}
