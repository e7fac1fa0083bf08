#include "audio/AudLoudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "recordtransfer/rt_results.h"

namespace {

// The gain follows the measured loudness at this rate, so levels change
// over seconds, not within a word.
constexpr double kSlewDbPerSec = 3.0;
// At most this much gain either way: beyond it a mix is noise or a fault.
constexpr double kMaxGainDb = 30.0;
// Below the absolute gate of ITU-R BS.1770 a mix is silence: the gain holds.
constexpr double kGateLufs = -70.0;
// ... and 10 LU below the speech level, a pause (its relative gate).
constexpr double kRelativeGateLu = 10.0;
// Momentary loudness needs 400 ms of mix; the speech level averages it
// over about 3 s of speech (the short-term window of EBU R128).
constexpr double kMomentarySec = 0.4;
constexpr double kLevelSec = 3.0;
// The limiter's ceiling (-1 dBTP, of full scale 1.0) and release time.
constexpr double kCeiling = 0.891;
constexpr double kReleaseSec = 0.05;

// Peak of the signal between b and c (4x, Catmull-Rom through a, b, c, d).
double SegmentPeak(double a, double b, double c, double d) {
  double peak = std::max(std::fabs(b), std::fabs(c));
  for (double t : {0.25, 0.5, 0.75}) {
    const double t2 = t * t, t3 = t2 * t;
    const double v = 0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t2 + (-a + 3 * b - 3 * c + d) * t3);
    peak = std::max(peak, std::fabs(v));
  }
  return peak;
}

}  // namespace

struct CAudLoudness::Meter {
  explicit Meter(ebur128_state* s) : st(s) {}
  ~Meter() { ebur128_destroy(&st); }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  ebur128_state* st;
};

CAudLoudness::CAudLoudness() = default;
CAudLoudness::~CAudLoudness() = default;

u16 CAudLoudness::Configure(BOOL32 bEnable, double dTargetLufs, u32 dwSampleRate, u32 dwChannels) {
  Reset();
  if (!bEnable) return RT_OK;
  if (!(dTargetLufs >= kMinTargetLufs && dTargetLufs <= kMaxTargetLufs) || dwSampleRate == 0 || dwChannels == 0)
    return RT_ERR_GENERIC;
  ebur128_state* st = ebur128_init(dwChannels, dwSampleRate, EBUR128_MODE_M);
  if (st == nullptr) return RT_ERR_GENERIC;
  m_pMeter.reset(new (std::nothrow) Meter(st));
  if (!m_pMeter) {
    ebur128_destroy(&st);
    return RT_ERR_GENERIC;
  }
  m_dTargetLufs = dTargetLufs;
  m_dwSampleRate = dwSampleRate;
  m_dwChannels = dwChannels;
  return RT_OK;
}

void CAudLoudness::Reset() {
  m_pMeter.reset();
  m_qwFramesSeen = 0;
  m_bGainKnown = false;
  m_qwAudibleFrames = 0;
  m_dLevelEnergy = 0;
  m_dLevelLufs = -HUGE_VAL;
  m_dGainDb = 0;
  m_dLimGain = 1.0;
  std::fill_n(m_afHistory, 3, 0.0f);
}

void CAudLoudness::Process(s16* pnPcm, u32 dwFrames) {
  if (!m_pMeter || pnPcm == nullptr || dwFrames == 0) return;
  // Measure the mix as it comes, before any gain.
  ebur128_add_frames_short(m_pMeter->st, pnPcm, dwFrames);
  m_qwFramesSeen += dwFrames;
  const double seen = static_cast<double>(m_qwFramesSeen) / m_dwSampleRate;
  double momentary = -HUGE_VAL;
  if (seen >= kMomentarySec) ebur128_loudness_momentary(m_pMeter->st, &momentary);

  // The speech level is the mean energy of the momentary loudness over the
  // last few seconds of speech: only while the last 400 ms are above the
  // absolute gate and within the relative gate of that level. A pause
  // leaves level and gain as they were, so a voice comes back at its level.
  const double startGainDb = m_dGainDb;
  const bool audible = std::isfinite(momentary) && momentary > kGateLufs;
  // The first level is taken once the 400 ms window holds sound alone, not
  // the start of the first word.
  m_qwAudibleFrames = audible ? m_qwAudibleFrames + dwFrames : 0;
  const bool speech = audible && (m_bGainKnown ? momentary > m_dLevelLufs - kRelativeGateLu
                                               : m_qwAudibleFrames >= kMomentarySec * m_dwSampleRate);
  if (speech) {
    const double energy = std::pow(10.0, momentary / 10.0);
    if (!m_bGainKnown) {
      m_dLevelEnergy = energy;
    } else {
      const double a = 1.0 - std::exp(-static_cast<double>(dwFrames) / (kLevelSec * m_dwSampleRate));
      m_dLevelEnergy += a * (energy - m_dLevelEnergy);
    }
    m_dLevelLufs = 10.0 * std::log10(m_dLevelEnergy);
    const double want = std::clamp(m_dTargetLufs - m_dLevelLufs, -kMaxGainDb, kMaxGainDb);
    if (!m_bGainKnown) {
      m_dGainDb = want;
      m_bGainKnown = true;
    } else {
      const double step = kSlewDbPerSec * dwFrames / m_dwSampleRate;
      m_dGainDb += std::clamp(want - m_dGainDb, -step, step);
    }
  }
  // The gain moves smoothly across the frame; the limiter then takes any
  // (inter-sample) peak above the ceiling down at once and lets go slowly.
  const double g0 = std::pow(10.0, startGainDb / 20.0), g1 = std::pow(10.0, m_dGainDb / 20.0);
  const double release = 1.0 - std::exp(-1.0 / (kReleaseSec * m_dwSampleRate));
  for (u32 i = 0; i < dwFrames; ++i) {
    const double g = g0 + (g1 - g0) * (i + 1) / dwFrames;
    double peak = 0;
    for (u32 c = 0; c < m_dwChannels; ++c) {
      const double y = pnPcm[i * m_dwChannels + c] / 32768.0 * g;
      if (c == 0) {
        peak = std::max(peak, SegmentPeak(m_afHistory[0], m_afHistory[1], m_afHistory[2], y));
        m_afHistory[0] = m_afHistory[1];
        m_afHistory[1] = m_afHistory[2];
        m_afHistory[2] = static_cast<float>(y);
      }
      peak = std::max(peak, std::fabs(y));
    }
    m_dLimGain += (1.0 - m_dLimGain) * release;
    if (peak * m_dLimGain > kCeiling) m_dLimGain = kCeiling / peak;
    for (u32 c = 0; c < m_dwChannels; ++c) {
      s16& s = pnPcm[i * m_dwChannels + c];
      const double y = s * g * m_dLimGain;
      s = static_cast<s16>(std::lround(std::clamp(y, -32768.0, 32767.0)));
    }
  }
}
