// Synthetic meeting media: moving test patterns and tones, encoded with
// FFmpeg's encoders into the packets a live host would receive.
#ifndef RECTOOL_MEDIASYNTH_H
#define RECTOOL_MEDIASYNTH_H

#include <string>
#include <vector>

#include "session/SessionRecorder.h"

struct SynthVideoParams {
  std::string codec;   // FFmpeg encoder name: libx264, h263, mpeg4, ...
  u32 width = 320, height = 240, fps = 15;
  u8 y = 81, u = 90, v = 240;  // background colour (BT.601 limited)
  u32 startMs = 0, endMs = 10000;
};

struct SynthAudioParams {
  std::string codec;   // libopus, pcm_mulaw, pcm_alaw, g722
  u32 sampleRate = 8000;
  u32 frameSamples = 240;
  double toneHz = 440;
  // The participant speaks (tone on) in [t mod period) within [on, off).
  u32 speakPeriodMs = 0, speakOnMs = 0, speakOffMs = 0;
  u32 startMs = 0, endMs = 10000;
};

// Encodes the pattern for stream `stream`; false and *error on failure.
bool SynthVideo(const SynthVideoParams& params, size_t stream, std::vector<SessionPacket>* out, std::string* error);
bool SynthAudio(const SynthAudioParams& params, size_t stream, std::vector<SessionPacket>* out, std::string* error);

#endif  // RECTOOL_MEDIASYNTH_H
