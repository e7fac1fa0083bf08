/*
 * Converts between PCM byte counts, sample frames and milliseconds for one TPcmHead, and owns the
 * zero block that silence is copied from.
 */
#include "audio/AudPcmUnits.h"

namespace {
const u8 kSilence[AUD_PCM_BUF_LEN] = {};
}  // namespace

u32 AudSampleFrameBytes(const TPcmHead& tFmt) { return tFmt.dwChannels * (tFmt.dwBitsPerSample / 8); }

u32 AudSilenceChunkBytes(const TPcmHead& tFmt) {
  const u32 unit = AudSampleFrameBytes(tFmt);
  // Example: 4-byte sample frames give (36865 / 4) * 4 = 36864 bytes; a zero-size unit gives the
  // whole block.
  return unit ? (AUD_PCM_BUF_LEN / unit) * unit : AUD_PCM_BUF_LEN;
}

u32 AudBytesToMs(const TPcmHead& tFmt, u32 dwBytes) {
  const u64 frameBytes = static_cast<u64>(tFmt.dwSamplesPerFrame) * tFmt.dwChannels * 2;
  return frameBytes ? static_cast<u32>(static_cast<u64>(dwBytes) * tFmt.nTimeLen / frameBytes) : 0;
}

u32 AudMsToBytes(const TPcmHead& tFmt, u32 dwMs) {
  // Example: 32 ms at 48000 Hz, 2 channels, 16 bits is 6144 bytes; the u64 product keeps large
  // values from overflowing.
  return static_cast<u32>(static_cast<u64>(dwMs) * tFmt.dwSampleRate * tFmt.dwChannels * tFmt.dwBitsPerSample / 8000);
}

const u8* AudSilence() { return kSilence; }
