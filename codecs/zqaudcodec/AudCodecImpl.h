// The codec objects behind the zqaudcodec entry points: one encoder or
// decoder per open handle. Results are ZQAUD_* codes; nothing throws.
#ifndef ZQAUDCODEC_AUDCODECIMPL_H
#define ZQAUDCODEC_AUDCODECIMPL_H

#include <cstdint>
#include <memory>
#include <utility>

#include "zq_audio_api.h"

namespace zqaud {

class CAudEncImpl {
 public:
  virtual ~CAudEncImpl() = default;
  // Encodes one PCM frame (16-bit interleaved); *pdwOutLen = bytes written
  // (0 while the codec fills its delay).
  virtual int32_t Encode(const int16_t* psPcm, uint32_t dwSamples, uint8_t* pbyDst, uint32_t dwCapacity,
                         uint32_t* pdwOutLen) = 0;
};

class CAudDecImpl {
 public:
  virtual ~CAudDecImpl() = default;
  // Decodes one packet into 16-bit interleaved PCM; dwChannels is the
  // stream's channel count as the caller knows it. *pdwSamples = samples
  // written over all channels.
  virtual int32_t Decode(const uint8_t* pbySrc, uint32_t dwLen, uint32_t dwChannels, int16_t* psDst,
                         uint32_t dwCapacitySamples, uint32_t* pdwSamples) = 0;
};

// Creates the encoder/decoder an open record asks for; *pnErr gets the
// reason when null is returned.
std::unique_ptr<CAudEncImpl> CreateAudEncoder(const TAudEncParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudDecImpl> CreateAudDecoder(const TAudDecParam& tParam, int32_t* pnErr);

// Per-codec factories (one source file each), used by the two above.
std::unique_ptr<CAudDecImpl> CreateFfmpegDecoder(const TAudDecParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudEncImpl> CreateFfmpegEncoder(const TAudEncParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudEncImpl> CreateLameEncoder(const TAudEncParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudEncImpl> CreateOpusEncoder(const TAudEncParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudDecImpl> CreateOpusDecoder(const TAudDecParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudEncImpl> CreateG729Encoder(const TAudEncParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudDecImpl> CreateG729Decoder(int32_t* pnErr);
std::unique_ptr<CAudEncImpl> CreateDvi4Encoder(const TAudEncParam& tParam, int32_t* pnErr);
std::unique_ptr<CAudDecImpl> CreateDvi4Decoder(int32_t* pnErr);

// Makes a T and opens it with the arguments; null (and *pnErr) when Open fails.
template <typename Base, typename T, typename... Args>
std::unique_ptr<Base> MakeOpened(int32_t* pnErr, Args&&... args) {
  auto p = std::make_unique<T>();
  const int32_t nErr = p->Open(std::forward<Args>(args)...);
  if (nErr != ZQAUD_OK) {
    *pnErr = nErr;
    return nullptr;
  }
  return p;
}

// Short name of a codec type for version texts ("unknown" if none).
const char* CodecTypeName(uint32_t dwCodecType);

}  // namespace zqaud

#endif  // ZQAUDCODEC_AUDCODECIMPL_H
