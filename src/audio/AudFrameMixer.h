// CAudFrameMixer: the mixing thread's work on one released frame: takes
// each port's PCM (or silence, or drops discarded audio) from the port
// buffers, mixes the ports at equal gain, encodes the mix to AAC and hands
// it on (CAudAacHandOff). Keeps the transfer's mixing statistics.
//
// Threads: MixNext, DrainEncoder and Reset on the mixing thread; Init,
// Release, SetEncoderMode and SetFormat on the orchestrator's thread while
// the transfer is not started (the mixing thread reads the format only
// once started). No lock of its own.
#ifndef RT_AUDIO_AUDFRAMEMIXER_H
#define RT_AUDIO_AUDFRAMEMIXER_H

#include <memory>

#include "audio/AudEncStatis.h"
#include "audio/AudLoudness.h"
#include "audio/AudStepPlanner.h"
#include "audio/AudioCommon.h"
#include "base/StageResults.h"

class CAudAacHandOff;
class CAudMixPlan;
class CAudMixer;
class CAudioEnc;
class CLoopBuf;
struct TAudMixInput;
struct TAudMixOutput;

class CAudFrameMixer {
 public:
  // apcPortLoop: the AUD_MAX_PORT port buffers, pcHandOff: where the AAC
  // frames go; both borrowed from the owner.
  CAudFrameMixer(CLoopBuf* apcPortLoop, CAudAacHandOff* pcHandOff);
  ~CAudFrameMixer();
  CAudFrameMixer(const CAudFrameMixer&) = delete;
  CAudFrameMixer& operator=(const CAudFrameMixer&) = delete;

  // The mixer core, the encoder and the buffers. RT_OK; RT_ERR_NO_OBJECT
  // an object was not created; RT_ERR_GENERIC the core or a buffer failed.
  u16 Init();
  // Deletes the encoder, the mixer core and the buffers.
  void Release();
  BOOL32 HasEncoder() const { return m_pcAudEncoder != nullptr; }
  // Whether anything is left for Release.
  BOOL32 IsCreated() const { return m_pcAudEncoder != nullptr || m_pcAudMixer != nullptr; }
  // The encoder's SetAudioMode (RT_AENC_MODE_SET, RT_OK already set, RT_ERR_GENERIC refused);
  // RT_ERR_GENERIC without an encoder.
  u16 SetEncoderMode(u8 byMode);
  // The mixing format (the encoder's mode's).
  void SetFormat(const TPcmHead& tFmt) { m_tFmt = tFmt; }

  // This transfer's loudness normalisation of the mix (off by default: the
  // 1/N mix alone); applied in the mixing format from the first frame.
  // RT_OK; RT_ERR_GENERIC a target outside CAudLoudness's range.
  u16 SetLoudness(BOOL32 bEnable, double dTargetLufs);

  // Mixes, encodes and hands on the next frame released in pcPlan.
  void MixNext(CAudMixPlan* pcPlan);
  // After the last frame: silence pushes out what the encoder holds back
  // (its delay, one frame of priming included).
  void DrainEncoder();
  // Counts of this transfer (the start and end times are not kept here).
  const TAudEncStatis& Statis() const { return m_tStatis; }
  // Before the next transfer: counts, port set, loudness setting, and a
  // fresh encoder stream.
  void Reset();

 private:
  // Leaves out dwPort's PCM up to qwMark bytes into its buffer's stream.
  void SkipTo(u32 dwPort, u64 qwMark);

  CLoopBuf* const m_apcPortLoop;      // borrowed, AUD_MAX_PORT of them
  CAudAacHandOff* const m_pcHandOff;  // borrowed
  TPcmHead m_tFmt{};
  std::unique_ptr<CAudMixer> m_pcAudMixer;
  std::unique_ptr<CAudioEnc> m_pcAudEncoder;
  std::unique_ptr<u8[]> m_pbyMixOut;
  std::unique_ptr<TAudMixOutput> m_ptMixOut;
  std::unique_ptr<TAudMixInput> m_aptInAudBuf[AUD_MAX_PORT];  // the ports' inputs of one frame
  std::unique_ptr<u8[]> m_apInBuf[AUD_MAX_PORT];             // ... and their samples
  std::unique_ptr<u8[]> m_pbyEncOut;
  TAudPortSet m_tCurPortSet{};  // the port set the frames are mixed with
  u64 m_aqwPortBytesOut[AUD_MAX_PORT] = {};  // bytes ever taken from each port's loop buffer
  TAudEncStatis m_tStatis{};
  // Set on the orchestrator's thread before the start; read by the mixing thread.
  BOOL32 m_bLoudness = FALSE;
  double m_dLoudnessLufs = 0;
  CAudLoudness m_cLoudness;  // mixing thread; configured at the first frame
};

#endif  // RT_AUDIO_AUDFRAMEMIXER_H
