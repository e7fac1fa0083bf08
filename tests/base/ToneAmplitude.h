// Amplitude of one tone in 32 kHz mono samples (Goertzel), shared by the
// tests that check what audio the library wrote.
#ifndef RT_TESTS_BASE_TONEAMPLITUDE_H
#define RT_TESTS_BASE_TONEAMPLITUDE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "recordtransfer/rt_types.h"

namespace tonetest {

// Peak amplitude of the `hz` tone over [from_s, to_s) of the samples.
inline double ToneAmplitude(const std::vector<s16>& pcm, double hz, double from_s, double to_s) {
  const size_t a = static_cast<size_t>(from_s * 32000), b = std::min(pcm.size(), static_cast<size_t>(to_s * 32000));
  if (b <= a) return 0;
  const double w = 2 * M_PI * hz / 32000, c = 2 * cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = a; i < b; ++i) {
    const double s0 = pcm[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * sqrt(std::max(power, 0.0)) / (b - a);
}

}  // namespace tonetest

#endif  // RT_TESTS_BASE_TONEAMPLITUDE_H
