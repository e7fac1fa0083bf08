// Sample-format kernels of the codec plug-in: pure functions over buffers.
#ifndef ZQAUDCODEC_PCMKERNELS_H
#define ZQAUDCODEC_PCMKERNELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqaud {

// Clamped conversion of a float sample (full scale +-1.0) to 16 bits.
int16_t FloatToS16(float f);

// Writes nSamples sample frames of nInCh channels (planar: apvIn[c] per
// channel; interleaved: apvIn[0]) as 16-bit interleaved nOutCh channels.
// Mono is duplicated into every output channel; more input than output
// channels: one output channel gets their average, otherwise the first
// nOutCh are kept. eFmt is one of the AVSampleFormat values S16, S16P,
// FLT, FLTP, S32, S32P (as int, to keep FFmpeg out of this header).
// Returns false for another format.
bool ToS16Interleaved(int eFmt, const uint8_t* const* apvIn, int nInCh, int nSamples, int nOutCh,
                      int16_t* psOut);

// 16-bit interleaved -> float planar (per channel vectors' data).
void S16ToFloatPlanar(const int16_t* psIn, int nCh, int nSamples, float* const* apfOut);

// AudioSpecificConfig of an AAC stream: AAC-LC (object type 2) or ER AAC-LD
// (23, frame length 480 when bShortFrame, else 512). Empty when the sample
// rate has no index or the channel count is not 1..7.
std::vector<uint8_t> MakeAacAudioSpecificConfig(int nObjectType, int nSampleRate, int nChannels,
                                                bool bShortFrame);

}  // namespace zqaud

#endif  // ZQAUDCODEC_PCMKERNELS_H
