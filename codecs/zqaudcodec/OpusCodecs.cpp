// Opus (modes 21 and 24) through libopus, configured by the mode's extension record.
#include <opus/opus.h>

#include "AudCodecImpl.h"

namespace zqaud {
namespace {

// Longest Opus packet duration: 120 ms at 48 kHz.
constexpr int kMaxOpusFrame = 5760;

// Lets unique_ptr release the libopus encoder when the object is destroyed or when Open replaces
// it.
struct OpusEncDeleter {
  void operator()(OpusEncoder* p) const { opus_encoder_destroy(p); }
};
struct OpusDecDeleter {
  void operator()(OpusDecoder* p) const { opus_decoder_destroy(p); }
};

// These are the sample rates that opus_encoder_create and opus_decoder_create accept.
bool ValidOpusRate(uint32_t dwRate) {
  return dwRate == 8000 || dwRate == 12000 || dwRate == 16000 || dwRate == 24000 || dwRate == 48000;
}

// Encodes one fixed-size frame of 16-bit interleaved PCM per call. The frame length and channel
// count are fixed by Open.
class COpusEncoder : public CAudEncImpl {
 public:
  int32_t Open(const TAudEncParam& t) {
    if (!ValidOpusRate(t.dwSampleRate) || t.dwChannels == 0 || t.dwChannels > 2 || t.dwBitsPerSample != 16) {
      return ZQAUD_ERR_FORMAT;
    }
    m_nChannels = static_cast<int>(t.dwChannels);
    // dwSamplesPerFrame counts samples over all channels, so m_nFrame is the per-channel frame
    // length that opus_encode expects.
    m_nFrame = static_cast<int>(t.dwSamplesPerFrame / t.dwChannels);
    // Opus frames are 2.5, 5, 10, 20, 40 or 60 ms.
    const int n400 = m_nFrame * 400 / static_cast<int>(t.dwSampleRate);
    // n400 is the frame duration in 2.5 ms steps. For example, 960 samples at 48000 Hz give 960 *
    // 400 / 48000 = 8, which is 20 ms. A nonzero remainder means the frame is not a whole number
    // of steps.
    if (m_nFrame * 400 % static_cast<int>(t.dwSampleRate) != 0 ||
        !(n400 == 1 || n400 == 2 || n400 == 4 || n400 == 8 || n400 == 16 || n400 == 24)) {
      return ZQAUD_ERR_FORMAT;
    }
    const TAudOpusEncExt* e = static_cast<const TAudOpusEncExt*>(t.pvExtParam);
    // Without the extension record, the application is VOIP and the bitrate comes from
    // t.dwBitrate, or OPUS_AUTO when that is 0.
    const int nApp = e != nullptr ? static_cast<int>(e->dwApplication) : OPUS_APPLICATION_VOIP;
    int nErr = OPUS_OK;
    m_pEnc.reset(opus_encoder_create(static_cast<opus_int32>(t.dwSampleRate), m_nChannels, nApp, &nErr));
    if (!m_pEnc || nErr != OPUS_OK) return ZQAUD_ERR_CODEC;
    OpusEncoder* p = m_pEnc.get();
    // When the extension record is present, its bitrate is used even if t.dwBitrate is set.
    const opus_int32 nBitrate = e != nullptr ? static_cast<opus_int32>(e->dwBitrate)
                                             : (t.dwBitrate != 0 ? static_cast<opus_int32>(t.dwBitrate) : OPUS_AUTO);
    if (opus_encoder_ctl(p, OPUS_SET_BITRATE(nBitrate)) != OPUS_OK) return ZQAUD_ERR_FORMAT;
    // Each extension field is passed to libopus unchanged. The || chain stops at the first setting
    // libopus rejects, and Open then fails with ZQAUD_ERR_FORMAT.
    if (e != nullptr) {
      if (opus_encoder_ctl(p, OPUS_SET_BANDWIDTH(static_cast<opus_int32>(e->dwBandwidth))) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_SIGNAL(e->nSignal)) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_VBR(static_cast<opus_int32>(e->dwVbr))) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_VBR_CONSTRAINT(static_cast<opus_int32>(e->dwVbrConstraint))) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_DTX(static_cast<opus_int32>(e->dwDtx))) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_COMPLEXITY(static_cast<opus_int32>(e->dwComplexity))) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_INBAND_FEC(static_cast<opus_int32>(e->dwInbandFec))) != OPUS_OK ||
          opus_encoder_ctl(p, OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(e->dwPacketLossPerc))) != OPUS_OK) {
        return ZQAUD_ERR_FORMAT;
      }
    }
    return ZQAUD_OK;
  }

  int32_t Encode(const int16_t* psPcm, uint32_t dwSamples, uint8_t* pbyDst, uint32_t dwCapacity,
                 uint32_t* pdwOutLen) override {
    *pdwOutLen = 0;
    // Only exactly one frame is accepted. dwSamples counts interleaved samples over all channels,
    // for example 1920 for a 20 ms stereo frame at 48 kHz.
    if (dwSamples != static_cast<uint32_t>(m_nFrame * m_nChannels)) return ZQAUD_ERR_INPUT_SIZE;
    // opus_encode returns the packet length in bytes or a negative libopus error.
    const opus_int32 nRet = opus_encode(m_pEnc.get(), psPcm, m_nFrame, pbyDst, static_cast<opus_int32>(dwCapacity));
    if (nRet == OPUS_BUFFER_TOO_SMALL) return ZQAUD_ERR_OUTPUT_SMALL;
    if (nRet < 0) return ZQAUD_ERR_CODEC;
    *pdwOutLen = static_cast<uint32_t>(nRet);
    return ZQAUD_OK;
  }

 private:
  std::unique_ptr<OpusEncoder, OpusEncDeleter> m_pEnc;
  int m_nChannels = 1;
  // Per-channel samples per frame, set by Open.
  int m_nFrame = 0;
};

