/*
 * Holds one row per audio mode 0..28: its log name, PCM format, RTP payload type, encoder and
 * decoder open values, and which static extension record it uses. Each lookup indexes the row by
 * mode and returns a fixed fallback for an index out of range. The two param builders zero the
 * caller's record first and fill it only for a mode that has that codec direction. They point
 * pvExtParam at extension records that every mode of the same kind shares.
 */
#include "audio/AudioCommon.h"

#include <cstring>

namespace {

// What the codec library is opened with; codec type kNone = no codec in
// that direction (an all-zero record).
constexpr u32 kNone = 0xFFFFFFFFu;

// Selects which shared extension record, if any, ExtOf hands out for a mode's codec.
enum ExtKind : u8 { kExtNone, kExtOpus, kExtAacLd };

// For stereo modes encSamples counts samples across both channels: mode 14 has 1024 per channel
// and 2048 here.
struct ModeInfo {
  const char* name;
  TPcmHead head;
  u8 payload;
  u32 encType, encChannels, encRate, encBitrate, encSamples;
  u32 decType, decBitrate;
  ExtKind ext;
};

// The complete mode table.
const ModeInfo kModes[AUDIO_MODE_NUM] = {
    {"0: MP3_WORST", {11025, 1, 16, 40, 441}, 96, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"1: MP3_BAD", {11025, 2, 16, 40, 441}, 96, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"2: MP3_NORMAL", {22050, 2, 16, 40, 882}, 96, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"3: MP3_FINE", {32000, 1, 16, 36, 1152}, 96, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"4: MP3_BEST", {32000, 2, 16, 36, 1152}, 96, 8, 2, 32000, 0, 2304, 8, 0, kExtNone},
    {"5: G711_A", {8000, 1, 16, 30, 240}, 8, 0, 1, 8000, 0, 240, 0, 0, kExtNone},
    {"6: G711_U", {8000, 1, 16, 30, 240}, 0, 1, 1, 8000, 0, 240, 1, 0, kExtNone},
    {"7: G723_6.3kbps", {8000, 1, 16, 30, 240}, 4, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"8: G723_5.3kbps", {8000, 1, 16, 30, 240}, 4, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"9: G728", {8000, 1, 16, 30, 240}, 15, 4, 1, 8000, 0, 240, 4, 0, kExtNone},
    {"10: G722", {16000, 1, 16, 36, 576}, 9, 2, 1, 16000, 0, 576, 2, 0, kExtNone},
    {"11: G729", {8000, 1, 16, 10, 80}, 18, 5, 1, 8000, 0, 80, 5, 0, kExtNone},
    {"12: G7221_24kbps", {32000, 1, 16, 20, 640}, 98, 7, 1, 32000, 24000, 640, 7, 24000, kExtNone},
    {"13: ADPCM", {8000, 1, 16, 32, 256}, 5, 6, 1, 8000, 0, 256, 6, 0, kExtNone},
    {"14: AACLC_32K_STE", {32000, 2, 16, 32, 1024}, 102, 10, 2, 32000, 72000, 2048, 10, 72000, kExtNone},
    {"15: AACLD_32K_STE", {32000, 2, 16, 16, 512}, 103, 11, 2, 32000, 96000, 1024, 11, 96000, kExtNone},
    {"16: AACLC_32K_MO", {32000, 1, 16, 32, 1024}, 102, 10, 1, 32000, 72000, 1024, 10, 72000, kExtNone},
    {"17: G7221C_32kbps", {32000, 1, 16, 20, 640}, 98, 7, 1, 32000, 32000, 640, 7, 32000, kExtNone},
    {"18: G7221C_48kbps", {32000, 1, 16, 20, 640}, 98, 7, 1, 32000, 48000, 640, 7, 48000, kExtNone},
    {"19: G719", {48000, 1, 16, 20, 960}, 99, 13, 1, 48000, 64000, 960, 13, 64000, kExtNone},
    {"20: AACLD_32K_MO", {32000, 1, 16, 16, 512}, 103, 11, 1, 32000, 48000, 512, 11, 48000, kExtNone},
    {"21: ILBC_RED", {48000, 1, 16, 20, 960}, 127, 20, 1, 48000, 32000, 960, 20, 32000, kExtOpus},
    {"22: ISAC_16K ", {48000, 1, 16, 20, 960}, AUDIO_PAYLOAD_NONE, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"23: ISAC_32K", {48000, 1, 16, 20, 960}, 104, kNone, 0, 0, 0, 0, kNone, 0, kExtNone},
    {"24: OPUS", {48000, 1, 16, 20, 960}, 120, 20, 1, 48000, 32000, 960, 20, 32000, kExtOpus},
    {"25: STDAACLD_32K_MO", {32000, 1, 16, 15, 480}, 103, 21, 1, 32000, 48000, 480, 21, 48000, kExtAacLd},
    {"26: STDAACLD_32K_STE", {32000, 2, 16, 15, 480}, 103, 21, 2, 32000, 96000, 960, 21, 96000, kExtAacLd},
    {"27: STDAACLD_48K_MO", {48000, 1, 16, 10, 480}, 103, 21, 1, 48000, 64000, 480, 21, 64000, kExtAacLd},
    {"28: STDAACLD_48K_STE", {48000, 2, 16, 10, 480}, 103, 21, 2, 48000, 128000, 960, 21, 128000, kExtAacLd},
};

// Extension records handed to the library by address; the library only reads them.
TAudOpusEncExt g_tOpusEncExt = {2048, 32000, 1105, -1000, 1, 1, 0, 9, 0, 0};
// One Opus decoder record and one AAC-LD record serve every mode of their kind.
TAudOpusDecExt g_tOpusDecExt = {48000, 1};
TAudAacLdExt g_tAacLdExt = {48, 21, 23, 6, 2, {0, 0, 0, 0, 0, 0, 0}};
static_assert(sizeof(TAudAacLdExt) == 48, "AAC-LD record is twelve words");
static_assert(sizeof(TAudOpusEncExt) == 40, "Opus encoder record is ten words");

// Opus has separate encoder and decoder records. AAC-LD returns the same record for both
// directions, and all other kinds get null.
void* ExtOf(ExtKind ext, bool bEncoder) {
  switch (ext) {
    case kExtOpus:
      return bEncoder ? static_cast<void*>(&g_tOpusEncExt) : static_cast<void*>(&g_tOpusDecExt);
    case kExtAacLd:
      return &g_tAacLdExt;
    default:
      return nullptr;
  }
}

}  // namespace

