// G.729 (mode 11) through bcg729: 10-byte frames of 80 samples at 8 kHz.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "AudCodecImpl.h"

namespace zqaud {
namespace {

// One frame is 10 ms at 8 kHz, coded into 10 bytes; a comfort-noise (SID) frame takes 2 bytes.
constexpr uint32_t kG729FrameSamples = 80;
constexpr uint32_t kG729FrameBytes = 10;
constexpr uint32_t kG729SidBytes = 2;

struct G729EncDeleter {
  void operator()(bcg729EncoderChannelContextStruct* p) const { closeBcg729EncoderChannel(p); }
};
struct G729DecDeleter {
  void operator()(bcg729DecoderChannelContextStruct* p) const { closeBcg729DecoderChannel(p); }
};

class CG729Encoder : public CAudEncImpl {
 public:
  // Any whole number of 80-sample frames per call is accepted; for example, 160 samples is two
  // frames.
  int32_t Open(const TAudEncParam& t) {
    if (t.dwSampleRate != 8000 || t.dwChannels != 1 || t.dwBitsPerSample != 16 || t.dwSamplesPerFrame == 0 ||
        t.dwSamplesPerFrame % kG729FrameSamples != 0) {
      return ZQAUD_ERR_FORMAT;
    }
    m_dwFrameSamples = t.dwSamplesPerFrame;
    m_pEnc.reset(initBcg729EncoderChannel(0));  // no VAD: every frame is coded
    return m_pEnc ? ZQAUD_OK : ZQAUD_ERR_MEMORY;
  }

  int32_t Encode(const int16_t* psPcm, uint32_t dwSamples, uint8_t* pbyDst, uint32_t dwCapacity,
                 uint32_t* pdwOutLen) override {
    *pdwOutLen = 0;
    if (dwSamples != m_dwFrameSamples) return ZQAUD_ERR_INPUT_SIZE;
    const uint32_t dwFrames = dwSamples / kG729FrameSamples;
    // Room is needed for full-size frames; for example, 160 samples need 20 bytes.
    if (dwCapacity < dwFrames * kG729FrameBytes) return ZQAUD_ERR_OUTPUT_SMALL;
    uint32_t dwWritten = 0;
    for (uint32_t i = 0; i < dwFrames; ++i) {
      uint8_t byLen = 0;
      // The encoder reports each frame's coded length in byLen, which moves the output position
      // on.
      bcg729Encoder(m_pEnc.get(), psPcm + i * kG729FrameSamples, pbyDst + dwWritten, &byLen);
      dwWritten += byLen;
    }
    *pdwOutLen = dwWritten;
    return ZQAUD_OK;
  }

 private:
  std::unique_ptr<bcg729EncoderChannelContextStruct, G729EncDeleter> m_pEnc;
  uint32_t m_dwFrameSamples = 0;
};

class CG729Decoder : public CAudDecImpl {
 public:
  int32_t Open() {
    m_pDec.reset(initBcg729DecoderChannel());
    return m_pDec ? ZQAUD_OK : ZQAUD_ERR_MEMORY;
  }

  // A packet is any run of 10-byte speech frames, optionally ended by one
  // 2-byte comfort-noise frame (RFC 3551); an empty packet is a lost frame.
  int32_t Decode(const uint8_t* pbySrc, uint32_t dwLen, uint32_t /*dwChannels*/, int16_t* psDst,
                 uint32_t dwCapacitySamples, uint32_t* pdwSamples) override {
    *pdwSamples = 0;
    // For example, 22 bytes are 2 speech frames plus one SID frame, 3 frames or 240 samples; 15
    // bytes leave a remainder of 5 and are rejected.
    const uint32_t dwSpeech = dwLen / kG729FrameBytes;
    const uint32_t dwRest = dwLen % kG729FrameBytes;
    if (dwRest != 0 && dwRest != kG729SidBytes) return ZQAUD_ERR_FORMAT;
    const uint32_t dwFrames = dwLen == 0 ? 1 : dwSpeech + (dwRest != 0 ? 1 : 0);
    if (dwFrames * kG729FrameSamples > dwCapacitySamples) return ZQAUD_ERR_OUTPUT_SMALL;
    if (dwLen == 0) {
      // The erasure flag with no input makes the decoder conceal one lost frame from its running
      // state.
      bcg729Decoder(m_pDec.get(), nullptr, 0, 1, 0, 0, psDst);
      *pdwSamples = kG729FrameSamples;
      return ZQAUD_OK;
    }
    for (uint32_t i = 0; i < dwSpeech; ++i) {
      bcg729Decoder(m_pDec.get(), pbySrc + i * kG729FrameBytes, kG729FrameBytes, 0, 0, 0,
                    psDst + i * kG729FrameSamples);
    }
    if (dwRest != 0) {
      // The two flags after the erasure flag mark this as a SID frame and give its payload form;
      // the decoder turns it into 80 samples of comfort noise.
      bcg729Decoder(m_pDec.get(), pbySrc + dwSpeech * kG729FrameBytes, kG729SidBytes, 0, 1, 1,
                    psDst + dwSpeech * kG729FrameSamples);
    }
    *pdwSamples = dwFrames * kG729FrameSamples;
    return ZQAUD_OK;
  }

 private:
  std::unique_ptr<bcg729DecoderChannelContextStruct, G729DecDeleter> m_pDec;
};

}  // namespace

std::unique_ptr<CAudEncImpl> CreateG729Encoder(const TAudEncParam& tParam, int32_t* pnErr) {
  return MakeOpened<CAudEncImpl, CG729Encoder>(pnErr, tParam);
}

std::unique_ptr<CAudDecImpl> CreateG729Decoder(int32_t* pnErr) {
  return MakeOpened<CAudDecImpl, CG729Decoder>(pnErr);
}

}  // namespace zqaud
