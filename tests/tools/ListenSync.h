// Measures a composite MP4 the way a viewer would: which colours show,
// and when a participant's sync events (a white picture and a tone burst
// at the same instant) appear in picture and sound.
#ifndef TESTS_TOOLS_LISTENSYNC_H
#define TESTS_TOOLS_LISTENSYNC_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/TransferTestMedia.h"

namespace listentest {

struct Rgb {
  int r, g, b;
};

// The MP4's pictures, scaled down, in RGB.
struct Pictures {
  int width = 0, height = 0;
  double start = 0, fps = 15;
  std::vector<std::vector<uint8_t>> frames;

  // The picture shown at t seconds; nullptr past the end.
  const std::vector<uint8_t>* At(double t) const {
    long i = std::lround(std::floor((t - start) * fps + 1e-6));
    return i >= 0 && static_cast<size_t>(i) < frames.size() ? &frames[static_cast<size_t>(i)] : nullptr;
  }
  double TimeOf(size_t i) const { return start + i / fps; }
};

inline double StartTime(const std::string& mp4, const char* stream) {
  return std::atof(mp4test::RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                                       " -show_entries stream=start_time -of csv=p=0 '" + mp4 + "'")
                       .out.c_str());
}

inline Pictures DecodePictures(const std::string& mp4, int width, int height) {
  Pictures p;
  p.width = width;
  p.height = height;
  p.start = StartTime(mp4, "v:0");
  const std::string raw = mp4 + ".rgb";
  mp4test::RunCommand("ffmpeg -nostdin -v error -y -i '" + mp4 + "' -an -vsync passthrough -vf scale=" +
                      std::to_string(width) + ":" + std::to_string(height) + " -pix_fmt rgb24 -f rawvideo '" + raw +
                      "'");
  const std::string bytes = ReadWholeFile(raw);
  std::remove(raw.c_str());
  const size_t size = static_cast<size_t>(width) * height * 3;
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    p.frames.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
  return p;
}

// Share of the picture close to colour c, and where it lies (centre, 0..1).
struct ColourArea {
  double share = 0, x = 0, y = 0;
};

inline ColourArea FindColour(const Pictures& p, const std::vector<uint8_t>& frame, Rgb c, int tolerance = 70) {
  ColourArea a;
  size_t n = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &frame[(static_cast<size_t>(y) * p.width + x) * 3];
      if (std::abs(px[0] - c.r) > tolerance || std::abs(px[1] - c.g) > tolerance || std::abs(px[2] - c.b) > tolerance)
        continue;
      ++n;
      a.x += x;
      a.y += y;
    }
  }
  if (n > 0) {
    a.x /= n * static_cast<double>(p.width);
    a.y /= n * static_cast<double>(p.height);
  }
  a.share = static_cast<double>(n) / (static_cast<double>(p.width) * p.height);
  return a;
}

// Where a participant's window is: the bounding box of its colour.
struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool Empty() const { return x1 < x0; }
};

inline Box FindBox(const Pictures& p, const std::vector<uint8_t>& frame, Rgb c) {
  Box b{p.width, p.height, -1, -1};
  size_t n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &frame[(static_cast<size_t>(y) * p.width + x) * 3];
      if (std::abs(px[0] - c.r) > 70 || std::abs(px[1] - c.g) > 70 || std::abs(px[2] - c.b) > 70) continue;
      ++n;
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
    }
  return n * 100 >= static_cast<size_t>(p.width) * p.height ? b : Box{};
}

inline double WhiteShare(const Pictures& p, const std::vector<uint8_t>& frame, const Box& b) {
  size_t n = 0, white = 0;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x, ++n) {
      const uint8_t* px = &frame[(static_cast<size_t>(y) * p.width + x) * 3];
      if (px[0] > 200 && px[1] > 200 && px[2] > 200) ++white;
    }
  return n == 0 ? 0 : static_cast<double>(white) / n;
}

// Times (s) of the first picture of each white flash in the window of the
// participant whose colour is c (the window is followed as the layout changes).
inline std::vector<double> VideoOnsets(const Pictures& p, Rgb c) {
  std::vector<double> out;
  Box box;
  bool white = false;
  size_t seen = 0;   // the last picture showing the colour
  size_t moved = 0;  // the last picture where the window moved (a layout change)
  for (size_t i = 0; i < p.frames.size(); ++i) {
    const Box now = FindBox(p, p.frames[i], c);
    if (!now.Empty()) {
      if (now.x0 != box.x0 || now.y0 != box.y0 || now.x1 != box.x1 || now.y1 != box.y1) moved = i;
      box = now;
      seen = i;
    } else if (i - seen > p.fps / 2) {
      // Longer than a flash lasts: the window has gone (its place may show
      // another participant's flash).
      box = Box{};
    }
    const bool w = !box.Empty() && WhiteShare(p, p.frames[i], box) > 0.5;
    // Right after a layout change the old place may show another's flash.
    if (w && !white && i > moved + 1 && (out.empty() || p.TimeOf(i) - out.back() > 1.0)) out.push_back(p.TimeOf(i));
    white = w;
  }
  return out;
}

// Times (s) at which the tone `hz` jumps to between three and twelve times
// its level of the moment before and stays there for 100 ms (the click of
// another tone's onset does not): 10 ms windows every 1 ms; the onset is where the
// level is halfway up, taken at the window's centre.
inline std::vector<double> AudioOnsets(const std::vector<s16>& pcm, double audioStart, double hz) {
  const size_t win = 320, hop = 32;  // at 32 kHz
  const double kQuietest = 100;      // a tone's level between bursts is over 1000
  std::vector<double> amp;
  for (size_t at = 0; at + win <= pcm.size(); at += hop)
    amp.push_back(transtest::ToneAmplitude(pcm, hz, at / 32000.0, (at + win) / 32000.0));
  std::vector<double> out;
  // Each window is compared with its own halfway level, which moves a little
  // from one window to the next: a rise must not step over it unseen.
  bool wasBelow = false;
  for (size_t i = 600; i + 100 < amp.size(); ++i) {
    const double t = audioStart + (i * hop + win / 2) / 32000.0;
    // The level before: the median over half a second, so a loss just
    // before the burst (filled with silence) does not pass for quiet.
    std::vector<double> before(amp.begin() + static_cast<long>(i - 600), amp.begin() + static_cast<long>(i - 50));
    std::nth_element(before.begin(), before.begin() + before.size() / 2, before.end());
    const double base = before[before.size() / 2], peak = amp[i + 30], half = (base + peak) / 2;
    const bool crossed = wasBelow && amp[i] >= half;
    wasBelow = amp[i] < half;
    if (!out.empty() && t - out.back() < 1.0) continue;
    // A burst is six times its tone's level, and that level is heard before
    // it; far more, or out of silence, is the participant's sound starting
    // (the recorder mutes a new source's first frames) or another tone's
    // click, which is no sync event.
    if (base > kQuietest && peak > 3 * base && peak < 12 * base && amp[i + 100] > 3 * base && crossed) out.push_back(t);
  }
  return out;
}

// How far the audio onset lies from the instant the white picture was
// captured. The composite shows a picture in the output frame whose start
// is nearest its capture, so at 15 fps that instant lies within half a
// frame of v: [v - 1/30, v + 1/30).
inline double SyncError(double audioOnset, double videoOnset, double fps) {
  const double from = videoOnset - 0.5 / fps, to = videoOnset + 0.5 / fps;
  if (audioOnset < from) return audioOnset - from;
  if (audioOnset > to) return audioOnset - to;
  return 0;
}

}  // namespace listentest

#endif  // TESTS_TOOLS_LISTENSYNC_H
