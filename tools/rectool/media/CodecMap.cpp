/*
 * Maps FFmpeg codec ids to the recorder's video payload types and audio mappings with plain
 * switches and no state, refusing audio whose sample rate or channel count does not fit the
 * codec's one mode.
 */
#include "media/CodecMap.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

u32 VideoPayloadType(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H261: return 31;
    case AV_CODEC_ID_MPEG2VIDEO: return 33;
    case AV_CODEC_ID_H263: return 34;
    case AV_CODEC_ID_MPEG4: return 97;
    case AV_CODEC_ID_H263P: return 101;
    case AV_CODEC_ID_H264: return 106;
    case AV_CODEC_ID_HEVC: return 108;
    default: return 0;
  }
}

bool MapAudio(AVCodecID id, int rate, int ch, AudioMapping* m, std::string* why) {
  switch (id) {
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
      if (rate != 8000 || ch != 1) {
        *why = "G.711 must be 8000 Hz mono";
        return false;
      }
      *m = {id == AV_CODEC_ID_PCM_MULAW ? 0u : 8u, id == AV_CODEC_ID_PCM_MULAW ? 6u : 5u, 240, 30};
      return true;
    case AV_CODEC_ID_ADPCM_G722:
      *m = {9, 10, 288, 36};
      return true;
    case AV_CODEC_ID_G729:
      *m = {18, 11, 10, 10};
      return true;
    case AV_CODEC_ID_OPUS:
      *m = {120, 24, 0, 20};
      return true;
    case AV_CODEC_ID_AAC:
      if (rate != 32000 || ch > 2) {
        *why = "AAC must be 32000 Hz, mono or stereo";
        return false;
      }
      *m = {102, ch == 1 ? 16u : 14u, 0, 32};
      return true;
    case AV_CODEC_ID_MP3:
      if (rate != 32000 || ch != 2) {
        *why = "MP3 must be 32000 Hz stereo";
        return false;
      }
      *m = {96, 4, 0, 36};
      return true;
    default:
      *why = std::string("unsupported audio codec ") + avcodec_get_name(id);
      return false;
  }
}

