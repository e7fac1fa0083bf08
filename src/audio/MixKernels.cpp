/*
 * Mixing kernels that sum many inputs into wide accumulators and clamp once per sample. Each
 * minus-one kernel reuses the accumulator its sum kernel left behind to produce the mix without
 * one input. The sum must therefore run first, on the same inputs, gains and sample count.
 */
#include "audio/MixKernels.h"

#include <cstring>

namespace {

inline s16 Clamp16(s32 v) {
  return static_cast<s16>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

inline s32 Clamp32(s64 v) {
  return static_cast<s32>(v > 2147483647LL ? 2147483647LL : (v < -2147483648LL ? -2147483648LL : v));
}

}  // namespace

void MixSum16Q8(const s16* const* ppIn, const s32* pnGainQ8, u32 dwInputs, u32 dwSamples, s32* pnAcc,
                s16* pOut) {
  std::memset(pnAcc, 0, sizeof(s32) * dwSamples);
  for (u32 i = 0; i < dwInputs; ++i) {
    const s16* in = ppIn[i];
    const s32 gain = pnGainQ8[i];
    // Wrapping 32-bit sums, as the core has always done: unsigned avoids UB.
    for (u32 k = 0; k < dwSamples; ++k) {
      // Unity gain is 256: a sample of 1000 at gain 256 adds 256000, and >> 8 gives back 1000. Two
      // inputs of 30000 give 60000, which clamps to 32767.
      pnAcc[k] = static_cast<s32>(static_cast<u32>(pnAcc[k]) + static_cast<u32>(in[k] * gain));
    }
  }
  for (u32 k = 0; k < dwSamples; ++k) {
    pOut[k] = Clamp16(pnAcc[k] >> 8);
  }
}

void MixMinusOne16Q8(const s32* pnAcc, const s16* pIn, s32 nGainQ8, u32 dwSamples, s16* pOut) {
  for (u32 k = 0; k < dwSamples; ++k) {
    // Takes this input's own share back out of the shared sum. For the two inputs of 30000:
    // 15360000 - 7680000 = 7680000, giving 30000 for the other input alone.
    const s32 v = static_cast<s32>(static_cast<u32>(pnAcc[k]) - static_cast<u32>(pIn[k] * nGainQ8));
    pOut[k] = Clamp16(v >> 8);
  }
}

void MixSum32(const s32* const* ppIn, u32 dwInputs, u32 dwSamples, s64* pllAcc, s32* pOut) {
  std::memset(pllAcc, 0, sizeof(s64) * dwSamples);
  for (u32 i = 0; i < dwInputs; ++i) {
    const s32* in = ppIn[i];
    for (u32 k = 0; k < dwSamples; ++k) pllAcc[k] += in[k];
  }
  for (u32 k = 0; k < dwSamples; ++k) pOut[k] = Clamp32(pllAcc[k]);
}

void MixMinusOne32(const s64* pllAcc, const s32* pIn, u32 dwSamples, s32* pOut) {
  // With two inputs of 2e9, the sum clamps to 2147483647, yet each minus-one output is the other
  // input's exact 2e9.
  for (u32 k = 0; k < dwSamples; ++k) pOut[k] = Clamp32(pllAcc[k] - pIn[k]);
}
