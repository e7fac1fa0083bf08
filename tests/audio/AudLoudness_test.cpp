#include "audio/AudLoudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "recordtransfer/rt_results.h"

namespace {

constexpr u32 kRate = 32000;
constexpr u32 kFrame = 1024;  // samples per call, as the mix hands them
constexpr double kPi = 3.14159265358979323846;

// A 1 kHz sine (K-weighting is about flat there, so its loudness is close
// to its RMS level in dBFS) at peak amplitude `amp` of full scale.
std::vector<s16> Sine(double amp, double seconds) {
  std::vector<s16> v(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<s16>(std::lround(amp * 32767 * std::sin(2 * kPi * 1000 * i / kRate)));
  return v;
}

std::vector<s16> Normalise(CAudLoudness& stage, std::vector<s16> pcm) {
  for (size_t at = 0; at < pcm.size(); at += kFrame)
    stage.Process(&pcm[at], static_cast<u32>(std::min<size_t>(kFrame, pcm.size() - at)));
  return pcm;
}

// RMS level in dBFS of samples [from, to) seconds.
double RmsDb(const std::vector<s16>& v, double from, double to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = static_cast<size_t>(from * kRate); i < static_cast<size_t>(to * kRate) && i < v.size(); ++i, ++n)
    sum += (v[i] / 32768.0) * (v[i] / 32768.0);
  return 10 * std::log10(sum / n);
}

TEST(AudLoudness, OffLeavesTheMixAsItIs) {
  CAudLoudness stage;
  ASSERT_EQ(RT_OK, stage.Configure(FALSE, -23, kRate, 1));
  const std::vector<s16> in = Sine(0.05, 2);
  EXPECT_EQ(Normalise(stage, in), in);
}

TEST(AudLoudness, QuietAndLoudVoicesSettleAtTheTarget) {
  struct Case {
    const char* what;
    double amp;
  } const kCases[] = {{"-45 dBFS, as one voice among sixteen", 0.008}, {"-30 dBFS", 0.045}, {"-9 dBFS", 0.5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CAudLoudness stage;
    ASSERT_EQ(RT_OK, stage.Configure(TRUE, -23, kRate, 1));
    const std::vector<s16> out = Normalise(stage, Sine(c.amp, 12));
    // The sine's loudness is its RMS level (within K-weighting's 0.7 dB at 1 kHz).
    EXPECT_NEAR(RmsDb(out, 8, 12), -23.0, 1.0);
  }
}

TEST(AudLoudness, AVoiceAfterSilenceStartsAtTheTargetNotAboveIt) {
  // The first 400 ms window that hears the voice holds mostly silence; the
  // first level must not come from it.
  std::vector<s16> in(kRate, 0);
  const std::vector<s16> voice = Sine(0.02, 7);
  in.insert(in.end(), voice.begin(), voice.end());
  CAudLoudness stage;
  ASSERT_EQ(RT_OK, stage.Configure(TRUE, -23, kRate, 1));
  const std::vector<s16> out = Normalise(stage, in);
  EXPECT_NEAR(RmsDb(out, 1.5, 3), -23.0, 1.0);
  EXPECT_NEAR(RmsDb(out, 6, 8), -23.0, 1.0);
}

TEST(AudLoudness, NoSampleExceedsTheTruePeakCeiling) {
  // A quiet start raises the gain; a loud burst follows (a shout after a
  // whisper): the limiter takes it, the slow gain only follows later.
  std::vector<s16> in = Sine(0.01, 6);
  const std::vector<s16> burst = Sine(0.99, 1);
  in.insert(in.end(), burst.begin(), burst.end());
  CAudLoudness stage;
  ASSERT_EQ(RT_OK, stage.Configure(TRUE, -16, kRate, 1));
  const std::vector<s16> out = Normalise(stage, in);
  int peak = 0;
  for (s16 s : out) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LE(peak, static_cast<int>(0.891 * 32768) + 1);
  EXPECT_GT(peak, static_cast<int>(0.5 * 32768));  // limited, not silenced
}

TEST(AudLoudness, SilenceKeepsTheGainItHad) {
  std::vector<s16> in = Sine(0.02, 5);
  in.resize(in.size() + 3 * kRate, 0);  // a pause
  const std::vector<s16> again = Sine(0.02, 1);
  in.insert(in.end(), again.begin(), again.end());
  CAudLoudness stage;
  ASSERT_EQ(RT_OK, stage.Configure(TRUE, -23, kRate, 1));
  const std::vector<s16> out = Normalise(stage, in);
  // After the pause the voice comes back at the level it left with.
  EXPECT_NEAR(RmsDb(out, 8.2, 9), RmsDb(out, 4, 5), 1.0);
}

TEST(AudLoudness, RefusesATargetOutOfRange) {
  CAudLoudness stage;
  EXPECT_EQ(RT_ERR_GENERIC, stage.Configure(TRUE, -80, kRate, 1));
  EXPECT_FALSE(stage.IsEnabled());
  EXPECT_EQ(RT_ERR_GENERIC, stage.Configure(TRUE, 0, kRate, 1));
  EXPECT_EQ(RT_OK, stage.Configure(TRUE, -23, kRate, 1));
  EXPECT_TRUE(stage.IsEnabled());
}

}  // namespace
