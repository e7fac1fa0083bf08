#include "VuCommon.h"

namespace zqcodec {

bool ParseExtensions(const void* pHeader, ExtValues* out) {
  *out = ExtValues();
  if (pHeader == nullptr) return true;
  const TZqExtHeader* h = static_cast<const TZqExtHeader*>(pHeader);
  if (h->u32Magic != ZQ_EXT_MAGIC || h->u32Count > 64) return false;
  if (h->u32Count > 0 && h->ppEntries == nullptr) return false;
  for (u32 i = 0; i < h->u32Count; ++i) {
    const u32* entry = static_cast<const u32*>(h->ppEntries[i]);
    if (entry == nullptr) return false;
    switch (entry[0]) {
      case ZQ_EXT_NUM_THREADS: out->threads = entry[1]; break;
      case ZQ_EXT_SET_SLICE: out->slice = entry[1]; break;
      case ZQ_EXT_KEY_FRAME_QP: out->keyFrameQp = entry[1]; break;
      case ZQ_EXT_DEC_FIELD_HINT: out->fieldHint = entry[3]; break;
      case ZQ_EXT_LOOKAHEAD: out->lookAhead = entry[1]; break;
      case ZQ_EXT_MB_UNCHANGED: out->mbUnchanged = entry[1]; break;
      default: break;  // unknown entries are ignored
    }
  }
  return true;
}

const char* PresetOfQuality(u32 quality) {
  // Measured at 2048 kbit/s on composed 1080p15 conference pictures, each
  // step up costs 35 to 50 % more encoder time for a few thousandths of
  // SSIM; "superfast" (Level_2, what a transfer uses) is the best picture
  // per CPU second among the presets that keep up on two cores, with or
  // without look-ahead (README, Performance).
  if (quality >= 0x40000) return "medium";
  if (quality >= 0x10000) return "faster";
  if (quality >= 2048) return "veryfast";
  return "superfast";
}

const char* ErrorText(u32 code) {
  switch (code) {
    case 0: return "success";
    case 1: return "no picture produced for this input";
    case ZQ_ERR_DEC_SIZE: return "stream size not acceptable (even sizes of 16 to 4096 are)";
    case static_cast<u32>(ZQ_ERR_VU_PARAM): return "invalid argument or parameter record";
    case static_cast<u32>(ZQ_ERR_VU_CODEC_TYPE): return "codec type not supported";
    case static_cast<u32>(ZQ_ERR_VU_NO_MEMORY): return "out of memory";
    case static_cast<u32>(ZQ_ERR_VU_OPEN): return "the codec could not be opened with these parameters";
    case static_cast<u32>(ZQ_ERR_VU_DECODE): return "the bitstream could not be decoded";
    case static_cast<u32>(ZQ_ERR_VU_ENCODE): return "the encoder failed";
    case static_cast<u32>(ZQ_ERR_VU_BUFFER): return "output buffer too small";
    case static_cast<u32>(ZQ_ERR_VU_CONVERT): return "picture conversion failed";
    case static_cast<u32>(ZQ_ERR_VU_EXT): return "malformed extension list";
    default: return "unknown error code";
  }
}

}  // namespace zqcodec
