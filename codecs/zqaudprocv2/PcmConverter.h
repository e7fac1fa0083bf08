// CPcmConverter: converts PCM frames between rates, channel counts and
// sample widths (16/32-bit integer) through libswresample, keeping the
// filter state from frame to frame, and applies a volume index.
#ifndef ZQAUDPROCV2_PCMCONVERTER_H
#define ZQAUDPROCV2_PCMCONVERTER_H

#include <cstdint>
#include <memory>

#include "zq_audio_api.h"

struct SwrContext;

namespace zqaudproc {

class CPcmConverter {
 public:
  ~CPcmConverter();

  // 0 or ZQAUDPROC_ERR_BASE + n.
  uint32_t Open(const TAudProcOpenParam& tParam);
  // Converts dwInLen bytes (0: one open-time frame); writes at most
  // dwOutCapacity bytes (0: unbounded, the caller sized it for one frame).
  uint32_t Process(const uint8_t* pbyIn, uint32_t dwInLen, uint8_t* pbyOut, uint32_t dwOutCapacity,
                   uint32_t dwVolumeIndex, uint32_t dwVolumeScale, uint32_t* pdwOutLen);
  const TAudProcOpenParam& Param() const { return m_tParam; }

 private:
  struct SwrDeleter {
    void operator()(SwrContext* p) const;
  };
  TAudProcOpenParam m_tParam{};
  std::unique_ptr<SwrContext, SwrDeleter> m_pSwr;
  uint32_t m_dwInSampleBytes = 0;   // one sample frame over all input channels
  uint32_t m_dwOutSampleBytes = 0;
};

// Multiplies 16- or 32-bit samples by nIndex / nScale with saturation.
void ApplyVolume(uint8_t* pbyPcm, uint32_t dwBytes, uint32_t dwBits, uint32_t dwIndex, uint32_t dwScale);

}  // namespace zqaudproc

#endif  // ZQAUDPROCV2_PCMCONVERTER_H