// Mode 16 yields 32000 Hz, mono, 16 bits, 32 ms and 1024 samples per frame.
BOOL32 GetPcmHeadFromMode(u8 byMode, TPcmHead* ptHead) {
  if (byMode >= AUDIO_MODE_NUM || ptHead == nullptr) {
    return FALSE;
  }
  *ptHead = kModes[byMode].head;
  return TRUE;
}

const char* GetAudioModeName(u8 byMode) {
  return byMode < AUDIO_MODE_NUM ? kModes[byMode].name : "Unknown Mode";
}

// Mode 22's row itself holds AUDIO_PAYLOAD_NONE. Modes 0..4 all share payload 96.
u8 GetPayloadFromAudioMode(u8 byMode) {
  return byMode < AUDIO_MODE_NUM ? kModes[byMode].payload : AUDIO_PAYLOAD_NONE;
}

// Payload types shared by several modes keep the caller's mode when it is one of the sharers and
// otherwise fall back to a default. For example, 98 with a given mode of 18 stays 18, while 98
// with a given mode of 5 becomes 12. Payload 96 always gives 4, and an unknown payload leaves
// *pbyMode untouched.
void GetAudioModeFromPayload(u8 byPayload, u8* pbyMode) {
  if (pbyMode == nullptr) {
    return;
  }
  const u8 byGiven = *pbyMode;
  switch (byPayload) {
    case 0: *pbyMode = 6; break;
    case 4: if (byGiven != 8) *pbyMode = 7; break;
    case 5: *pbyMode = 13; break;
    case 8: *pbyMode = 5; break;
    case 9: *pbyMode = 10; break;
    case 15: *pbyMode = 9; break;
    case 18: *pbyMode = 11; break;
    case 96: *pbyMode = 4; break;
    case 98: if (byGiven != 17 && byGiven != 18) *pbyMode = 12; break;
    case 99: *pbyMode = 19; break;
    case 102: if (byGiven != 16) *pbyMode = 14; break;
    case 103:
      if (byGiven != 20 && !(byGiven >= 25 && byGiven <= 28)) *pbyMode = 15;
      break;
    case 104: *pbyMode = 23; break;
    case 120: *pbyMode = 24; break;
    case 127: *pbyMode = 21; break;
    default: break;
  }
}

// Two bytes per sample: mode 16 gives 1024 × 1 × 2 = 2048, and mode 26 gives 480 × 2 × 2 = 1920.
u32 GetPcmFrameBytes(u8 byMode) {
  if (byMode >= AUDIO_MODE_NUM) {
    return 0;
  }
  const TPcmHead& h = kModes[byMode].head;
  return h.dwSamplesPerFrame * h.dwChannels * 2;
}

bool IsAacAudioMode(u8 byMode) {
  return byMode == 14 || byMode == 15 || byMode == 16 || byMode == 20 || (byMode >= 25 && byMode <= 28);
}

bool IsOpusAudioMode(u8 byMode) { return byMode >= 21 && byMode <= 24; }

// The memset means an invalid mode or a row with encType kNone (modes 0..3, 7, 8, 22, 23) comes
// back all zero. Mode 16 gives codec type 10, 1 channel, 32000 Hz, 72000 bps, 1024 samples and no
// extension.
void GetAudEncParamOfMode(u8 byMode, TAudEncParam* ptParam) {
  if (ptParam == nullptr) {
    return;
  }
  std::memset(ptParam, 0, sizeof(*ptParam));
  if (byMode >= AUDIO_MODE_NUM || kModes[byMode].encType == kNone) {
    return;
  }
  const ModeInfo& m = kModes[byMode];
  ptParam->dwSize = sizeof(TAudEncParam);
  ptParam->dwCodecType = m.encType;
  ptParam->dwChannels = m.encChannels;
  ptParam->dwBitsPerSample = 16;
  ptParam->dwSampleRate = m.encRate;
  ptParam->dwBitrate = m.encBitrate;
  ptParam->dwSamplesPerFrame = m.encSamples;
  ptParam->pvExtParam = ExtOf(m.ext, true);
}

// Only the codec type, bitrate and extension are filled in. Sample rate and channels stay zero for
// the decoder.
void GetAudDecParamOfMode(u8 byMode, TAudDecParam* ptParam) {
  if (ptParam == nullptr) {
    return;
  }
  std::memset(ptParam, 0, sizeof(*ptParam));
  if (byMode >= AUDIO_MODE_NUM || kModes[byMode].decType == kNone) {
    return;
  }
  const ModeInfo& m = kModes[byMode];
  ptParam->dwSize = sizeof(TAudDecParam);
  ptParam->dwCodecType = m.decType;
  ptParam->dwBitrate = m.decBitrate;
  ptParam->pvExtParam = ExtOf(m.ext, false);
}
