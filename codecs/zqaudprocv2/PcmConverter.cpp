/*
 * Implements CPcmConverter on libswresample. Open checks the parameters and builds a resampling
 * context with default channel layouts, adding its own mix matrix when the channel counts differ.
 * Process then feeds one frame at a time through the context and scales the result with
 * ApplyVolume. The context keeps filter history and any output held back between calls, so frames
 * must come in stream order. Samples are interleaved signed integers of 16 or 32 bits on both
 * sides.
 */
#include "PcmConverter.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zqaudproc {
namespace {

constexpr uint32_t kMaxChannels = 8;

uint32_t Err(uint32_t n) { return ZQAUDPROC_ERR_BASE + n; }

bool ValidRate(uint32_t dwRate) { return dwRate >= 8000 && dwRate <= 192000; }

// Any width other than 32 maps to S16, which relies on Open having already allowed only 16 and 32.
// Both formats are interleaved, so Process passes a single buffer pointer.
AVSampleFormat FormatOf(uint32_t dwBits) { return dwBits == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16; }

// Mix matrix: mono is copied to every output channel, several channels to
// one are averaged, otherwise channel c goes to channel c (extra outputs
// repeat the last input). Keeps the level of a tone that every input
// channel carries alike.
std::vector<double> MixMatrix(uint32_t dwIn, uint32_t dwOut) {
  // Entry [o * dwIn + i] is the gain from input i to output o, the row stride swr_set_matrix is
  // given. For example, 2 to 1 gives 0.5, 0.5, and 2 to 3 gives rows 1 0, 0 1 and 0 1.
  std::vector<double> m(static_cast<size_t>(dwIn) * dwOut, 0.0);
  for (uint32_t o = 0; o < dwOut; ++o) {
    if (dwOut == 1) {
      for (uint32_t i = 0; i < dwIn; ++i) m[o * dwIn + i] = 1.0 / dwIn;
    } else {
      m[o * dwIn + (o < dwIn ? o : dwIn - 1)] = 1.0;
    }
  }
  return m;
}

}  // namespace

void CPcmConverter::SwrDeleter::operator()(SwrContext* p) const { swr_free(&p); }

CPcmConverter::~CPcmConverter() = default;

// Parameters are checked in order, and the first bad one decides the returned error.
uint32_t CPcmConverter::Open(const TAudProcOpenParam& t) {
  if (t.dwInBits != 16 && t.dwInBits != 32) return Err(ZQAUDPROC_ERR_IN_BIT_WIDTH);
  if (t.dwInChannels == 0 || t.dwInChannels > kMaxChannels) return Err(ZQAUDPROC_ERR_IN_CHANNEL);
  if (!ValidRate(t.dwInSampleRate)) return Err(ZQAUDPROC_ERR_IN_SAMPLE_RATE);
  if (t.dwOutBits != 16 && t.dwOutBits != 32) return Err(ZQAUDPROC_ERR_OUT_BIT_WIDTH);
  if (t.dwOutChannels == 0 || t.dwOutChannels > kMaxChannels) return Err(ZQAUDPROC_ERR_OUT_CHANNEL);
  if (!ValidRate(t.dwOutSampleRate)) return Err(ZQAUDPROC_ERR_OUT_SAMPLE_RATE);
  // Bytes of one sample over all input channels, for example 4 for 16-bit stereo. The frame size
  // must be a whole number of these and at most 16 MiB.
  const uint32_t dwInSampleBytes = t.dwInBits / 8 * t.dwInChannels;
  if (t.dwInFrameBytes == 0 || t.dwInFrameBytes % dwInSampleBytes != 0 || t.dwInFrameBytes > (1u << 24)) {
    return Err(ZQAUDPROC_ERR_INFRAMESIZE);
  }

  AVChannelLayout tInLayout, tOutLayout;
  av_channel_layout_default(&tInLayout, static_cast<int>(t.dwInChannels));
  av_channel_layout_default(&tOutLayout, static_cast<int>(t.dwOutChannels));
  SwrContext* pRaw = nullptr;
  const int nRet = swr_alloc_set_opts2(&pRaw, &tOutLayout, FormatOf(t.dwOutBits), static_cast<int>(t.dwOutSampleRate),
                                       &tInLayout, FormatOf(t.dwInBits), static_cast<int>(t.dwInSampleRate), 0, nullptr);
  // Owning the context from here on frees it on every early return below.
  std::unique_ptr<SwrContext, SwrDeleter> pSwr(pRaw);
  av_channel_layout_uninit(&tInLayout);
  av_channel_layout_uninit(&tOutLayout);
  if (nRet < 0 || !pSwr) return Err(ZQAUDPROC_ERR_MEM_INIT);
  // Equal channel counts keep libswresample's own channel mapping.
  if (t.dwInChannels != t.dwOutChannels) {
    const std::vector<double> m = MixMatrix(t.dwInChannels, t.dwOutChannels);
    if (swr_set_matrix(pSwr.get(), m.data(), static_cast<int>(t.dwInChannels)) < 0) {
      return Err(ZQAUDPROC_ERR_NO_SURPORT_INIT);
    }
  }
  if (swr_init(pSwr.get()) < 0) return Err(ZQAUDPROC_ERR_NO_SURPORT_INIT);

  // Members change only after everything succeeded, so a failed Open, including one through
  // AudProcSetParams, leaves the previous context and parameters working.
  m_pSwr = std::move(pSwr);
  m_tParam = t;
  m_dwInSampleBytes = dwInSampleBytes;
  m_dwOutSampleBytes = t.dwOutBits / 8 * t.dwOutChannels;
  return 0;
}

