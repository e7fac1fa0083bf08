// MP3 encoding through LAME (mode 4: 32 kHz stereo, 1152 samples per frame).
#include <lame/lame.h>

#include <cstring>
#include <vector>

#include "AudCodecImpl.h"
#include "Mp3Framer.h"

namespace zqaud {
namespace {

// The mode table gives MP3 no bitrate; this is what the stream is encoded at.
constexpr int kDefaultMp3Kbps = 128;

struct LameDeleter {
  void operator()(lame_global_flags* p) const { lame_close(p); }
};

class CLameEncoder : public CAudEncImpl {
 public:
  // Requires 1152 samples per channel per call, so 2304 for stereo; the sample rate goes straight
  // to LAME, and lame_init_params rejects a setup it cannot code.
  int32_t Open(const TAudEncParam& t) {
    if (t.dwChannels == 0 || t.dwChannels > 2 || t.dwSamplesPerFrame != 1152 * t.dwChannels ||
        t.dwBitsPerSample != 16) {
      return ZQAUD_ERR_FORMAT;
    }
    m_pLame.reset(lame_init());
    if (!m_pLame) return ZQAUD_ERR_MEMORY;
    lame_global_flags* g = m_pLame.get();
    lame_set_in_samplerate(g, static_cast<int>(t.dwSampleRate));
    lame_set_out_samplerate(g, static_cast<int>(t.dwSampleRate));
    lame_set_num_channels(g, static_cast<int>(t.dwChannels));
    lame_set_mode(g, t.dwChannels == 1 ? MONO : JOINT_STEREO);
    // The bitrate arrives in bit/s and LAME takes kbit/s, so 64000 becomes 64; 0 selects the
    // default.
    lame_set_brate(g, t.dwBitrate != 0 ? static_cast<int>(t.dwBitrate / 1000) : kDefaultMp3Kbps);
    // No VBR info tag frame is written, so the stream holds only audio frames.
    lame_set_bWriteVbrTag(g, 0);
    lame_set_quality(g, 5);
    if (lame_init_params(g) < 0) return ZQAUD_ERR_FORMAT;
    m_nChannels = static_cast<int>(t.dwChannels);
    m_dwFrameSamples = t.dwSamplesPerFrame;
    return ZQAUD_OK;
  }

  int32_t Encode(const int16_t* psPcm, uint32_t dwSamples, uint8_t* pbyDst, uint32_t dwCapacity,
                 uint32_t* pdwOutLen) override {
    *pdwOutLen = 0;
    if (dwSamples != m_dwFrameSamples) return ZQAUD_ERR_INPUT_SIZE;
    const int nPerChannel = static_cast<int>(dwSamples) / m_nChannels;
    // LAME's output ends wherever its bit reservoir lets it; the framer
    // hands out whole frames only, so every packet decodes on its own.
    int nRet;
    if (m_nChannels == 2) {
      nRet = lame_encode_buffer_interleaved(m_pLame.get(), const_cast<short*>(psPcm), nPerChannel, m_vecLame.data(),
                                            static_cast<int>(m_vecLame.size()));
    } else {
      // The same buffer is passed for both channel arguments.
      nRet = lame_encode_buffer(m_pLame.get(), psPcm, psPcm, nPerChannel, m_vecLame.data(),
                                static_cast<int>(m_vecLame.size()));
    }
    if (nRet < 0) return ZQAUD_ERR_CODEC;
    // This call's output joins any partial frame left from earlier calls.
    m_cFramer.Push(m_vecLame.data(), static_cast<size_t>(nRet));
    const std::vector<uint8_t> vecFrames = m_cFramer.TakeFrames();
    // The call can return OK with no bytes while the first frame is still incomplete.
    if (vecFrames.size() > dwCapacity) return ZQAUD_ERR_OUTPUT_SMALL;
    if (!vecFrames.empty()) std::memcpy(pbyDst, vecFrames.data(), vecFrames.size());
    *pdwOutLen = static_cast<uint32_t>(vecFrames.size());
    return ZQAUD_OK;
  }

 private:
  std::unique_ptr<lame_global_flags, LameDeleter> m_pLame;
  int m_nChannels = 2;
  uint32_t m_dwFrameSamples = 0;
  std::vector<uint8_t> m_vecLame = std::vector<uint8_t>(16384);  // > 1.25 * 1152 + 7200, LAME's worst case
  CMp3Framer m_cFramer;
};

}  // namespace

std::unique_ptr<CAudEncImpl> CreateLameEncoder(const TAudEncParam& tParam, int32_t* pnErr) {
  return MakeOpened<CAudEncImpl, CLameEncoder>(pnErr, tParam);
}

}  // namespace zqaud
