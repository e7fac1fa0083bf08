/*
 * Converts audio samples from six FFmpeg sample formats into 16-bit interleaved PCM with a simple
 * channel remap, turns 16-bit interleaved PCM into float planes, and builds an AAC
 * AudioSpecificConfig. ToS16Interleaved reads each sample as a float through SampleAt and rounds
 * it back with FloatToS16. The one exception is S16 input with an unchanged channel count, which
 * is copied as is. The functions keep no state, and callers size every output buffer.
 */
#include "PcmKernels.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace zqaud {

// Full scale 1.0 gives 32768, which does not fit and saturates to 32767, while -1.0 gives -32768
// exactly. The clamp runs on the rounded float, so out-of-range input such as 1.5 also ends at
// 32767.
int16_t FloatToS16(float f) {
  const float v = std::lrintf(f * 32768.0f);
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

namespace {

// One input sample as a float in +-1.0.
inline float SampleAt(int eFmt, const uint8_t* const* apvIn, int nInCh, int ch, int i) {
  // Interleaved formats read apvIn[0] at i * nInCh + ch, and planar ones read apvIn[ch] at i.
  // 32-bit values are divided by 2^31 in double before narrowing, and an unknown format reads as
  // silence.
  switch (eFmt) {
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(apvIn[0])[i * nInCh + ch] / 32768.0f;
    case AV_SAMPLE_FMT_S16P:
      return reinterpret_cast<const int16_t*>(apvIn[ch])[i] / 32768.0f;
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(apvIn[0])[i * nInCh + ch];
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(apvIn[ch])[i];
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const int32_t*>(apvIn[0])[i * nInCh + ch] / 2147483648.0);
    case AV_SAMPLE_FMT_S32P:
      return static_cast<float>(reinterpret_cast<const int32_t*>(apvIn[ch])[i] / 2147483648.0);
    default:
      return 0.0f;
  }
}

}  // namespace

bool ToS16Interleaved(int eFmt, const uint8_t* const* apvIn, int nInCh, int nSamples, int nOutCh,
                      int16_t* psOut) {
  // Rejecting other formats here means SampleAt's silent default is never reached from this
  // function.
  switch (eFmt) {
    case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P:
      break;
    default:
      return false;
  }
  if (nInCh <= 0 || nOutCh <= 0) {
    return false;
  }
  // The common cases straight, without the float round trip.
  if (eFmt == AV_SAMPLE_FMT_S16 && nInCh == nOutCh) {
    const int16_t* ps = reinterpret_cast<const int16_t*>(apvIn[0]);
    std::copy(ps, ps + static_cast<size_t>(nSamples) * nInCh, psOut);
    return true;
  }
  for (int i = 0; i < nSamples; ++i) {
    int16_t* psFrame = psOut + static_cast<size_t>(i) * nOutCh;
    // With several input channels and one output channel, the output is their average. For
    // example, stereo samples 0.5 and -0.5 give 0.
    if (nInCh > nOutCh && nOutCh == 1) {
      float fSum = 0.0f;
      for (int c = 0; c < nInCh; ++c) fSum += SampleAt(eFmt, apvIn, nInCh, c, i);
      psFrame[0] = FloatToS16(fSum / nInCh);
      continue;
    }
    for (int c = 0; c < nOutCh; ++c) {
      // A mono input feeds every output channel, and extra outputs repeat the last input. For
      // example, 2 inputs and 4 outputs take channels 0, 1, 1, 1.
      const int nSrcCh = nInCh == 1 ? 0 : (c < nInCh ? c : nInCh - 1);
      psFrame[c] = FloatToS16(SampleAt(eFmt, apvIn, nInCh, nSrcCh, i));
    }
  }
  return true;
}

// Each apfOut[c] must hold nSamples floats, and psIn holds nSamples * nCh values.
void S16ToFloatPlanar(const int16_t* psIn, int nCh, int nSamples, float* const* apfOut) {
  for (int i = 0; i < nSamples; ++i) {
    for (int c = 0; c < nCh; ++c) {
      apfOut[c][i] = psIn[static_cast<size_t>(i) * nCh + c] / 32768.0f;
    }
  }
}

// Example: object type 2 at 48000 Hz in stereo writes 00010, 0011 and 0010, then three zero flag
// bits, which gives the two bytes 0x11 0x90.
std::vector<uint8_t> MakeAacAudioSpecificConfig(int nObjectType, int nSampleRate, int nChannels,
                                                bool bShortFrame) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000, 7350};
  int nIndex = -1;
  // The sample rate's position in kRates is the 4-bit sampling frequency index. A rate not in the
  // table leaves nIndex at -1.
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == nSampleRate) nIndex = i;
  }
  if (nIndex < 0 || nChannels < 1 || nChannels > 7) {
    return {};
  }
  // Bit writer, most significant bit first.
  std::vector<uint8_t> vecOut;
  uint32_t dwAcc = 0;
  int nBits = 0;
  // Appends the low n bits of v, highest first, and emits a byte each time eight bits have
  // gathered.
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      dwAcc = (dwAcc << 1) | ((v >> i) & 1u);
      if (++nBits == 8) {
        vecOut.push_back(static_cast<uint8_t>(dwAcc));
        dwAcc = 0;
        nBits = 0;
      }
    }
  };
  put(static_cast<uint32_t>(nObjectType), 5);
  put(static_cast<uint32_t>(nIndex), 4);
  put(static_cast<uint32_t>(nChannels), 4);
  // GASpecificConfig
  put(bShortFrame ? 1 : 0, 1);  // frameLengthFlag
  put(0, 1);                    // dependsOnCoreCoder
  // Object types from 17 up carry the error-resilience fields and set extensionFlag.
  const bool bEr = nObjectType >= 17;
  put(bEr ? 1 : 0, 1);          // extensionFlag
  if (bEr) {
    put(0, 3);  // no section/scale factor/spectral data resilience
    put(0, 1);  // extensionFlag3
    put(0, 2);  // epConfig
  }
  // Pads the last partial byte with zero bits so that no written bits stay in dwAcc.
  if (nBits > 0) {
    put(0, 8 - nBits);
  }
  return vecOut;
}

}  // namespace zqaud
