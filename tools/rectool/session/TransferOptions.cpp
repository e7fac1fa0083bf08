/*
 * Reads the transfer options from command-line arguments, turns them back into the same arguments
 * for another process (ToArgs) and fills the library's video parameters, where a zero size or rate
 * falls back to 1920x1080 at 15 fps.
 */
#include "session/TransferOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A whole decimal number within [lo, hi].
bool Number(const std::string& s, unsigned long lo, unsigned long hi, u32* out) {
  // Requiring a leading digit stops strtoul from accepting spaces or a sign.
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  char* end = nullptr;
  // errno is cleared first, so an ERANGE result can be told from a value that was read.
  errno = 0;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  *out = static_cast<u32>(v);
  return true;
}

}  // namespace

TRtTransVideoParam TransferOptions::VideoParam() const {
  TRtTransVideoParam p{};
  p.dwVer = 1;
  p.dwSize = sizeof(p);
  p.dwWidth = width != 0 ? width : 1920;
  p.dwHeight = height != 0 ? height : 1080;
  p.dwFrameRate = fps != 0 ? fps : 15;
  p.dwBitrateKbps = bitrateKbps;
  p.dwLayoutType = layoutType;
  return p;
}

std::vector<std::string> TransferOptions::ToArgs() const {
  std::vector<std::string> a;
  // The size is written only when a width is set, with the height that --size stored alongside it.
  if (width != 0) a.insert(a.end(), {"--size", std::to_string(width) + "x" + std::to_string(height)});
  if (fps != 0) a.insert(a.end(), {"--fps", std::to_string(fps)});
  if (bitrateKbps != 0) a.insert(a.end(), {"--bitrate", std::to_string(bitrateKbps)});
  if (layoutType != 0) a.insert(a.end(), {"--layout-type", std::to_string(layoutType)});
  if (loudness) {
    char v[32];
    // Rounded to one decimal, matching what --loudness accepts back.
    std::snprintf(v, sizeof(v), "%.1f", loudnessLufs);
    a.insert(a.end(), {"--loudness", v});
  }
  if (names) a.push_back("--names");
  return a;
}

// Returns 1 when the option was used, 0 when it is not one of these and -1 with *error. For a
// value option *i is left on the value, not on the option name.
int ParseTransferOption(const Args& args, size_t* i, TransferOptions* o, std::string* error) {
  const std::string& name = args[*i];
  if (name == "--names") {
    o->names = true;
    return 1;
  }
  if (name != "--size" && name != "--fps" && name != "--bitrate" && name != "--layout-type" && name != "--loudness")
    return 0;
  if (*i + 1 >= args.size()) {
    *error = name + " needs a value";
    return -1;
  }
  const std::string& v = args[++*i];
  if (name == "--size") {
    const size_t x = v.find('x');
    u32 w = 0, h = 0;
    // Splits at the first 'x'. Each side is range-checked, and odd widths or heights are refused.
    if (x == std::string::npos || !Number(v.substr(0, x), RT_TRANS_MIN_WIDTH, RT_TRANS_MAX_WIDTH, &w) ||
        !Number(v.substr(x + 1), RT_TRANS_MIN_HEIGHT, RT_TRANS_MAX_HEIGHT, &h) || w % 2 != 0 || h % 2 != 0) {
      *error = "--size takes WIDTHxHEIGHT, both even, from 160x90 to 1920x1088 (e.g. 1280x720)";
      return -1;
    }
    o->width = w;
    o->height = h;
  } else if (name == "--fps") {
    u32 f = 0;
    // The range check comes first, then only 15, 25 and 30 are allowed.
    if (!Number(v, 15, 30, &f) || (f != 15 && f != 25 && f != 30)) {
      *error = "--fps takes 15, 25 or 30";
      return -1;
    }
    o->fps = f;
  } else if (name == "--bitrate") {
    if (!Number(v, RT_TRANS_MIN_KBPS, RT_TRANS_MAX_KBPS, &o->bitrateKbps)) {
      *error = "--bitrate takes kbit/s, 64 to 20000";
      return -1;
    }
  } else if (name == "--layout-type") {
    if (!Number(v, 1, 2, &o->layoutType)) {
      *error = "--layout-type takes 1 or 2";
      return -1;
    }
  } else {
    char* end = nullptr;
    const double lufs = std::strtod(v.c_str(), &end);
    // The negated range test also refuses NaN, which fails every comparison.
    if (v.empty() || *end != 0 || !(lufs >= -70 && lufs <= -5)) {
      *error = "--loudness takes a target in LUFS, -70 to -5";
      return -1;
    }
    o->loudness = true;
    o->loudnessLufs = lufs;
  }
  return 1;
}
