// Which codec serves which open record. Codec types without an
// implementation here (G.728, G.722.1, G.719, AAC-LD encoding) and empty
// records are refused.
#include "AudCodecImpl.h"

namespace zqaud {

// *pnErr is set to ZQAUD_ERR_UNSUPPORTED before the switch, so a codec type without a case (G.728,
// G.722.1, G.719, both AAC-LD types) returns null with that reason; for the other types the result
// and *pnErr come from the per-codec factory.
std::unique_ptr<CAudEncImpl> CreateAudEncoder(const TAudEncParam& t, int32_t* pnErr) {
  *pnErr = ZQAUD_ERR_UNSUPPORTED;
  switch (t.dwCodecType) {
    case ZQAUD_CODEC_G711A:
    case ZQAUD_CODEC_G711U:
    case ZQAUD_CODEC_G722:
    case ZQAUD_CODEC_AACLC:
      return CreateFfmpegEncoder(t, pnErr);
    case ZQAUD_CODEC_MP3:
      return CreateLameEncoder(t, pnErr);
    case ZQAUD_CODEC_OPUS:
      return CreateOpusEncoder(t, pnErr);
    case ZQAUD_CODEC_G729:
      return CreateG729Encoder(t, pnErr);
    case ZQAUD_CODEC_ADPCM:
      return CreateDvi4Encoder(t, pnErr);
    default:
      return nullptr;
  }
}

// Decoding covers more types than encoding: MP3 and both AAC-LD types go through the libavcodec
// decoder, while their encoding goes to LAME (MP3) or is refused (AAC-LD).
std::unique_ptr<CAudDecImpl> CreateAudDecoder(const TAudDecParam& t, int32_t* pnErr) {
  *pnErr = ZQAUD_ERR_UNSUPPORTED;
  switch (t.dwCodecType) {
    case ZQAUD_CODEC_G711A:
    case ZQAUD_CODEC_G711U:
    case ZQAUD_CODEC_G722:
    case ZQAUD_CODEC_MP3:
    case ZQAUD_CODEC_AACLC:
    case ZQAUD_CODEC_AACLD:
    case ZQAUD_CODEC_STDAACLD:
      return CreateFfmpegDecoder(t, pnErr);
    case ZQAUD_CODEC_OPUS:
      return CreateOpusDecoder(t, pnErr);
    case ZQAUD_CODEC_G729:
      // The G.729 and DVI4 decoders are made without the open record, so its fields beyond
      // dwCodecType do not reach them.
      return CreateG729Decoder(pnErr);
    case ZQAUD_CODEC_ADPCM:
      return CreateDvi4Decoder(pnErr);
    default:
      return nullptr;
  }
}

// Returns a string literal for every input, never null; types that neither factory serves still
// get a name marked not available.
const char* CodecTypeName(uint32_t dwCodecType) {
  switch (dwCodecType) {
    case ZQAUD_CODEC_G711A: return "G.711 A-law (libavcodec)";
    case ZQAUD_CODEC_G711U: return "G.711 mu-law (libavcodec)";
    case ZQAUD_CODEC_G722: return "G.722 (libavcodec)";
    case ZQAUD_CODEC_G728: return "G.728 (not available)";
    case ZQAUD_CODEC_G729: return "G.729 (bcg729)";
    case ZQAUD_CODEC_ADPCM: return "IMA ADPCM DVI4 (spandsp)";
    case ZQAUD_CODEC_G7221: return "G.722.1 (not available)";
    case ZQAUD_CODEC_MP3: return "MP3 (libavcodec decode, LAME encode)";
    case ZQAUD_CODEC_AACLC: return "AAC-LC raw (libavcodec)";
    case ZQAUD_CODEC_AACLD: return "AAC-LD 512 (libavcodec, decode only)";
    case ZQAUD_CODEC_G719: return "G.719 (not available)";
    case ZQAUD_CODEC_OPUS: return "Opus (libopus)";
    case ZQAUD_CODEC_STDAACLD: return "AAC-LD 480 (libavcodec, decode only)";
    default: return "unknown";
  }
}

}  // namespace zqaud
