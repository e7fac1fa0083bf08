// CAudioPcmResampler: the PCM converter interface of the audio decoder
// (sample rate, channel count, sample width and volume of one frame).
#ifndef RT_AUDIO_AUDIOPCMRESAMPLER_H
#define RT_AUDIO_AUDIOPCMRESAMPLER_H

#include "base/StageResults.h"
#include "recordtransfer/rt_types.h"

// The resampler operations answer RT_OK or RT_RESAMP_ERR_* (base/StageResults.h).

struct TAudResampParam {
  u32 dwInSampleRate;      // Hz
  u32 dwInChannel;
  u32 dwInBytesPerSample;  // 2; 4 means 32-bit samples
  u32 dwOutSampleRate;
  u32 dwOutChannel;
  u32 dwOutBytesPerSample;
  u32 dwFrameSize;         // samples per channel of one input frame
  u32 dwOutLen;            // not interpreted; the user keeps its last output length here
  const char* pchName;     // names the user in logs and dump files ("decpost_")
};

class CAudioPcmResampler {
 public:
  CAudioPcmResampler() = default;
  virtual ~CAudioPcmResampler() = default;
  CAudioPcmResampler(const CAudioPcmResampler&) = delete;
  CAudioPcmResampler& operator=(const CAudioPcmResampler&) = delete;

  // (Re)opens the converter for these parameters; no-op when unchanged.
  virtual u16 SetParam(const TAudResampParam* ptParam) = 0;
  // Copies the stored parameters; returns 0.
  virtual u16 GetParam(TAudResampParam* ptParam);
  // Converts one input frame; *pdwOutLen = bytes written to pOutPcm.
  virtual u16 ProcessAudioPcm(const u8* pInPcm, u32 dwInLen, u8* pOutPcm, u32* pdwOutLen) = 0;
  virtual u16 Close() = 0;
  // Arms (bSave) or closes the input/output PCM dumps.
  virtual u16 SetSavePcm(u32 dwInFrames, u32 dwOutFrames, BOOL32 bSave) = 0;
  // 128 is unity; see CZovPcmResampler.
  virtual u16 SetVolume(u8 byVolume) = 0;
  // Level of a PCM block in dB below full scale (0..127; silence 127).
  virtual s32 CalAudioPower(const s16* pInPcm, u8 byBytesPerSample, u8 byChannel, u32 dwSampleNum) = 0;

 protected:
  TAudResampParam m_tParam{};
};

// Creates a CZovPcmResampler; null when allocation fails. The caller owns it.
CAudioPcmResampler* CreateAudioPcmResampler();

#endif  // RT_AUDIO_AUDIOPCMRESAMPLER_H
