// Test tones, an analyser of tone frequency/level, and helpers that let the
// ffmpeg/opusenc programs and libavformat act as the independent encoder
// and reader for the audio codec tests.
#ifndef RT_TESTS_SUPPORT_AUDIOTESTSIGNAL_H
#define RT_TESTS_SUPPORT_AUDIOTESTSIGNAL_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "recordtransfer/rt_types.h"

namespace audtest {

constexpr double kPi = 3.14159265358979323846;

// Interleaved 16-bit tone, every channel alike; amplitude in full scale (0..1).
inline std::vector<s16> MakeTone(double freq_hz, double amplitude, u32 rate_hz, u32 channels, u32 samples) {
  std::vector<s16> pcm(static_cast<size_t>(samples) * channels);
  for (u32 i = 0; i < samples; ++i) {
    const s16 v = static_cast<s16>(std::lrint(amplitude * 32767.0 * std::sin(2.0 * kPi * freq_hz * i / rate_hz)));
    for (u32 c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
  }
  return pcm;
}

// One channel of interleaved PCM.
inline std::vector<s16> Channel(const std::vector<s16>& pcm, u32 channels, u32 ch) {
  std::vector<s16> out;
  for (size_t i = ch; i < pcm.size(); i += channels) out.push_back(pcm[i]);
  return out;
}

inline double RmsDb(const std::vector<s16>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  e /= static_cast<double>(to - from) * 32768.0 * 32768.0;
  return 10.0 * std::log10(e + 1e-30);
}

// Frequency from the rising zero crossings (interpolated) between from and to.
inline double ToneFrequency(const std::vector<s16>& x, size_t from, size_t to, u32 rate_hz) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + static_cast<double>(-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0;
  return (count - 1) * static_cast<double>(rate_hz) / (last - first);
}

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  return ok;
}

inline std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command line quietly; true on exit status 0.
inline bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a command line and returns what it wrote to standard output.
inline std::string Capture(const std::string& cmd) {
  std::string out;
  std::FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The packets of the first audio stream of a media file, as the demuxer delivers them.
inline std::vector<std::vector<u8>> ReadPackets(const std::string& path) {
  std::vector<std::vector<u8>> packets;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return packets;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    while (stream >= 0 && pkt != nullptr && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream) packets.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return packets;
}

// A raw byte stream cut into equal packets (the last partial one dropped).
inline std::vector<std::vector<u8>> SplitFixed(const std::vector<u8>& data, size_t size) {
  std::vector<std::vector<u8>> packets;
  for (size_t off = 0; off + size <= data.size(); off += size) {
    packets.emplace_back(data.begin() + off, data.begin() + off + size);
  }
  return packets;
}

// A 7-byte ADTS header for a raw AAC-LC frame (no CRC).
inline std::vector<u8> AdtsHeader(size_t payload, u32 rate_hz, u32 channels) {
  static const u32 kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  u32 index = 0;
  while (index < 12 && kRates[index] != rate_hz) ++index;
  const size_t len = payload + 7;
  return {0xFF, 0xF1, static_cast<u8>((1 << 6) | (index << 2) | (channels >> 2)),
          static_cast<u8>(((channels & 3) << 6) | (len >> 11)), static_cast<u8>((len >> 3) & 0xFF),
          static_cast<u8>(((len & 7) << 5) | 0x1F), 0xFC};
}

}  // namespace audtest

#endif  // RT_TESTS_SUPPORT_AUDIOTESTSIGNAL_H
