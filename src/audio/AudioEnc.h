// CAudioEnc: encodes the mixed PCM of a transfer one frame at a time in the
// output audio mode (an AAC mode; Opus-family modes are refused). Used by the
// audio transfer's mixing thread only; no lock.
#ifndef RT_AUDIO_AUDIOENC_H
#define RT_AUDIO_AUDIOENC_H

#include "audio/AudCodec.h"
#include "audio/AudioCommon.h"
#include "base/StageResults.h"
#include "recordtransfer/rt_types.h"

class CAudioEnc : public CAudCodec {
 public:
  CAudioEnc() = default;
  ~CAudioEnc() override = default;

  // RT_AENC_MODE_SET (changed); RT_OK already set; RT_ERR_GENERIC refused.
  // Modes below 4 become 4.
  u16 SetAudioMode(u8 byMode);
  // Encodes one PCM frame of exactly the mode's size. On success with output
  // *pdwOutLen is its length; when the encoder produced nothing the result is
  // still RT_OK and *pdwOutLen is left untouched (the caller clears it first).
  // Failures: RT_ERR_GENERIC bad argument, RT_AENC_ERR_MODE no mode,
  // RT_AENC_ERR_SIZE wrong size, RT_AENC_ERR_OPEN codec open failed,
  // RT_AENC_ERR_ENCODE encode failed (base/StageResults.h).
  u16 EncAudData(const u8* pPcmData, u32 dwSize, u8* pOut, u32* pdwOutLen);

  u8 GetAudioMode() const { return m_byAudioMode; }
  u32 GetFramesPerSec() const { return m_dwFramesPerSec; }
  u32 GetKbps() const { return m_dwKbps; }
  u32 GetFrameBytes() const;
  // The next EncAudData re-opens the codec (a fresh stream).
  void RequestReopen() { m_bReCreate = TRUE; }

  BOOL32 m_bReady = FALSE;  // set by the owner right after construction
  u8 m_byAudioMode = 0xFF;

 private:
  u32 m_dwKbps = 0;
  u32 m_dwFramesPerSec = 0;
  TPcmHead m_tPcmHead{};
};

#endif  // RT_AUDIO_AUDIOENC_H
