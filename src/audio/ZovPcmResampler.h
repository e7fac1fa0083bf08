// CZovPcmResampler: CAudioPcmResampler over the audio processing library
// zqaudprocv2.so (loader slot 5). The library keeps its filter state across
// frames, so a continuous stream stays continuous.
#ifndef RT_AUDIO_ZOVPCMRESAMPLER_H
#define RT_AUDIO_ZOVPCMRESAMPLER_H

#include <mutex>

#include "audio/AudioPcmResampler.h"
#include "audio/PcmFileSaver.h"
#include "recordtransfer/rt_types.h"
#include "zq_audio_api.h"

// Volume index of unity gain, and the largest index.
#define ZOV_VOLUME_INDEX_UNITY 16
#define ZOV_VOLUME_INDEX_MAX 31

// Name of a processing library result (0x60000000 + n); "ERR_OTHERS" otherwise.
const char* GetZovProcErrName(u32 dwErr);
// Logs a non-zero processing library result with its name; 0 does nothing.
void PrintZovProcErr(u32 dwErr, const char* pchFunc);

class CZovPcmResampler : public CAudioPcmResampler, public CPcmFileSaver {
 public:
  CZovPcmResampler();
  ~CZovPcmResampler() override;

  u16 SetParam(const TAudResampParam* ptParam) override;
  u16 ProcessAudioPcm(const u8* pInPcm, u32 dwInLen, u8* pOutPcm, u32* pdwOutLen) override;
  u16 Close() override;
  u16 SetSavePcm(u32 dwInFrames, u32 dwOutFrames, BOOL32 bSave) override;
  u16 SetVolume(u8 byVolume) override;
  s32 CalAudioPower(const s16* pInPcm, u8 byBytesPerSample, u8 byChannel, u32 dwSampleNum) override;

  u8 GetVolumeIndex() const { return m_byVolumeIndex; }
  bool IsOpen() const { return m_hProc != nullptr; }

 private:
  void LogVersion();

  ZqAudHandle m_hProc = nullptr;
  // Guards the handle, the parameters and the volume (SetParam,
  // ProcessAudioPcm, SetVolume); re-entrant like the library's other locks.
  std::recursive_mutex m_lock;
  u8 m_byVolumeIndex = ZOV_VOLUME_INDEX_UNITY;
  u8 m_byVolume = 128;
};

#endif  // RT_AUDIO_ZOVPCMRESAMPLER_H
