// Mixing kernels of the audio mixer core: plain loops over sample spans.
// Each accumulates wide and clamps once per output sample.
#ifndef RT_AUDIO_MIXKERNELS_H
#define RT_AUDIO_MIXKERNELS_H

#include "recordtransfer/rt_types.h"

// acc[k] = sum over inputs of in[i][k] * gain_q8[i]; out[k] = clamp16(acc[k] >> 8).
// acc must hold dwSamples entries. dwInputs may be 0 (silence).
void MixSum16Q8(const s16* const* ppIn, const s32* pnGainQ8, u32 dwInputs, u32 dwSamples, s32* pnAcc,
                s16* pOut);

// After MixSum16Q8 on the same inputs and accumulator: out[k] = clamp16((acc[k] - in[k] * gain_q8) >> 8),
// the mix of everybody but this input.
void MixMinusOne16Q8(const s32* pnAcc, const s16* pIn, s32 nGainQ8, u32 dwSamples, s16* pOut);

// 32-bit samples, no gains: acc[k] = sum in[i][k]; out[k] = clamp32(acc[k]).
void MixSum32(const s32* const* ppIn, u32 dwInputs, u32 dwSamples, s64* pllAcc, s32* pOut);

// out[k] = clamp32(acc[k] - in[k]).
void MixMinusOne32(const s64* pllAcc, const s32* pIn, u32 dwSamples, s32* pOut);

#endif  // RT_AUDIO_MIXKERNELS_H
