/*
 * Encodes PCM frames in one audio mode. SetAudioMode must run first: it chooses the mode and
 * derives the frame size, frames per second and kbps from the mode table. EncAudData accepts
 * exactly one frame of that size, reopens the codec in encoder direction through dllSetRatio, and
 * copies the library's output into the caller's buffer.
 */
#include "audio/AudioEnc.h"

#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/StageResults.h"
#include "recordtransfer/rt_results.h"

// Mode 16: 1024 × 1 × (16 / 8) = 2048 bytes per frame.
u32 CAudioEnc::GetFrameBytes() const {
  return m_tPcmHead.dwSamplesPerFrame * m_tPcmHead.dwChannels * (m_tPcmHead.dwBitsPerSample / 8);
}

u16 CAudioEnc::SetAudioMode(u8 byMode) {
  if (byMode >= AUDIO_MODE_NUM) {
    LOG_ERROR("[Rec]Input AudioMode is not in the legal range of 0~%d!:byMode=%d\n", AUDIO_MODE_MAX, byMode);
    return RT_ERR_GENERIC;
  }
  // Modes 0..3 have no encoder row, so they are raised to mode 4.
  if (byMode < 4) byMode = 4;
  if (byMode == m_byAudioMode) return RT_OK;
  m_bReCreate = TRUE;
  m_byAudioMode = byMode;
  // An Opus mode is still stored and flagged for re-creation before it is refused.
  if (IsOpusAudioMode(byMode)) {
    m_bOpus = TRUE;
    LOG_ERROR("[Rec]Opus encode mode is not supported.\n");
    return RT_ERR_GENERIC;
  }
  m_bOpus = FALSE;
  TPcmHead head{};
  if (!GetPcmHeadFromMode(byMode, &head)) {
    LOG_ERROR("[Rec]GetPcmHeadFromMode() failed, This AudioMode does not exist!: byAudioMode=%d\n", byMode);
    return RT_ERR_GENERIC;
  }
  // Frames per second rounded up: 32 ms gives (1000 + 31) / 32 = 32. Modes 25..28 halve it, so 15
  // ms gives 67 and then 33.
  u32 fps = head.nTimeLen ? (1000 + head.nTimeLen - 1) / head.nTimeLen : 0;
  if (byMode >= 25 && byMode <= 28) fps >>= 1;
  m_dwFramesPerSec = fps;
  TAudEncParam enc{};
  GetAudEncParamOfMode(byMode, &enc);
  m_dwKbps = enc.dwBitrate / 1000;
  m_tPcmHead = head;
  m_dwChannels = head.dwChannels;
  LOG_INFO("[Rec][Status]set audio mode --- m_byAudioMode=%d\n", byMode);
  // RT_AENC_MODE_SET, unlike RT_OK at the same-mode return above, tells the caller the mode
  // changed.
  return RT_AENC_MODE_SET;
}

u16 CAudioEnc::EncAudData(const u8* pPcmData, u32 dwSize, u8* pOut, u32* pdwOutLen) {
  if (pPcmData == nullptr || dwSize == 0 || pOut == nullptr || pdwOutLen == nullptr) {
    LOG_ERROR("[Rec]Input param is invalid!:pPcmData=0x%p,dwSize=%d\n", static_cast<const void*>(pPcmData), dwSize);
    return RT_ERR_GENERIC;
  }
  if (m_byAudioMode >= AUDIO_MODE_NUM) {
    LOG_ERROR("[Rec]Encoder's AudioMode is not in the legal range of 0~%d!: m_byAudioMode=%d\n", AUDIO_MODE_MAX,
              m_byAudioMode);
    return RT_AENC_ERR_MODE;
  }
  // Input must be exactly one frame. A different size is refused before the codec is touched.
  const u32 std = GetFrameBytes();
  if (dwSize != std) {
    LOG_ERROR("[Rec]InputSize=%d, StdSize=%d\n", dwSize, std);
    LOG_ERROR("[Rec]The size of inputted PcmData doesn't match with m_byAudioMode:%u\n", m_byAudioMode);
    return RT_AENC_ERR_SIZE;
  }
  BOOL32 bRecreated = FALSE;
  if (!dllSetRatio(m_byAudioMode, TRUE, &bRecreated)) {
    LOG_ERROR("[Rec]AudCodecSetRatio() failed. m_byAudioMode=%d\n", m_byAudioMode);
    return RT_AENC_ERR_OPEN;
  }
  u8* enc = nullptr;
  s32 encLen = 0;
  if (dllConvert(pPcmData, static_cast<s32>(dwSize), &enc, &encLen) != 1) {
    LOG_ERROR("[Rec]AudCodecConvert() failed!\n");
    return RT_AENC_ERR_ENCODE;
  }
  // pOut needs room for encLen bytes.
  if (encLen > 0 && enc != nullptr) {
    std::memcpy(pOut, enc, static_cast<size_t>(encLen));
    *pdwOutLen = static_cast<u32>(encLen);
    return RT_OK;
  }
  // Returns RT_OK with no data, leaving *pdwOutLen as the caller set it.
  LOG_WARN("[Rec]audio encoding output frame size = 0.\n");
  return RT_OK;
}
