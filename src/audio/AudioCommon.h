// The audio modes: numbering, PCM format, payload types and the records
// the audio codec library is opened with. A mode (0..28) fixes a stream's
// codec and PCM format.
#ifndef RT_AUDIO_AUDIOCOMMON_H
#define RT_AUDIO_AUDIOCOMMON_H

#include "recordtransfer/rt_types.h"
#include "zq_audio_api.h"

// Number of audio modes; valid modes are 0 .. AUDIO_MODE_NUM - 1.
#define AUDIO_MODE_NUM 29
#define AUDIO_MODE_MAX 28
// Payload type of a mode that has none.
#define AUDIO_PAYLOAD_NONE 255
// The mode the transfer mixes and encodes in (AAC-LC, 32 kHz mono).
#define AUDIO_MODE_AACLC_32K_MO 16

// PCM format of a mode; copied whole (20 bytes) wherever a mode's format is kept.
struct TPcmHead {
  u32 dwSampleRate;       // Hz
  u32 dwChannels;
  u32 dwBitsPerSample;    // always 16
  u32 nTimeLen;           // frame duration, ms
  u32 dwSamplesPerFrame;  // per channel
};
static_assert(sizeof(TPcmHead) == 20, "TPcmHead is five u32");

// False (0) for a mode of 29 or more; ptHead untouched then.
BOOL32 GetPcmHeadFromMode(u8 byMode, TPcmHead* ptHead);
// The name as logged ("16: AACLC_32K_MO"); "Unknown Mode" outside 0..28.
const char* GetAudioModeName(u8 byMode);
// RTP payload type of a mode; 255 for mode 22 and invalid modes.
u8 GetPayloadFromAudioMode(u8 byMode);
// Overwrites *pbyMode only where the payload type says otherwise.
void GetAudioModeFromPayload(u8 byPayload, u8* pbyMode);

// PCM bytes of one frame of the mode (samples * channels * 2); 0 for an invalid mode.
u32 GetPcmFrameBytes(u8 byMode);
// True for modes 14 and 16 (AAC-LC), 15, 20, 25..28 (AAC-LD).
bool IsAacAudioMode(u8 byMode);
// True for the Opus modes 21..24.
bool IsOpusAudioMode(u8 byMode);

// The open records of a mode as handed to the audio codec library. A mode
// without an encoder (or decoder) gets an all-zero record (dwSize 0, too):
// the library refuses it. The extension pointer refers to a static record
// of the mode (Opus or AAC-LD) or is null.
void GetAudEncParamOfMode(u8 byMode, TAudEncParam* ptParam);
void GetAudDecParamOfMode(u8 byMode, TAudDecParam* ptParam);

#endif  // RT_AUDIO_AUDIOCOMMON_H