// Decodes one Opus packet per call into 16-bit interleaved PCM at the rate and channel count
// chosen at Open.
class COpusDecoder : public CAudDecImpl {
 public:
  int32_t Open(const TAudDecParam& t) {
    const TAudOpusDecExt* e = static_cast<const TAudOpusDecExt*>(t.pvExtParam);
    const uint32_t dwRate = e != nullptr ? e->dwSampleRate : 48000;
    // Without the extension record, the decoder runs mono at 48000 Hz.
    m_nChannels = e != nullptr ? static_cast<int>(e->dwChannels) : 1;
    m_nRate = static_cast<int>(dwRate);
    if (!ValidOpusRate(dwRate) || m_nChannels < 1 || m_nChannels > 2) return ZQAUD_ERR_FORMAT;
    int nErr = OPUS_OK;
    m_pDec.reset(opus_decoder_create(static_cast<opus_int32>(dwRate), m_nChannels, &nErr));
    if (!m_pDec || nErr != OPUS_OK) return ZQAUD_ERR_CODEC;
    return ZQAUD_OK;
  }

  // The dwChannels argument is ignored, because the channel count is fixed at Open.
  int32_t Decode(const uint8_t* pbySrc, uint32_t dwLen, uint32_t /*dwChannels*/, int16_t* psDst,
                 uint32_t dwCapacitySamples, uint32_t* pdwSamples) override {
    *pdwSamples = 0;
    // The capacity counts samples over all channels, so it is divided into a per-channel frame
    // limit and capped at 120 ms. For example, 4000 samples in stereo allow 2000 per channel.
    int nMaxFrame = static_cast<int>(dwCapacitySamples) / m_nChannels;
    if (nMaxFrame > kMaxOpusFrame) nMaxFrame = kMaxOpusFrame;
    if (dwLen == 0) {
      // An empty packet is a lost one: libopus conceals as much as the last packet held.
      opus_int32 nLast = 0;
      if (opus_decoder_ctl(m_pDec.get(), OPUS_GET_LAST_PACKET_DURATION(&nLast)) != OPUS_OK || nLast <= 0) {
        // When libopus reports no earlier packet, concealment covers 20 ms, which is 960 samples
        // at 48000 Hz.
        nLast = m_nRate / 50;
      }
      if (nLast < nMaxFrame) nMaxFrame = nLast;
    }
    // A null data pointer asks libopus for loss concealment, and nMaxFrame bounds the samples it
    // may write per channel.
    const int nRet = opus_decode(m_pDec.get(), dwLen != 0 ? pbySrc : nullptr, static_cast<opus_int32>(dwLen), psDst,
                                 nMaxFrame, 0);
    if (nRet == OPUS_BUFFER_TOO_SMALL) return ZQAUD_ERR_OUTPUT_SMALL;
    if (nRet < 0) return ZQAUD_ERR_CODEC;
    *pdwSamples = static_cast<uint32_t>(nRet * m_nChannels);
    return ZQAUD_OK;
  }

 private:
  std::unique_ptr<OpusDecoder, OpusDecDeleter> m_pDec;
  int m_nChannels = 1;
  int m_nRate = 48000;
};

}  // namespace

// Builds and opens a COpusEncoder from tParam through MakeOpened, which receives pnErr for the
// result code.
std::unique_ptr<CAudEncImpl> CreateOpusEncoder(const TAudEncParam& tParam, int32_t* pnErr) {
  return MakeOpened<CAudEncImpl, COpusEncoder>(pnErr, tParam);
}

std::unique_ptr<CAudDecImpl> CreateOpusDecoder(const TAudDecParam& tParam, int32_t* pnErr) {
  return MakeOpened<CAudDecImpl, COpusDecoder>(pnErr, tParam);
}

}  // namespace zqaud
