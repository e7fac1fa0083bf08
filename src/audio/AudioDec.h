// CAudioDec: decodes one audio port frame by frame into the mixing format
// and appends the PCM to the caller's loop buffer, repairing the stream on
// the way: missing frames become neighbouring PCM or silence, the first 50
// frames after a change of SSRC become silence, and Opus redundancy wrapping
// is removed. Driven by one thread (the transfer's read thread); no lock.
#ifndef RT_AUDIO_AUDIODEC_H
#define RT_AUDIO_AUDIODEC_H

#include <memory>

#include "audio/AudCodec.h"
#include "audio/AudioCommon.h"
#include "audio/AudioPcmResampler.h"
#include "recordtransfer/rt_types.h"

class CLoopBuf;

#define AUD_FIRST_CLEAR_TIMES 50
#define AUD_DEC_MAX_FILL_GAP_MS 200
#define AUD_DEC_PCM_BUF_LEN 10000

// One compressed frame as handed to the decoder.
struct TInAudStream {
  u32 dwPayloadType;
  u32 dwAudioMode;  // corrected in place for payload types 96 and 98
  u8* pbyData;      // the Opus unpacking advances it in place
  u32 dwDataLen;    // the Opus unpacking shortens it in place
  u32 dwTimeStamp;  // ms
  u32 dwSSRC;
  u32 dwFrameID;    // +1 per frame
  u32 dwFrameMs;
};

class CAudioDec : public CAudCodec {
 public:
  CAudioDec();
  ~CAudioDec() override;

  // RT_OK, or RT_ERR_GENERIC when a buffer or the resampler could not be created.
  u16 Init(u32 dwIndex);
  // Decodes one frame into pcOutLoop in byOutMode's format. *pdwPutLen is
  // everything appended (also when the call fails half-way). bFillGap allows
  // filling missing frames (gaps up to 200 ms). RT_OK or RT_ERR_GENERIC.
  u16 DecAudData(TInAudStream* ptIn, CLoopBuf* pcOutLoop, u32* pdwPutLen, TPcmHead* ptHeadOut, u8 byOutMode,
                 BOOL32 bFillGap);
  // The last converted frame (what went to the loop buffer last as audio).
  u16 GetLastFramePcm(u8** ppbyBuf, u32* pdwLen);
  u16 Resample(u8* pbyPcm, u32 dwLen, u32 dwInMode, u32 dwPayloadType, u32* pdwOutLen, u8 byOutMode);
  BOOL32 ZovUnpackOpus(u8** ppbyData, u8 byPayload, u32* pdwLen);
  // The last DecAudData put silence instead of the frame (after an SSRC change).
  BOOL32 LastFrameMuted() const { return m_bLastMuted; }
  // A new transfer: its first frame is a new source (muted like any other)
  // and no gap is filled from the last transfer's frames.
  void ForgetSource() {
    m_bHaveSSRC = FALSE;
    m_dwLastFrameId = 0;
  }
  // Output sample frames the resampler still holds back (its filter delay):
  // what went in, at the output rate, minus what came out since it opened.
  u32 ResamplerPendingSamples() const;

  s32 m_nAudDecFirstClsTimes = 0;  // frames since the last SSRC change
  u32 m_dwLastFrameId = 0;

 private:
  void Release();
  u32 Put(CLoopBuf* pcLoop, const u8* pbyData, u32 dwLen);

  u32 m_dwDecIndex = 0;
  BOOL32 m_bLastMuted = FALSE;
  u32 m_dwLastSSRC = 0;
  BOOL32 m_bHaveSSRC = FALSE;  // none after Init: the first frame is a change
  u8 m_byOutMode = 0xFF;
  BOOL32 m_bReCreated = FALSE;
  std::unique_ptr<CAudioPcmResampler> m_pcDecPostResampler;
  TAudResampParam tAudResampParam{};
  TAudResampParam m_tOpenedParam{};  // what the resampler was last opened with
  u64 m_qwResampIn = 0;   // input sample frames since it opened
  u64 m_qwResampOut = 0;  // output sample frames since it opened
  std::unique_ptr<u8[]> m_pbyResamplerOut;
  TPcmHead m_tInHead{};
  u32 m_dwLastFrameLen = 0;
  std::unique_ptr<u8[]> m_pbyLastFramePcmBuf;
};

#endif  // RT_AUDIO_AUDIODEC_H
