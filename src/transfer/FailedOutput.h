// CFailedOutput: what a transfer that failed leaves behind. The host finds
// either an MP4 file that plays, holding everything up to the failure, or
// none at all; and the log says when the cause was a full disk, naming it.
// Stateless; called on the transfer read thread after the MP4 file is closed.
#ifndef RT_TRANSFER_FAILEDOUTPUT_H
#define RT_TRANSFER_FAILEDOUTPUT_H

#include <string>

#include "recordtransfer/rt_records.h"

class CFailedOutput {
 public:
  // Below this many free bytes the disk counts as full.
  static constexpr u64 kFullBelowBytes = 1024 * 1024;

  // True when the closed MP4 file opens and holds at least one track with
  // some duration.
  static bool Playable(const std::string& strMp4Path);
  // For the closed MP4 file of a failed transfer: keeps a playable file
  // (true); deletes one that cannot be played (false, logged).
  static bool KeepIfPlayable(const std::string& strMp4Path, u32 dwErrorId);
  // For the closed WAV copy of a failed transfer: keeps it when it holds
  // PCM past its header (true); deletes a header-only one (false, logged).
  static bool KeepWavIfHoldsAudio(const std::string& strWavPath, u32 dwErrorId);
  // True, and logged with the disk's mount point, when the disk holding
  // the path has no room left.
  static bool ReportFullDisk(const std::string& strPath);
};

#endif  // RT_TRANSFER_FAILEDOUTPUT_H
