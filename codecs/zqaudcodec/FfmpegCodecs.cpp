// G.711, G.722, MP3 (decode) and AAC (LC both ways, LD decode) through libavcodec.
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "AudCodecImpl.h"
#include "LatmParser.h"
#include "Mp3Framer.h"
#include "PcmKernels.h"

namespace zqaud {
namespace {

// The libavutil free functions take the pointer's address, so each deleter passes its own copy;
// the object is freed and only that copy is cleared.
struct CtxDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CtxPtr = std::unique_ptr<AVCodecContext, CtxDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// These three modes share the AAC decoder, need an AudioSpecificConfig and are written out at a
// fixed channel count.
bool IsAacType(uint32_t dwType) {
  return dwType == ZQAUD_CODEC_AACLC || dwType == ZQAUD_CODEC_AACLD || dwType == ZQAUD_CODEC_STDAACLD;
}

// Decodes one mode through a libavcodec context. AAC and MP3 open on the first Decode call with
// that call's channel count; fixed-format modes are opened by CreateFfmpegDecoder. MP3 input
// passes through a framer and LATM input through a parser before each unit reaches DecodePacket.
class CFfmpegDecoder : public CAudDecImpl {
 public:
  CFfmpegDecoder(uint32_t dwType, uint32_t dwBitrate, bool bLatm)
      : m_dwType(dwType), m_dwBitrate(dwBitrate), m_bLatm(bLatm) {}

  int32_t Decode(const uint8_t* pbySrc, uint32_t dwLen, uint32_t dwChannels, int16_t* psDst,
                 uint32_t dwCapacitySamples, uint32_t* pdwSamples) override {
    *pdwSamples = 0;
    // Checked before Open, so the channel count used for the AAC config and for the STDAACLD rate
    // division is never 0.
    if (dwChannels == 0 || dwChannels > 8) {
      return ZQAUD_ERR_FORMAT;
    }
    if (!m_pCtx) {
      // AAC streams are configured from the channel count of the first call.
      const int32_t nErr = Open(dwChannels);
      if (nErr != ZQAUD_OK) return nErr;
    }
    // An empty call still opens the decoder, but it decodes nothing and returns no samples.
    if (dwLen == 0) {
      return ZQAUD_OK;
    }
    // AAC is written at ZQAUD_AAC_OUT_CHANNELS interleaved channels, whatever the stream carries;
    // other modes use the caller's count.
    const int nOutCh = IsAacType(m_dwType) ? ZQAUD_AAC_OUT_CHANNELS : static_cast<int>(dwChannels);
    std::vector<std::vector<uint8_t>> vecUnits;
    // A packet the parser rejects is not an error here: it falls through and is decoded as a raw
    // access unit.
    if (m_bLatm && m_cLatm.Parse(pbySrc, dwLen, &vecUnits)) {
      return DecodeLatmUnits(vecUnits, nOutCh, psDst, dwCapacitySamples, pdwSamples);
    }
    if (m_dwType != ZQAUD_CODEC_MP3) {
      return DecodePacket(pbySrc, dwLen, nOutCh, psDst, dwCapacitySamples, pdwSamples);
    }
    // MP3 packets need not hold whole frames: decode the whole ones, keep the rest.
    m_cFramer.Push(pbySrc, dwLen);
    uint32_t dwWritten = 0;
    int32_t nLastErr = ZQAUD_OK;
    // Each whole frame goes to the next free position of the output, and the capacity passed on
    // shrinks by what earlier frames wrote.
    for (std::vector<uint8_t> f = m_cFramer.TakeFrame(); !f.empty(); f = m_cFramer.TakeFrame()) {
      uint32_t dwSamples = 0;
      const int32_t nErr = DecodePacket(f.data(), static_cast<uint32_t>(f.size()), nOutCh, psDst + dwWritten,
                                        dwCapacitySamples - dwWritten, &dwSamples);
      // Running out of space ends the call at once; any other frame error is only remembered and
      // decoding goes on.
      if (nErr == ZQAUD_ERR_OUTPUT_SMALL) return nErr;
      if (nErr != ZQAUD_OK) nLastErr = nErr;  // a damaged frame is skipped
      dwWritten += dwSamples;
    }
    *pdwSamples = dwWritten;
    // With any output the call succeeds even if some frames were damaged; with none it returns the
    // last frame error, or OK when no whole frame has arrived yet.
    return dwWritten == 0 ? nLastErr : ZQAUD_OK;
  }

