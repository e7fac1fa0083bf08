// CAudPortIntake: the decoding side of the audio transfer's intake. Keeps
// one decoder per port (ports 0 and 1 from the start, others on first use)
// and decodes a frame into a stage buffer in the mixing format; where it is
// placed on the timeline is decided only after (CAudStepTimeline). A frame
// that fails to decode becomes its duration of silence, so the port's
// timeline keeps its length. Marked frames go to the WAV copy as well.
//
// Read thread only (Init and Release on the orchestrator's thread while no
// frame is taken in); no lock.
#ifndef RT_AUDIO_AUDPORTINTAKE_H
#define RT_AUDIO_AUDPORTINTAKE_H

#include <memory>

#include "audio/AudStepPlanner.h"
#include "audio/AudioCommon.h"
#include "base/LoopBuf.h"

class CAudioDec;
class CAudWavCopy;
struct TInAudStream;

// Decoded PCM of one frame (with what fills a gap before it), before placing.
#define AUD_STAGE_BUF_LEN 0x20000

class CAudPortIntake {
 public:
  CAudPortIntake();
  ~CAudPortIntake();
  CAudPortIntake(const CAudPortIntake&) = delete;
  CAudPortIntake& operator=(const CAudPortIntake&) = delete;

  // Decoders of ports 0 and 1 and the stage buffers. RT_OK; RT_ERR_NO_OBJECT
  // a decoder was not created; RT_ERR_GENERIC a decoder or buffer failed.
  u16 Init();
  // Deletes the decoders and the scratch buffer.
  void Release();
  // Before the next transfer: every port's next frame is a new source.
  void Reset();
  // The decoder of dwPort (< AUD_MAX_PORT), created on first use. RT_OK;
  // RT_ERR_NO_OBJECT not created; RT_ERR_GENERIC its Init failed.
  u16 EnsureDecoder(u32 dwPort);

  // Decodes ptIn of dwPort into the stage (emptied first) in byOutMode,
  // whose format is tFmt. bFillGap: gaps since the port's last frame may be
  // filled. pcWav (borrowed, may be null): the copy the frame also goes to.
  // *pdwDurMs: ms put into the stage. RT_OK; RT_ERR_GENERIC when not even
  // the frame's silence fitted.
  u16 Decode(u32 dwPort, TInAudStream* ptIn, BOOL32 bFillGap, u8 byOutMode, const TPcmHead& tFmt, CAudWavCopy* pcWav,
             u32* pdwDurMs);
  // Output samples the port's resampler still holds back.
  u32 ResamplerPendingSamples(u32 dwPort) const;
  // The stage the last Decode filled, and AUD_PCM_BUF_LEN bytes of scratch
  // for moving it; both owned here.
  CLoopBuf* Stage() { return &m_cStageLoop; }
  u8* Scratch() { return m_pbyScratch.get(); }

 private:
  std::unique_ptr<CAudioDec> m_apcAudDecoder[AUD_MAX_PORT];  // owned, by port
  CLoopBuf m_cStageLoop;
  std::unique_ptr<u8[]> m_pbyScratch;
  TPcmHead m_tFramePcmHead{};  // of the last frame's mode, as the decoder reports it
};

#endif  // RT_AUDIO_AUDPORTINTAKE_H
