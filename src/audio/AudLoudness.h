// CAudLoudness: optional loudness normalisation of the mix. The mix sums the
// ports at 1/N each, so one voice is quieter the more ports there are; this
// stage measures the mix (EBU R128, libebur128) and moves a gain slowly
// toward a target loudness, with a true-peak limiter behind it so no sample
// clips. Off unless configured: the mix then passes unchanged.
//
// Threads: Configure on the orchestrator's thread before the transfer
// starts; Process and Reset on the mixing thread. No lock of its own.
#ifndef RT_AUDIO_AUDLOUDNESS_H
#define RT_AUDIO_AUDLOUDNESS_H

#include <memory>

#include "recordtransfer/rt_types.h"

class CAudLoudness {
 public:
  CAudLoudness();
  ~CAudLoudness();
  CAudLoudness(const CAudLoudness&) = delete;
  CAudLoudness& operator=(const CAudLoudness&) = delete;

  // bEnable 0 turns the stage off. RT_OK; RT_ERR_GENERIC a target outside
  // kMinTargetLufs..kMaxTargetLufs or a format libebur128 refuses (the stage
  // is then off).
  u16 Configure(BOOL32 bEnable, double dTargetLufs, u32 dwSampleRate, u32 dwChannels);
  BOOL32 IsEnabled() const { return m_pMeter != nullptr; }
  // Normalises dwFrames interleaved frames in place (off: nothing).
  void Process(s16* pnPcm, u32 dwFrames);
  // Before the next transfer: off, and nothing measured.
  void Reset();

  static constexpr double kMinTargetLufs = -70.0;
  static constexpr double kMaxTargetLufs = -5.0;

 private:
  struct Meter;                    // the libebur128 state
  std::unique_ptr<Meter> m_pMeter;  // null: off
  double m_dTargetLufs = -23.0;
  u32 m_dwSampleRate = 0;
  u32 m_dwChannels = 1;
  u64 m_qwFramesSeen = 0;
  bool m_bGainKnown = false;  // the first measurement sets level and gain at once
  u64 m_qwAudibleFrames = 0;  // frames since the momentary loudness became audible
  double m_dLevelEnergy = 0;  // the speech level, as mean energy
  double m_dLevelLufs = 0;    // ... in LUFS
  double m_dGainDb = 0;       // the slow gain in force
  double m_dLimGain = 1.0;    // the limiter's gain (1: not limiting)
  float m_afHistory[3] = {};  // the last output samples of channel 0..: true-peak context
};

#endif  // RT_AUDIO_AUDLOUDNESS_H
