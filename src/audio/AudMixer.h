// CAudMixer: mixes one frame of PCM from each input into one frame, over the
// mixer core below. Used by the audio transfer's mixing thread only; no lock.
//
// The mixer core (plain functions) has three modes: 0 = 16-bit sum with gains
// plus a per-input output holding everybody but that input; 1 = the same in
// 32 bits without gains; 2 = 16-bit sum with gains only. Its state (2304
// accumulators) lives in a memory arena taken once at open.
#ifndef RT_AUDIO_AUDMIXER_H
#define RT_AUDIO_AUDMIXER_H

#include "recordtransfer/rt_types.h"

// Result codes of the mixer core.
enum : u32 {
  AUDMIX_OK = 0,
  AUDMIX_ERR_MODE = 0x8400001,        // unknown processing mode
  AUDMIX_ERR_ARENA = 0x8400002,       // open: the arena could not be created
  AUDMIX_ERR_OPEN_PARAM = 0x8400003,  // open: null handle address or info pointer
  AUDMIX_ERR_STATE = 0x8400004,       // open: the state block could not be allocated
  AUDMIX_ERR_PROC_PARAM = 0x8400007,  // process: null handle or parameter block
  AUDMIX_ERR_SAMPLES16 = 0x8400008,   // process, modes 0 and 2: more than 2304 samples
  AUDMIX_ERR_SAMPLES32 = 0x8400009,   // process, mode 1: more than 2304 samples
  AUDMIX_ERR_CLOSE = 0x840000A,       // close: the arena could not be destroyed
};

enum : u32 {
  AUDMIX_MODE_16_MINUS_ONE = 0,
  AUDMIX_MODE_32_MINUS_ONE = 1,
  AUDMIX_MODE_16_GAIN = 2,
  AUDMIX_MAX_SAMPLES = 2304,
  AUDMIX_MAX_INPUTS = 32,
  AUDMIX_GAIN_UNITY = 256,  // gains are Q8
};

// One input: its samples (s16, or s32 in mode 1) and a Q8 gain (signed 16 bits).
struct TAudMixInput {
  void* pSamples;
  s32 nGain;
};

// One output buffer; the second word is not used.
struct TAudMixOutput {
  void* pSamples;
  u32 dwReserved;
};

struct TAudMixParam {
  u32 dwMode;
  TAudMixInput** pptInputs;      // AUDMIX_MAX_INPUTS pointers
  u32 dwChannelMask;             // bit i: input i takes part
  TAudMixOutput** pptOutputs;    // per-input outputs (modes 0 and 1)
  TAudMixOutput* ptTotal;
  u32 dwSamples;                 // per input, all channels together
};

struct TAudMixState;
typedef TAudMixState* AudMixHandle;

u32 AudMixOpen(AudMixHandle* phMix, const void* pInfo, void* pReserved);
u32 AudMixProcess(AudMixHandle hMix, const TAudMixParam* ptParam, void* pReserved);
u32 AudMixClose(AudMixHandle hMix);

class CAudMixer {
 public:
  CAudMixer() = default;
  virtual ~CAudMixer();
  CAudMixer(const CAudMixer&) = delete;
  CAudMixer& operator=(const CAudMixer&) = delete;

  // RT_OK; RT_ERR_GENERIC when the core could not be opened.
  u16 Init();
  // Mixes dwNum inputs (the first dwNum of pptIn) of dwSamples samples into
  // ptTotal (and, in modes 0 and 1, pptPerInput[i]). RT_OK; RT_ERR_GENERIC on a core error.
  u16 MixAud16(u32 dwMode, TAudMixInput** pptIn, u32 dwNum, u32 dwSamples, TAudMixOutput* ptTotal,
               TAudMixOutput** pptPerInput);
  void Destroy();

 private:
  BOOL32 m_bInit = FALSE;
  AudMixHandle m_hMix = nullptr;
  u32 m_adwOpenInfo[2] = {0, 0};
  TAudMixParam m_tParam{};
};

#endif  // RT_AUDIO_AUDMIXER_H
