// Picture and sound onsets of a media file, decoded by the ffmpeg program:
// when a full white picture and a tone burst appear. Used to measure how
// far a file's sound is from its picture. No test framework here.
#ifndef RT_TESTS_SUPPORT_AVONSETS_H
#define RT_TESTS_SUPPORT_AVONSETS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/AudioTestSignal.h"
#include "recordtransfer/rt_types.h"

namespace avonsets {

// One decoded picture: its presentation time and mean luma (0..255).
struct Picture {
  double t = 0;
  double luma = 0;
};

// Every picture of the file's first video stream, in presentation order.
inline std::vector<Picture> DecodePictures(const std::string& media) {
  // showinfo reports on the log (standard error); the pipe keeps it.
  const std::string log = audtest::Capture("ffmpeg -nostdin -hide_banner -i '" + media +
                                           "' -map 0:v:0 -vf scale=64:36,showinfo -f null - 2>&1 | cat");
  std::vector<Picture> out;
  size_t pos = 0;
  while ((pos = log.find("pts_time:", pos)) != std::string::npos) {
    Picture p;
    p.t = std::atof(log.c_str() + pos + 9);
    const size_t mean = log.find("mean:[", pos);
    if (mean == std::string::npos) break;
    p.luma = std::atof(log.c_str() + mean + 6);
    out.push_back(p);
    pos = mean;
  }
  return out;
}

// The file's first audio stream as mono 16-bit samples at `rate` Hz; with
// seconds > 0 only that much from `from` seconds on.
inline std::vector<s16> DecodeSound(const std::string& media, u32 rate, double from = 0, double seconds = 0) {
  const std::string raw = media + ".onsets.pcm";
  char range[64] = "";
  if (seconds > 0 && from > 0) std::snprintf(range, sizeof(range), "-ss %.3f -t %.3f ", from, seconds);
  if (seconds > 0 && from <= 0) std::snprintf(range, sizeof(range), "-t %.3f ", seconds);
  audtest::Run("ffmpeg -nostdin -v error -y " + std::string(range) + "-i '" + media + "' -map 0:a:0 -f s16le -ac 1 -ar " +
               std::to_string(rate) + " '" + raw + "'");
  const std::vector<u8> bytes = audtest::ReadFile(raw);
  std::remove(raw.c_str());
  std::vector<s16> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Time of the first picture in [from, to) seconds whose luma rises more than
// `rise` above the first picture of that range; NAN when none does.
inline double PictureOnset(const std::vector<Picture>& pics, double from, double to, double rise) {
  double base = -1;
  for (const Picture& p : pics) {
    if (p.t < from || p.t >= to) continue;
    if (base < 0) {
      base = p.luma;
      continue;
    }
    if (p.luma > base + rise) return p.t;
  }
  return NAN;
}

// Time of the first sample in [from, to) seconds whose magnitude reaches
// `level` (of full scale 32768); NAN when none does.
inline double SoundOnset(const std::vector<s16>& pcm, u32 rate, double from, double to, double level) {
  const double lim = level * 32768.0;
  const size_t a = static_cast<size_t>(std::max(0.0, from) * rate);
  const size_t b = std::min(pcm.size(), static_cast<size_t>(std::max(0.0, to) * rate));
  for (size_t i = a; i < b; ++i) {
    if (std::fabs(static_cast<double>(pcm[i])) >= lim) return static_cast<double>(i) / rate;
  }
  return NAN;
}

}  // namespace avonsets

#endif  // RT_TESTS_SUPPORT_AVONSETS_H
