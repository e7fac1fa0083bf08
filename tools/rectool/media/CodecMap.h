// How the media we can carry map onto the recorder's payload types and
// audio modes; shared by the file reader and the live receiver.
#ifndef RECTOOL_CODECMAP_H
#define RECTOOL_CODECMAP_H

#include <string>

#include "recordtransfer/recordtransfer.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

// Video payload type of a codec; 0 when the recorder cannot carry it.
u32 VideoPayloadType(AVCodecID id);

// An audio codec as the recorder carries it: payload type, audio mode and,
// for sample codecs, the bytes of one frame of that mode (0: packets are
// frames) and the frame's duration.
struct AudioMapping {
  u32 payloadType, mode, frameBytes, frameMs;
};

// False and *why when the codec (at that rate and channel count) has no mode.
bool MapAudio(AVCodecID id, int sampleRate, int channels, AudioMapping* m, std::string* why);

#endif  // RECTOOL_CODECMAP_H
