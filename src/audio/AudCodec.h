// CAudCodec: one open instance (encoder or decoder) of the audio codec
// library zqaudcodec.so for one audio mode at a time; re-opened when the
// mode changes. Base of the audio decoder and the audio encoder.
// Not thread-safe: one owner thread drives an instance.
#ifndef RT_AUDIO_AUDCODEC_H
#define RT_AUDIO_AUDCODEC_H

#include "audio/AudioCommon.h"
#include "recordtransfer/rt_types.h"
#include "zq_audio_api.h"

#define AUD_OPUS_PACKET_BUF_LEN 3845
#define AUD_OPUS_LAST_BUF_LEN 1920
#define AUD_AACLC_FLAG 5

class CAudCodec {
 public:
  CAudCodec();
  virtual ~CAudCodec();
  CAudCodec(const CAudCodec&) = delete;
  CAudCodec& operator=(const CAudCodec&) = delete;

  // Opens the codec in the mode unless it is already open in it (and the
  // re-open flag is clear). Modes 0..3 become mode 4. Returns 1 when open;
  // sets *pbRecreated to 1 whenever it tried to (re)open.
  BOOL32 dllSetRatio(u8 byAudioMode, BOOL32 bEncoder, BOOL32* pbRecreated);
  // Closes any open instance and opens one with buffers of these capacities.
  BOOL32 dllInit(s32 nMaxSrcLen, s32 nMaxDesLen, u8 byMode, BOOL32 bEncoder);
  // Encodes or decodes one frame. *ppbyDesBuf points into the adapter's own
  // buffer, valid until the next call. Returns 1 on success; 0, or the
  // library's non-zero code for a failed decode.
  s32 dllConvert(const u8* pbySrcBuf, s32 nSrcLen, u8** ppbyDesBuf, s32* pnDesLen);
  // Closes the instance and frees all buffers. Returns 1.
  BOOL32 dllFree();

  u8 GetCurAudioMode() const { return m_byCurMode; }
  u32 GetAacLcFlag() const { return m_dwAacLcFlag; }
  s32 GetMaxSrcLen() const { return m_nMaxSrcLen; }
  bool IsOpen() const { return m_hCodec != nullptr; }

 protected:
  u8* m_pbyOpusPacketBuf = nullptr;  // encoder, modes 21..24
  u8* m_pbyLastOpusBuf = nullptr;    // encoder, modes 21..24
  u32 m_dwOpusState1 = 0;
  u32 m_dwOpusState2 = 0;
  u8* m_pbyPreSrcBuf = nullptr;  // raw, m_nMaxSrcLen + 16 bytes
  u8* m_pbyPreDstBuf = nullptr;  // raw, m_nMaxDesLen + 16 bytes
  u8* m_pbySrcBuf = nullptr;     // 16-byte aligned inside m_pbyPreSrcBuf
  u8* m_pbyDesBuf = nullptr;     // 16-byte aligned inside m_pbyPreDstBuf
  s32 m_nMaxSrcLen = 0;
  s32 m_nMaxDesLen = 0;
  u32 m_dwPayloadType = AUDIO_PAYLOAD_NONE;
  u32 m_dwSamplesPerSecond = 0;
  u32 m_dwChannels = 1;
  u32 m_dwChannelForAAC = ZQAUD_AAC_OUT_CHANNELS;  // decoded AAC PCM is always stereo
  BOOL32 m_bEncoder = TRUE;
  BOOL32 m_bOpus = FALSE;
  u8 m_byCurMode = 0xFF;  // 255 = none
  BOOL32 m_bReCreate = FALSE;
  ZqAudHandle m_hCodec = nullptr;
  u32 m_dwAacLcFlag = 0;  // 5 for a decoder in mode 14 or 16
  u32 m_dwScratch1 = 0;   // cleared on every (re)open; free for derived classes
  u32 m_dwScratch2 = 0;

 private:
  void ReportVersion(u32 dwCodecType, bool bEncoder);
};

#endif  // RT_AUDIO_AUDCODEC_H
