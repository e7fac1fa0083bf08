// Picture and sound onsets of a media file, decoded by the ffmpeg program:
// when a full white picture and a tone burst appear. Used to measure how
// far a file's sound is from its picture. No test framework here.
#ifndef TESTS_TRANSFER_AVONSETS_H
#define TESTS_TRANSFER_AVONSETS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/Mp4TestMedia.h"
#include "recordtransfer/rt_types.h"

namespace avonsets {

// One decoded picture: its presentation time and mean luma (0..255).
struct Picture {
  double t = 0;
  double luma = 0;
};

// Every picture of the file's first video stream, in presentation order.
inline std::vector<Picture> DecodePictures(const std::string& media) {
  const mp4test::CommandResult r = mp4test::RunCommand(
      "ffmpeg -nostdin -hide_banner -i '" + media + "' -map 0:v:0 -vf scale=64:36,showinfo -f null -");
  std::vector<Picture> out;
  size_t pos = 0;
  while ((pos = r.out.find("pts_time:", pos)) != std::string::npos) {
    Picture p;
    p.t = std::atof(r.out.c_str() + pos + 9);
    const size_t mean = r.out.find("mean:[", pos);
    if (mean == std::string::npos) break;
    p.luma = std::atof(r.out.c_str() + mean + 6);
    out.push_back(p);
    pos = mean;
  }
  return out;
}

// The file's first audio stream as mono 16-bit samples at `rate` Hz.
inline std::vector<s16> DecodeSound(const std::string& media, u32 rate) {
  const std::string raw = media + ".onsets.pcm";
  mp4test::RunCommand("ffmpeg -nostdin -v error -y -i '" + media + "' -map 0:a:0 -f s16le -ac 1 -ar " +
                      std::to_string(rate) + " '" + raw + "'");
  std::vector<s16> pcm;
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    s16 buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(s16), 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
  }
  std::remove(raw.c_str());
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

#endif  // TESTS_TRANSFER_AVONSETS_H