uint32_t CPcmConverter::Process(const uint8_t* pbyIn, uint32_t dwInLen, uint8_t* pbyOut, uint32_t dwOutCapacity,
                                uint32_t dwVolumeIndex, uint32_t dwVolumeScale, uint32_t* pdwOutLen) {
  *pdwOutLen = 0;
  if (!m_pSwr) return Err(ZQAUDPROC_ERR_NO_PROCESS);
  if (pbyIn == nullptr || pbyOut == nullptr) return Err(ZQAUDPROC_ERR_PROC_INOUT_BUF_NULL);
  if (dwVolumeIndex > 31) return Err(ZQAUDPROC_ERR_INVALID_VOLUME_INDEX);
  // A length of 0 means one whole frame as set at Open. Shorter inputs are allowed if they hold
  // whole samples.
  const uint32_t dwBytes = dwInLen == 0 ? m_tParam.dwInFrameBytes : dwInLen;
  if (dwBytes > m_tParam.dwInFrameBytes || dwBytes % m_dwInSampleBytes != 0) {
    return Err(ZQAUDPROC_ERR_INFRAMESIZE);
  }
  const int nInSamples = static_cast<int>(dwBytes / m_dwInSampleBytes);
  // This is an upper bound for this call, including output still buffered from earlier frames.
  int nOutMax = swr_get_out_samples(m_pSwr.get(), nInSamples);
  if (nOutMax < 0) return Err(ZQAUDPROC_ERR_MOD);
  // Example: 960 output samples of 4 bytes need 3840 bytes, so a capacity of 2000 bytes allows 500
  // samples.
  if (dwOutCapacity != 0 && static_cast<uint32_t>(nOutMax) * m_dwOutSampleBytes > dwOutCapacity) {
    // What does not fit stays buffered in the resampler for the next frame.
    nOutMax = static_cast<int>(dwOutCapacity / m_dwOutSampleBytes);
  }
  uint8_t* apbyOut[1] = {pbyOut};
  const uint8_t* apbyIn[1] = {pbyIn};
  const int nOut = swr_convert(m_pSwr.get(), apbyOut, nOutMax, apbyIn, nInSamples);
  if (nOut < 0) return Err(ZQAUDPROC_ERR_MOD);
  const uint32_t dwOutBytes = static_cast<uint32_t>(nOut) * m_dwOutSampleBytes;
  // A scale of 0 becomes 16, so index 16 is unit gain and the allowed index range 0 to 31 spans
  // silence to 31/16.
  if (dwVolumeScale == 0) dwVolumeScale = 16;
  ApplyVolume(pbyOut, dwOutBytes, m_tParam.dwOutBits, dwVolumeIndex, dwVolumeScale);
  *pdwOutLen = dwOutBytes;
  return 0;
}

// Example, 16-bit: 20000 at index 24 with scale 16 gives 30000, while index 31 gives 38750, which
// saturates to 32767. Equal index and scale leave the samples untouched.
void ApplyVolume(uint8_t* pbyPcm, uint32_t dwBytes, uint32_t dwBits, uint32_t dwIndex, uint32_t dwScale) {
  if (dwIndex == dwScale || dwScale == 0) {
    return;
  }
  if (dwBits == 32) {
    int32_t* p = reinterpret_cast<int32_t*>(pbyPcm);
    for (uint32_t i = 0; i < dwBytes / 4; ++i) {
      // The product is formed in 64 bits, so even a full-scale sample times a large index cannot
      // overflow before clamping.
      int64_t v = static_cast<int64_t>(p[i]) * dwIndex / dwScale;
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      p[i] = static_cast<int32_t>(v);
    }
    return;
  }
  int16_t* p = reinterpret_cast<int16_t*>(pbyPcm);
  for (uint32_t i = 0; i < dwBytes / 2; ++i) {
    int32_t v = static_cast<int32_t>(p[i]) * static_cast<int32_t>(dwIndex) / static_cast<int32_t>(dwScale);
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    p[i] = static_cast<int16_t>(v);
  }
}

}  // namespace zqaudproc
