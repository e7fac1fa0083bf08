// IMA ADPCM as RTP payload type 5 carries it (DVI4: a 4-byte state header,
// then two 4-bit codes per byte, first sample in the high nibble), through
// spandsp. Mode 13: 256 samples at 8 kHz per packet.
extern "C" {
#include <spandsp.h>
}

#include "AudCodecImpl.h"

namespace zqaud {
namespace {

constexpr uint32_t kDvi4HeaderBytes = 4;

struct ImaDeleter {
  void operator()(ima_adpcm_state_t* p) const { ima_adpcm_free(p); }
};
using ImaPtr = std::unique_ptr<ima_adpcm_state_t, ImaDeleter>;

class CDvi4Encoder : public CAudEncImpl {
 public:
  int32_t Open(const TAudEncParam& t) {
    if (t.dwSampleRate != 8000 || t.dwChannels != 1 || t.dwBitsPerSample != 16 || t.dwSamplesPerFrame == 0 ||
        t.dwSamplesPerFrame % 2 != 0) {
      return ZQAUD_ERR_FORMAT;
    }
    m_dwFrameSamples = t.dwSamplesPerFrame;
    // Chunk size 0: every call is one packet with its own header.
    m_pIma.reset(ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0));
    return m_pIma ? ZQAUD_OK : ZQAUD_ERR_MEMORY;
  }

  int32_t Encode(const int16_t* psPcm, uint32_t dwSamples, uint8_t* pbyDst, uint32_t dwCapacity,
                 uint32_t* pdwOutLen) override {
    *pdwOutLen = 0;
    if (dwSamples != m_dwFrameSamples) return ZQAUD_ERR_INPUT_SIZE;
    if (dwCapacity < kDvi4HeaderBytes + dwSamples / 2) return ZQAUD_ERR_OUTPUT_SMALL;
    const int nRet = ima_adpcm_encode(m_pIma.get(), pbyDst, psPcm, static_cast<int>(dwSamples));
    if (nRet < 0) return ZQAUD_ERR_CODEC;
    *pdwOutLen = static_cast<uint32_t>(nRet);
    return ZQAUD_OK;
  }

 private:
  ImaPtr m_pIma;
  uint32_t m_dwFrameSamples = 0;
};

class CDvi4Decoder : public CAudDecImpl {
 public:
  int32_t Open() {
    m_pIma.reset(ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0));
    return m_pIma ? ZQAUD_OK : ZQAUD_ERR_MEMORY;
  }

  int32_t Decode(const uint8_t* pbySrc, uint32_t dwLen, uint32_t /*dwChannels*/, int16_t* psDst,
                 uint32_t dwCapacitySamples, uint32_t* pdwSamples) override {
    *pdwSamples = 0;
    if (dwLen < kDvi4HeaderBytes) return ZQAUD_ERR_FORMAT;
    // The header carries the step index; a value past the table would be read out of bounds.
    if (pbySrc[2] > 88) return ZQAUD_ERR_FORMAT;
    if ((dwLen - kDvi4HeaderBytes) * 2 > dwCapacitySamples) return ZQAUD_ERR_OUTPUT_SMALL;
    const int nRet = ima_adpcm_decode(m_pIma.get(), psDst, pbySrc, static_cast<int>(dwLen));
    if (nRet < 0) return ZQAUD_ERR_CODEC;
    *pdwSamples = static_cast<uint32_t>(nRet);
    return ZQAUD_OK;
  }

 private:
  ImaPtr m_pIma;
};

}  // namespace

std::unique_ptr<CAudEncImpl> CreateDvi4Encoder(const TAudEncParam& tParam, int32_t* pnErr) {
  return MakeOpened<CAudEncImpl, CDvi4Encoder>(pnErr, tParam);
}

std::unique_ptr<CAudDecImpl> CreateDvi4Decoder(int32_t* pnErr) {
  return MakeOpened<CAudDecImpl, CDvi4Decoder>(pnErr);
}

}  // namespace zqaud