  // The access units of one LATM packet, with the configuration it carries.
  int32_t DecodeLatmUnits(const std::vector<std::vector<uint8_t>>& vecUnits, int nOutCh, int16_t* psDst,
                          uint32_t dwCapacitySamples, uint32_t* pdwSamples) {
    // The decoder is reopened only when the in-band config differs from the one it is running
    // with, for example on the first LATM packet when the stream's config is not the one built for
    // the mode.
    if (m_cLatm.Config() != m_vecConfig) {
      const int32_t nErr = Open(m_dwChannels, &m_cLatm.Config());
      if (nErr != ZQAUD_OK) return nErr;
    }
    uint32_t dwWritten = 0;
    for (const auto& unit : vecUnits) {
      uint32_t dwSamples = 0;
      const int32_t nErr = DecodePacket(unit.data(), static_cast<uint32_t>(unit.size()), nOutCh, psDst + dwWritten,
                                        dwCapacitySamples - dwWritten, &dwSamples);
      // Any failing unit ends the packet with that error, and no samples are reported for it.
      if (nErr != ZQAUD_OK) return nErr;
      dwWritten += dwSamples;
    }
    *pdwSamples = dwWritten;
    return ZQAUD_OK;
  }

  int32_t DecodePacket(const uint8_t* pbySrc, uint32_t dwLen, int nOutCh, int16_t* psDst, uint32_t dwCapacitySamples,
                       uint32_t* pdwSamples) {
    *pdwSamples = 0;
    // The copy plus zeroed padding lets the decoder read past the payload end without touching the
    // caller's buffer; the vector is reused across calls.
    m_vecPacket.assign(pbySrc, pbySrc + dwLen);
    m_vecPacket.resize(dwLen + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_pPacket->data = m_vecPacket.data();
    m_pPacket->size = static_cast<int>(dwLen);
    int nRet = avcodec_send_packet(m_pCtx.get(), m_pPacket.get());
    // EAGAIN from send means output must be read before the decoder accepts more input.
    if (nRet == AVERROR(EAGAIN)) {
      // A frame left from a failed call is still queued: drop it and retry.
      while (avcodec_receive_frame(m_pCtx.get(), m_pFrame.get()) == 0) {
      }
      nRet = avcodec_send_packet(m_pCtx.get(), m_pPacket.get());
    }
    if (nRet < 0) {
      return ZQAUD_ERR_CODEC;
    }
    uint32_t dwWritten = 0;
    int32_t nResult = ZQAUD_OK;
    // One packet can yield several frames or none; the loop runs until the decoder asks for more
    // input.
    while ((nRet = avcodec_receive_frame(m_pCtx.get(), m_pFrame.get())) == 0) {
      const AVFrame* f = m_pFrame.get();
      // Counted in interleaved int16 values: an AAC frame of 1024 samples at 2 output channels
      // needs 2048.
      const uint32_t dwNeed = static_cast<uint32_t>(f->nb_samples) * nOutCh;
      // Once any frame has failed, later frames are only pulled out and discarded.
      if (nResult != ZQAUD_OK || dwWritten + dwNeed > dwCapacitySamples) {
        nResult = ZQAUD_ERR_OUTPUT_SMALL;
        continue;  // drain the decoder so the next packet starts clean
      }
      if (!ToS16Interleaved(f->format, f->extended_data, f->ch_layout.nb_channels, f->nb_samples, nOutCh,
                            psDst + dwWritten)) {
        nResult = ZQAUD_ERR_CODEC;
        continue;
      }
      dwWritten += dwNeed;
    }
    // EAGAIN and EOF are the normal ends of draining; any other code counts as a decode error
    // unless an error is already recorded.
    if (nRet != AVERROR(EAGAIN) && nRet != AVERROR_EOF && nResult == ZQAUD_OK) {
      nResult = ZQAUD_ERR_CODEC;
    }
    *pdwSamples = nResult == ZQAUD_OK ? dwWritten : 0;
    return nResult;
  }

  // pvecConfig: an AudioSpecificConfig from the stream instead of the mode's.
  int32_t Open(uint32_t dwChannels, const std::vector<uint8_t>* pvecConfig = nullptr) {
    m_dwChannels = dwChannels;
    AVCodecID eId = AV_CODEC_ID_NONE;
    int nRate = 0;
    int nCh = 1;
    std::vector<uint8_t> vecConfig;
    // G.711 and G.722 are opened mono at a fixed rate. MP3 keeps nRate at 0, which leaves the
    // context's rate unset.
    switch (m_dwType) {
      case ZQAUD_CODEC_G711A: eId = AV_CODEC_ID_PCM_ALAW; nRate = 8000; break;
      case ZQAUD_CODEC_G711U: eId = AV_CODEC_ID_PCM_MULAW; nRate = 8000; break;
      case ZQAUD_CODEC_G722: eId = AV_CODEC_ID_ADPCM_G722; nRate = 16000; break;
      case ZQAUD_CODEC_MP3: eId = AV_CODEC_ID_MP3; nCh = static_cast<int>(dwChannels); break;
      case ZQAUD_CODEC_AACLC:
        eId = AV_CODEC_ID_AAC; nRate = 32000; nCh = static_cast<int>(dwChannels);
        // Audio object type 2 is AAC LC; the LD modes below use 23, ER AAC LD.
        vecConfig = MakeAacAudioSpecificConfig(2, nRate, nCh, false);
        break;
      case ZQAUD_CODEC_AACLD:
        eId = AV_CODEC_ID_AAC; nRate = 32000; nCh = static_cast<int>(dwChannels);
        vecConfig = MakeAacAudioSpecificConfig(23, nRate, nCh, false);
        break;
      case ZQAUD_CODEC_STDAACLD:
        // The modes at 48 kHz carry 64 kbit/s per channel, those at 32 kHz 48.
        eId = AV_CODEC_ID_AAC; nCh = static_cast<int>(dwChannels);
        // For example, 128000 bit/s stereo is 64000 per channel, giving 48 kHz; 96000 stereo is
        // 48000 per channel, giving 32 kHz.
        nRate = m_dwBitrate / dwChannels >= 64000 ? 48000 : 32000;
        vecConfig = MakeAacAudioSpecificConfig(23, nRate, nCh, true);
        break;
      default:
        return ZQAUD_ERR_UNSUPPORTED;
    }
    // A config from the stream replaces the one built for the mode, but the mode's rate and
    // channel count are still set on the context.
    if (pvecConfig != nullptr) vecConfig = *pvecConfig;
    const AVCodec* pCodec = avcodec_find_decoder(eId);
    if (pCodec == nullptr) return ZQAUD_ERR_UNSUPPORTED;
    CtxPtr pCtx(avcodec_alloc_context3(pCodec));
    m_pFrame.reset(av_frame_alloc());
    m_pPacket.reset(av_packet_alloc());
    if (!pCtx || !m_pFrame || !m_pPacket) return ZQAUD_ERR_MEMORY;
    if (nRate > 0) pCtx->sample_rate = nRate;
    av_channel_layout_default(&pCtx->ch_layout, nCh);
    if (!vecConfig.empty()) {
      // The context owns this buffer from here on and frees it with itself; it is zero-padded as
      // libavcodec expects.
      pCtx->extradata = static_cast<uint8_t*>(av_mallocz(vecConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (pCtx->extradata == nullptr) return ZQAUD_ERR_MEMORY;
      std::memcpy(pCtx->extradata, vecConfig.data(), vecConfig.size());
      pCtx->extradata_size = static_cast<int>(vecConfig.size());
    }
    // An AAC mode cannot be opened without a config; the check comes after the copy, so a supplied
    // config counts.
    if (IsAacType(m_dwType) && vecConfig.empty()) return ZQAUD_ERR_FORMAT;
    if (avcodec_open2(pCtx.get(), pCodec, nullptr) < 0) return ZQAUD_ERR_CODEC;
    // Only a successful open replaces the current context and config; after any earlier return the
    // old ones stay in use.
    m_pCtx = std::move(pCtx);
    m_vecConfig = vecConfig;
    return ZQAUD_OK;
  }

 private:
  uint32_t m_dwType;
  uint32_t m_dwBitrate;
  bool m_bLatm;  // packets may be LATM AudioMuxElements (raw access units still accepted)
  uint32_t m_dwChannels = 1;
  std::vector<uint8_t> m_vecConfig;  // AudioSpecificConfig the decoder is open with
  CLatmParser m_cLatm;
  CtxPtr m_pCtx;
  FramePtr m_pFrame;
  PacketPtr m_pPacket;
  std::vector<uint8_t> m_vecPacket;  // the packet with the padding FFmpeg reads past its end
  CMp3Framer m_cFramer;
};

// Encodes fixed-size interleaved S16 frames. Open fixes the per-channel frame length and a
// reusable AVFrame in the codec's sample format; each Encode call fills that frame, sends it, and
// copies out every packet that is ready.
class CFfmpegEncoder : public CAudEncImpl {
 public:
  int32_t Open(const TAudEncParam& t) {
    AVCodecID eId = AV_CODEC_ID_NONE;
    switch (t.dwCodecType) {
      case ZQAUD_CODEC_G711A: eId = AV_CODEC_ID_PCM_ALAW; break;
      case ZQAUD_CODEC_G711U: eId = AV_CODEC_ID_PCM_MULAW; break;
      case ZQAUD_CODEC_G722: eId = AV_CODEC_ID_ADPCM_G722; break;
      case ZQAUD_CODEC_AACLC: eId = AV_CODEC_ID_AAC; break;
      default: return ZQAUD_ERR_UNSUPPORTED;
    }
    // dwSamplesPerFrame counts all channels, so it must split evenly; stereo 2048 gives 1024 per
    // channel.
    if (t.dwChannels == 0 || t.dwChannels > 2 || t.dwSampleRate == 0 || t.dwSamplesPerFrame == 0 ||
        t.dwSamplesPerFrame % t.dwChannels != 0 || t.dwBitsPerSample != 16) {
      return ZQAUD_ERR_FORMAT;
    }
    const AVCodec* pCodec = avcodec_find_encoder(eId);
    if (pCodec == nullptr) return ZQAUD_ERR_UNSUPPORTED;
    CtxPtr pCtx(avcodec_alloc_context3(pCodec));
    m_pFrame.reset(av_frame_alloc());
    m_pPacket.reset(av_packet_alloc());
    if (!pCtx || !m_pFrame || !m_pPacket) return ZQAUD_ERR_MEMORY;
    m_nChannels = static_cast<int>(t.dwChannels);
    m_nFrameSamples = static_cast<int>(t.dwSamplesPerFrame / t.dwChannels);
    pCtx->sample_rate = static_cast<int>(t.dwSampleRate);
    av_channel_layout_default(&pCtx->ch_layout, m_nChannels);
    // The encoder's first listed format is taken, and Encode can fill only FLTP or S16.
    pCtx->sample_fmt = pCodec->sample_fmts != nullptr ? pCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    pCtx->bit_rate = t.dwBitrate;
    // One tick per sample, so pts advances by the per-channel frame length on each call.
    pCtx->time_base = AVRational{1, pCtx->sample_rate};
    // These encoders take any frame size, so the caller's size is set.
    if (eId == AV_CODEC_ID_ADPCM_G722 || eId == AV_CODEC_ID_PCM_ALAW || eId == AV_CODEC_ID_PCM_MULAW) {
      pCtx->frame_size = m_nFrameSamples;
    }
    if (eId == AV_CODEC_ID_AAC) {
      pCtx->profile = FF_PROFILE_AAC_LOW;
      // The default two-loop search is below 200x real time on one core.
      av_opt_set(pCtx->priv_data, "aac_coder", "fast", 0);
    }
    if (avcodec_open2(pCtx.get(), pCodec, nullptr) < 0) return ZQAUD_ERR_CODEC;
    // A codec that fixes its own frame size must match the caller's; the AAC encoder uses 1024, so
    // AAC stereo needs 2048 samples per call.
    if (pCtx->frame_size != 0 && pCtx->frame_size != m_nFrameSamples) return ZQAUD_ERR_FORMAT;
    m_pCtx = std::move(pCtx);
    m_pFrame->format = m_pCtx->sample_fmt;
    m_pFrame->nb_samples = m_nFrameSamples;
    m_pFrame->sample_rate = m_pCtx->sample_rate;
    if (av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCtx->ch_layout) < 0 ||
        av_frame_get_buffer(m_pFrame.get(), 0) < 0) {
      return ZQAUD_ERR_MEMORY;
    }
    return ZQAUD_OK;
  }

  int32_t Encode(const int16_t* psPcm, uint32_t dwSamples, uint8_t* pbyDst, uint32_t dwCapacity,
                 uint32_t* pdwOutLen) override {
    *pdwOutLen = 0;
    if (dwSamples != static_cast<uint32_t>(m_nFrameSamples * m_nChannels)) {
      return ZQAUD_ERR_INPUT_SIZE;
    }
    // The encoder may still hold a reference to the buffer from the last call; this gives a
    // private buffer before it is written.
    if (av_frame_make_writable(m_pFrame.get()) < 0) return ZQAUD_ERR_MEMORY;
    AVFrame* f = m_pFrame.get();
    // Interleaved S16 input is split into one float plane per channel.
    if (f->format == AV_SAMPLE_FMT_FLTP) {
      std::vector<float*> vecPlanes(m_nChannels);
      for (int c = 0; c < m_nChannels; ++c) vecPlanes[c] = reinterpret_cast<float*>(f->extended_data[c]);
      S16ToFloatPlanar(psPcm, m_nChannels, m_nFrameSamples, vecPlanes.data());
    } else if (f->format == AV_SAMPLE_FMT_S16) {
      std::memcpy(f->data[0], psPcm, dwSamples * sizeof(int16_t));
    } else {
      return ZQAUD_ERR_FORMAT;
    }
    f->pts = m_llPts;
    m_llPts += m_nFrameSamples;
    if (avcodec_send_frame(m_pCtx.get(), f) < 0) return ZQAUD_ERR_CODEC;
    uint32_t dwWritten = 0;
    int32_t nResult = ZQAUD_OK;
    int nRet;
    // A call can return no bytes while the encoder holds frames back, or several packets at once.
    while ((nRet = avcodec_receive_packet(m_pCtx.get(), m_pPacket.get())) == 0) {
      const uint32_t dwSize = static_cast<uint32_t>(m_pPacket->size);
      // After the first packet that does not fit, later packets are still drained and dropped, so
      // the next call starts with none queued.
      if (nResult == ZQAUD_OK && dwWritten + dwSize <= dwCapacity) {
        std::memcpy(pbyDst + dwWritten, m_pPacket->data, dwSize);
        dwWritten += dwSize;
      } else {
        nResult = ZQAUD_ERR_OUTPUT_SMALL;
      }
      av_packet_unref(m_pPacket.get());
    }
    // EAGAIN is the only normal end of draining here.
    if (nRet != AVERROR(EAGAIN) && nResult == ZQAUD_OK) nResult = ZQAUD_ERR_CODEC;
    *pdwOutLen = nResult == ZQAUD_OK ? dwWritten : 0;
    return nResult;
  }

 private:
  CtxPtr m_pCtx;
  FramePtr m_pFrame;
  PacketPtr m_pPacket;
  int m_nChannels = 1;
  int m_nFrameSamples = 0;
  int64_t m_llPts = 0;
};

}  // namespace

// Returns null with *pnErr set when the decoder can't be made.
std::unique_ptr<CAudDecImpl> CreateFfmpegDecoder(const TAudDecParam& tParam, int32_t* pnErr) {
  const uint32_t dwCodecType = tParam.dwCodecType;
  // Transport 6 of the AAC-LD record: LATM with the configuration in band.
  const TAudAacLdExt* pExt = static_cast<const TAudAacLdExt*>(tParam.pvExtParam);
  // LATM parsing is enabled only for STDAACLD whose extension record asks for it.
  const bool bLatm = dwCodecType == ZQAUD_CODEC_STDAACLD && pExt != nullptr && pExt->dwTransport == ZQAUD_AACLD_TRANSPORT_LATM;
  auto p = std::make_unique<CFfmpegDecoder>(dwCodecType, tParam.dwBitrate, bLatm);
  // Streams of fixed format open now, so a bad build fails at open time.
  if (!IsAacType(dwCodecType) && dwCodecType != ZQAUD_CODEC_MP3) {
    // Fixed-format modes are opened mono here.
    const int32_t nErr = p->Open(1);
    if (nErr != ZQAUD_OK) {
      *pnErr = nErr;
      return nullptr;
    }
  } else if (avcodec_find_decoder(dwCodecType == ZQAUD_CODEC_MP3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_AAC) == nullptr) {
    *pnErr = ZQAUD_ERR_UNSUPPORTED;
    return nullptr;
  }
  return p;
}

std::unique_ptr<CAudEncImpl> CreateFfmpegEncoder(const TAudEncParam& tParam, int32_t* pnErr) {
  return MakeOpened<CAudEncImpl, CFfmpegEncoder>(pnErr, tParam);
}

}  // namespace zqaud
