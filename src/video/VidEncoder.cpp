/*
 * Puts one picture-in, frame-out interface over three encoder back-ends. SetVideoEncParam fits the
 * size to the media type and only marks the parameters changed. The next SendPicture then drains
 * the old back-end, opens the first back-end that accepts the record, scales the picture (and
 * filters 720x576 MPEG-4), queues a copy and encodes it. Encoded frames wait in m_cPending beside
 * their raw pictures until PeekPicture and DropPicture hand them out, so RestartAtKeyFrame can
 * encode pictures not yet written again, starting with a key frame. m_bEncParamChanged is the one
 * flag that makes the next picture open a fresh back-end.
 */
#include "video/VidEncoder.h"

#include <atomic>
#include <cstring>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/StageResults.h"
#include "video/VidDecoder.h"  // VidPayloadName
#include "video/VideoCommon.h"

namespace {

// Encoders alive in the process; the newest one's index is the count.
std::atomic<u32> g_dwVidEncoderCount{0};

const u32 kScaleInputMode = 2;

// Fits the encoding size to what the media type can code.
void FitEncodingSize(TVideoEncParam* p) {
  u32 w = RoundUp(p->m_wWidth, 2);
  u32 h = RoundUp(p->m_wHeight, 2);
  switch (p->m_byEncType) {
    case VID_PT_H265:
      w = RoundUp(w, 64);
      break;
    case VID_PT_MPEG2:
    case VID_PT_MPEG4:
      w = RoundUp(w, 16);
      h = RoundUp(h, 16);
      break;
    case VID_PT_H261:
      // Only the two listed sizes pass unchanged, and any other size is chosen from the width
      // alone: 320x240 becomes 352x288, and 160x120 becomes 176x144.
      if (!((w == 176 && h == 144) || (w == 352 && h == 288))) {
        if (w > 176) {
          w = 352, h = 288;
        } else {
          w = 176, h = 144;
        }
      }
      break;
    case VID_PT_H263:
    case VID_PT_H263P: {
      // The five listed sizes pass unchanged; any other width maps to the first listed width not
      // below it, above 1024 to 1280x1024, and the height follows: 720x576 becomes 800x600,
      // 1000x700 becomes 1024x768, 1100x600 becomes 1280x1024.
      const bool bKeep = (w == 352 && h == 288) || (w == 640 && h == 480) || (w == 800 && h == 600) ||
                         (w == 1024 && h == 768) || (w == 1280 && h == 1024);
      if (!bKeep) {
        if (w <= 352) {
          w = 352, h = 288;
        } else if (w <= 640) {
          w = 640, h = 480;
        } else if (w <= 800) {
          w = 800, h = 600;
        } else if (w > 1024) {
          w = 1280, h = 1024;
        } else {
          w = 1024, h = 768;
        }
      }
      break;
    }
    default:
      break;
  }
  p->m_wWidth = static_cast<u16>(w);
  p->m_wHeight = static_cast<u16>(h);
}


}  // namespace

const char* VidEncoderTypeName(u8 byType) {
  switch (byType) {
    case em_Enc_None: return "None";
    case em_Enc_HW: return "HW";
    case em_Enc_VFW: return "VFW";
    case em_Enc_VU: return "VU";
    default: return "Unknown";
  }
}

u32 CVidEncoder::InstanceCount() { return g_dwVidEncoderCount.load(); }

// Members are built in declaration order, so m_wEncIndex and m_bSingleSlice are set before the
// back-ends read them. The index is the live count after the increment, so an index can repeat
// once earlier encoders are destroyed.
CVidEncoder::CVidEncoder()
    : m_wEncIndex(static_cast<u16>(++g_dwVidEncoderCount)),
      m_cHw(m_wEncIndex),
      m_cQuro(m_wEncIndex, m_bSingleSlice),
      m_cVfw(m_wEncIndex, m_bSingleSlice) {
  m_cLock.SemCreate();
  // Each back-end is told its output buffer holds VID_ENC_OUT_SIZE bytes, so this shared buffer
  // must be exactly that large.
  m_vecBits.resize(VID_ENC_OUT_SIZE);
}

CVidEncoder::~CVidEncoder() {
  // The back-ends are closed before the queue and the scratch buffers are freed, and the live
  // count drops last.
  CloseAll();
  m_cPending.Clear();
  FreeRawYuvData(&m_tScaleBuf);
  FreeRawYuvData(&m_tFilterBuf);
  --g_dwVidEncoderCount;
}

u16 CVidEncoder::SetVideoEncParam(TVideoEncParam* p) {
  // These checks run before the lock and reject the record without touching the current parameters
  // or the open back-end.
  if (p == nullptr || p->m_wWidth == 0 || p->m_wHeight == 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. EncSize: %ux%u\n", m_wEncIndex, p ? p->m_wWidth : 0u,
              p ? p->m_wHeight : 0u);
    return RT_ERR_GENERIC;
  }
  if (!VidPayloadKnown(p->m_byEncType)) {
    LOG_ERROR("[Rec][Encoder:%d] Input MediaType is error. tVideoEncParam.m_byEncType=%u\n", m_wEncIndex,
              p->m_byEncType);
    return RT_VENC_ERR_NO_CODEC;
  }
  if (p->m_wBitRate == 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input BitRate is error. tVideoEncParam.m_wBitRate=0\n", m_wEncIndex);
    return RT_VENC_ERR_ENCODE;
  }
  CAutoLockCom cLock(&m_cLock);
  TVideoEncParam tFitted = *p;
  FitEncodingSize(&tFitted);
  // The fitted copy is compared, so a new record that fits to the parameters already in force
  // counts as unchanged and keeps the open back-end.
  if (std::memcmp(&tFitted, &m_tVideoEncParam, sizeof(TVideoEncParam)) == 0) return RT_OK;
  LOG_INFO("[Encoder:%d] The encoding parameters that the user just set are changed compared to the previous one: "
           "m_bEncParamChanged = TRUE \n",
           m_wEncIndex);
  // The reopen waits for the next SendPicture, which runs under the same lock, so a parameter
  // change never interrupts an encode in progress.
  m_bEncParamChanged = TRUE;
  m_tVideoEncParam = tFitted;
  return RT_OK;
}

void CVidEncoder::CloseAll() {
  // The test back-end is closed as well, in case one was set after a real back-end opened.
  // m_byEncoderType is left as it was.
  if (m_pcTestBackend != nullptr) m_pcTestBackend->Close();
  for (IVidEncBackend* pcBackend : Backends()) pcBackend->Close();
  m_pcBackend = nullptr;
}

BOOL32 CVidEncoder::OpenBackend() {
  CloseAll();
  if (m_pcTestBackend != nullptr) {
    m_pcBackend = m_pcTestBackend->Open(&m_tVideoEncParam) ? m_pcTestBackend : nullptr;
    m_byEncoderType = m_pcBackend != nullptr ? m_pcBackend->Type() : u8{em_Enc_None};
    return m_pcBackend != nullptr;
  }
  const u8 byType = m_tVideoEncParam.m_byEncType;
  m_byEncoderType = em_Enc_None;
  for (IVidEncBackend* pcBackend : Backends()) {
    // Hardware is tried only while it is allowed and only for H.264 or H.265; otherwise the search
    // starts with the codec library.
    if (pcBackend == &m_cHw && !(m_bUseHwEncoder && (byType == VID_PT_H264 || byType == VID_PT_H265))) continue;
    if (pcBackend->Open(&m_tVideoEncParam)) {
      m_pcBackend = pcBackend;
      m_byEncoderType = pcBackend->Type();
      return TRUE;
    }
    if (pcBackend == &m_cHw) {
      LOG_ERROR("[Encoder:%d][HW] InitHwEncoder() failed, so close HW encoder and open SW encoder: "
                "m_bUseHwEncoder = FALSE\n",
                m_wEncIndex);
      // One failed hardware open disables hardware for this encoder, so every later open goes
      // straight to the software back-ends.
      m_bUseHwEncoder = FALSE;
    }
  }
  LOG_ERROR("[Rec][Encoder:%d] All kind of encoder have create failed. \n", m_wEncIndex);
  return FALSE;
}

u16 CVidEncoder::ResizeAndEncode(TIn420Data* ptIn, TOutPutData* ptOut) {
  if (ptIn == nullptr || ptOut == nullptr || ptIn->pInData == nullptr || ptOut->pOutStreamData == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. tIn420Data.pInData=0x%p, OutPutData.pOutStreamData=0x%p\n",
              m_wEncIndex, ptIn ? static_cast<void*>(ptIn->pInData) : nullptr,
              ptOut ? static_cast<void*>(ptOut->pOutStreamData) : nullptr);
    return RT_ERR_GENERIC;
  }
  // The output is cleared first, so a rejected picture, or one the back-end holds back, leaves an
  // empty frame while the call still returns RT_OK.
  ptOut->dwOutSize = 0;
  ptOut->bKeyFrame = FALSE;
  const u16 wRet = SendPicture(ptIn);
  if (wRet != RT_OK) return wRet;
  ReceivePicture(ptOut);  // nothing while the back-end holds the picture back
  return RT_OK;
}

u16 CVidEncoder::SendPicture(TIn420Data* ptIn) {
  if (ptIn == nullptr || ptIn->pInData == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. tIn420Data.pInData=0x%p\n", m_wEncIndex,
              ptIn ? static_cast<void*>(ptIn->pInData) : nullptr);
    return RT_ERR_GENERIC;
  }
  TVidEncInData* ptPic = ptIn->pInData;
  if (ptPic->pDataY == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. tIn420Data.pInData->pDataY=NULL\n", m_wEncIndex);
    return RT_ERR_GENERIC;
  }
  if (ptPic->dwWidth == 0 || ptPic->dwHeight == 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input param is error. WxH=%dx%d\n", m_wEncIndex, ptPic->dwWidth, ptPic->dwHeight);
    return RT_ERR_GENERIC;
  }
  if (ptPic->dwCompression != 0) {
    LOG_ERROR("[Rec][Encoder:%d] Input format is not I420. tIn420Data.pInData->dwCompression=%d (0-I420)\n",
              m_wEncIndex, ptPic->dwCompression);
    return RT_ERR_GENERIC;
  }
  CAutoLockCom cLock(&m_cLock);
  // On a failed open the flag stays TRUE and m_pcBackend stays null, so every following picture
  // tries to open a back-end again.
  if (m_bEncParamChanged) {
    // Pictures the old back-end holds are encoded with the old parameters.
    if (m_pcBackend != nullptr) DrainBackend();
    if (!OpenBackend()) return RT_VENC_ERR_NO_CODEC;
    LOG_INFO("[Encoder:%d][%s] Encoder is initialized successfully: m_bEncParamChanged = FALSE \n", m_wEncIndex,
             VidEncoderTypeName(m_byEncoderType));
    m_bEncParamChanged = FALSE;
  }

  const u32 dwEncW = m_tVideoEncParam.m_wWidth;
  const u32 dwEncH = m_tVideoEncParam.m_wHeight;
  u8* pbyPic = ptPic->pDataY;
  if (ptPic->dwWidth != dwEncW || ptPic->dwHeight != dwEncH) {
    // An I420 picture takes w*h*3/2 bytes, for example 1280x720 gives 1,382,400. The source stride
    // is taken to be its width.
    if (ReInitRawYuvData(&m_tScaleBuf, dwEncW * dwEncH * 3 / 2) != RT_OK ||
        m_cScaler.MergeZoom(pbyPic, ptPic->dwWidth, ptPic->dwHeight, ptPic->dwWidth, m_tScaleBuf.pY, dwEncW, dwEncH,
                            dwEncW, kScaleInputMode) == nullptr) {
      LOG_ERROR("[Rec][Encoder:%d] CVidScalerImgunit::MergeZoom() failed. Input_WxH=%dx%d\n", m_wEncIndex,
                ptPic->dwWidth, ptPic->dwHeight);
      return RT_VENC_ERR_ENCODE;
    }
    pbyPic = m_tScaleBuf.pY;
  }
  // Only 720x576 MPEG-4 pictures go through the filter. If SetParam, the buffer or Process fails,
  // the unfiltered picture is encoded instead of failing.
  if (dwEncW == 720 && dwEncH == 576 && m_tVideoEncParam.m_byEncType == VID_PT_MPEG4) {
    TImgParam tParam{};
    tParam.emImgType = 0;
    tParam.dwSrcBottom = dwEncH;
    tParam.dwSrcRight = dwEncW;
    tParam.dwDstBottom = dwEncH;
    tParam.dwDstRight = dwEncW;
    u16 wRet = m_cFilter.SetParam(tParam, 0);
    if (wRet != RT_OK) {
      LOG_ERROR("[Rec][Encoder:%d] CVidScalerImgunit::SetParam() failed!:wRet=%d\n", m_wEncIndex, wRet);
    } else if (ReInitRawYuvData(&m_tFilterBuf, dwEncW * dwEncH * 3 / 2) == RT_OK) {
      const u32 dwLuma = dwEncW * dwEncH;
      // The planes are Y at 0, U at w*h and V at w*h*5/4; for 720x576 that is 0, 414,720 and
      // 518,400, with strides 720 and 360.
      TImgPlaneParam tIn{{pbyPic, pbyPic + dwLuma, pbyPic + dwLuma * 5 / 4}, dwEncW, dwEncW / 2};
      u8* pF = m_tFilterBuf.pY;
      TImgPlaneParam tOutPl{{pF, pF + dwLuma, pF + dwLuma * 5 / 4}, dwEncW, dwEncW / 2};
      wRet = m_cFilter.Process(&tIn, &tOutPl);
      if (wRet != RT_OK) {
        LOG_ERROR("[Rec][Encoder:%d] CVidScalerImgunit::Process() failed!:wRet=%d\n", m_wEncIndex, wRet);
      } else {
        pbyPic = pF;
      }
    }
  }

  // A picture that arrives with no open back-end is rejected before it enters the pending queue.
  if (m_pcBackend == nullptr) {
    LOG_ERROR("[Rec][Encoder:%d] m_byEncoderType=%d (em_Codec_None:%d)\n", m_wEncIndex, m_byEncoderType,
              em_Enc_None);
    return RT_VENC_ERR_BACKEND;
  }
  // A force left by RestartAtKeyFrame is used up by this picture, whether or not its encode
  // succeeds.
  const BOOL32 bForce = ptIn->bForceKeyFrame || m_bForceNext;
  m_bForceNext = FALSE;
  // The copy is queued before encoding because EncodeNewest reads it from the queue and
  // RestartAtKeyFrame may encode it again. Dropping it on failure keeps raw and encoded entries
  // paired in order.
  m_cPending.AddRaw(pbyPic, dwEncW * dwEncH * 3 / 2, ptIn->dwPtsMs, bForce);
  const u16 wRet = EncodeNewest(bForce);
  if (wRet != RT_OK) m_cPending.DropNewestRaw();
  return wRet;
}

u16 CVidEncoder::EncodeNewest(BOOL32 bForce) {
  // This is the entry SendPicture or RestartAtKeyFrame has just added, so the queue always holds
  // at least one raw picture here.
  const CVidEncPending::TRaw& tRaw = m_cPending.RawAt(m_cPending.RawCount() - 1);
  TOutPutData tOut{m_vecBits.data(), 0, FALSE, 0};
  const u16 wRet = m_pcBackend->Encode(const_cast<u8*>(tRaw.vecPic.data()), &tOut, bForce);
  if (wRet != RT_OK) {
    // Only a hardware failure closes its back-end and marks a reopen, so the next picture goes to
    // software. Codec library and other failures leave the back-end open.
    switch (m_byEncoderType) {
      case em_Enc_HW:
        LOG_ERROR("[Encoder:%d][HW] HwEncode() failed, so close HW encoder and open SW encoder: m_bUseHwEncoder = "
                  "FALSE, m_bEncParamChanged = TRUE\n",
                  m_wEncIndex);
        m_cHw.Close();
        m_pcBackend = nullptr;
        m_bUseHwEncoder = FALSE;
        m_bEncParamChanged = TRUE;
        break;
      case em_Enc_VU:
        LOG_ERROR("[Rec][Encoder:%d][VU] QuroConvert() failed.\n", m_wEncIndex);
        break;
      default:
        LOG_ERROR("[Rec][Encoder:%d][VFW] VFWEncode() failed. nRet=%d\n", m_wEncIndex, wRet);
        break;
    }
    return RT_VENC_ERR_ENCODE;
  }
  // When the back-end holds the picture back, its raw entry waits without a frame; the next output
  // is paired with the oldest raw entry that lacks one.
  if (tOut.dwOutSize != 0) {
    KeepEncoded(tOut);
  } else if (!m_pcBackend->MayHoldBack()) {
    // Nothing held back and nothing out: the picture is gone (the caller
    // forgets it, as after a failure).
    LOG_ERROR("[Rec][Encoder:%d] The codec gave nothing for a picture; it is lost.\n", m_wEncIndex);
    return RT_VENC_ERR_ENCODE;
  }
  return RT_OK;
}

void CVidEncoder::KeepEncoded(const TOutPutData& tOut) {
  if (tOut.bKeyFrame && g_dwRecLogOn.load() != 0) {
    LOG_DEBUG("[Rec]=======>[Encoder:%d][%s] This is Key frame! Current key frame interval=%d.IdrSize=%d\n",
              m_wEncIndex, VidEncoderTypeName(m_byEncoderType), m_tVideoEncParam.m_wIDRInterval, tOut.dwOutSize);
  }
  m_cPending.AddEncoded(tOut.pOutStreamData, tOut.dwOutSize, tOut.bKeyFrame);
}

u16 CVidEncoder::DrainBackend() {
  // Each flushed frame is kept in order until the back-end reports 0 bytes or fails. A failure
  // leaves any frames already kept.
  for (;;) {
    TOutPutData tOut{m_vecBits.data(), 0, FALSE, 0};
    if (m_pcBackend->Flush(&tOut) != RT_OK) return RT_VENC_ERR_ENCODE;
    if (tOut.dwOutSize == 0) return RT_OK;
    KeepEncoded(tOut);
  }
}

u32 CVidEncoder::DropNotHandedOut(const char* pchWhen) {
  u32 dwLost = 0;
  // Frames pair with the oldest raw pictures, so the unmatched ones are always the newest. For
  // example, 5 raw and 3 encoded drops 2 and returns 2.
  for (; m_cPending.RawCount() > m_cPending.EncodedCount(); ++dwLost) m_cPending.DropNewestRaw();
  if (dwLost != 0)
    LOG_ERROR("[Rec][Encoder:%d] %u pictures the codec never handed out are lost (%s).\n", m_wEncIndex, dwLost,
              pchWhen);
  return dwLost;
}

u16 CVidEncoder::Drain() {
  CAutoLockCom cLock(&m_cLock);
  if (m_pcBackend == nullptr) return RT_OK;
  u16 wRet = DrainBackend();
  // Whatever the back-end could not hand out is lost; nothing may wait for it.
  if (DropNotHandedOut("drain") != 0 && wRet == RT_OK) wRet = RT_VENC_ERR_ENCODE;
  // A drained codec takes no further picture: the next one opens a fresh one.
  if (m_pcBackend->MayHoldBack()) m_bEncParamChanged = TRUE;
  return wRet;
}

BOOL32 CVidEncoder::PeekPicture(TOutPutData* ptOut) {
  CAutoLockCom cLock(&m_cLock);
  // A null output or no ready frame returns FALSE and changes nothing. The time stamp comes from
  // the oldest raw entry because m_dqEncoded[i] belongs to m_dqRaw[i].
  if (ptOut == nullptr || ptOut->pOutStreamData == nullptr || m_cPending.EncodedCount() == 0) return FALSE;
  const CVidEncPending::TEncoded& tEnc = m_cPending.OldestEncoded();
  const u32 dwBytes = static_cast<u32>(tEnc.vecBits.size());
  std::memcpy(ptOut->pOutStreamData, tEnc.vecBits.data(), dwBytes);
  ptOut->dwOutSize = dwBytes;
  ptOut->bKeyFrame = tEnc.bKey;
  ptOut->dwPtsMs = m_cPending.OldestRaw().dwPtsMs;
  return TRUE;
}

void CVidEncoder::DropPicture() {
  CAutoLockCom cLock(&m_cLock);
  // This does nothing while no frame is ready, so a raw picture still waiting for its frame is
  // never removed here.
  if (m_cPending.EncodedCount() != 0) m_cPending.PopOldest();
}

BOOL32 CVidEncoder::ReceivePicture(TOutPutData* ptOut) {
  CAutoLockCom cLock(&m_cLock);
  // PeekPicture and DropPicture lock again inside this call, so the copy and the removal happen as
  // one step under the outer lock.
  if (!PeekPicture(ptOut)) return FALSE;
  DropPicture();
  return TRUE;
}

u16 CVidEncoder::RestartAtKeyFrame() {
  CAutoLockCom cLock(&m_cLock);
  std::deque<CVidEncPending::TRaw> dqRaw = m_cPending.TakeRawForReencoding();
  // With nothing pending there is nothing to encode again, so only the next picture sent is
  // forced.
  if (dqRaw.empty()) {
    m_bForceNext = TRUE;
    return RT_OK;
  }
  // A back-end's own held pictures continue the old stream: a fresh one
  // codes the same pictures from a key frame on and hands them all out at
  // once (the new file waits for its first picture), and another fresh one
  // takes the pictures after them.
  const BOOL32 bHolds = m_pcBackend != nullptr && m_pcBackend->MayHoldBack();
  u16 wResult = RT_OK;
  // Without an open back-end every taken picture is lost. A back-end that holds pictures is
  // replaced, because OpenBackend closes all back-ends before opening one.
  if (m_pcBackend == nullptr || (bHolds && !OpenBackend())) wResult = RT_VENC_ERR_NO_CODEC;
  BOOL32 bForce = TRUE;
  // After the first failure the remaining pictures are not encoded. For example, with 3 pictures
  // where the second fails, only the first stays queued and the result is RT_VENC_ERR_ENCODE.
  for (CVidEncPending::TRaw& tRaw : dqRaw) {
    if (wResult == RT_OK) {
      m_cPending.AddRaw(tRaw.vecPic.data(), static_cast<u32>(tRaw.vecPic.size()), tRaw.dwPtsMs,
                        tRaw.bForce || bForce);
      if (EncodeNewest(tRaw.bForce || bForce) != RT_OK) {
        m_cPending.DropNewestRaw();
        wResult = RT_VENC_ERR_ENCODE;
      }
      bForce = FALSE;
    }
    // Every taken entry gives its buffer back for reuse, whether it was encoded again or lost.
    m_cPending.Recycle(std::move(tRaw));
  }
  // The fresh encoder is drained so all re-encoded pictures are ready together; another fresh one
  // then takes later pictures, and if that open fails a reopen is marked.
  if (bHolds && m_pcBackend != nullptr) {
    if (DrainBackend() != RT_OK) wResult = RT_VENC_ERR_ENCODE;
    if (DropNotHandedOut("restart") != 0) wResult = RT_VENC_ERR_ENCODE;
    if (!OpenBackend()) m_bEncParamChanged = TRUE;
  }
  if (wResult != RT_OK && m_pcBackend == nullptr) m_bEncParamChanged = TRUE;
  return wResult;
}

void CVidEncoder::DiscardPending() {
  CAutoLockCom cLock(&m_cLock);
  // With an empty queue the open back-end is kept, because it cannot hold any picture that was
  // taken.
  if (m_cPending.RawCount() == 0) return;
  m_cPending.Clear();
  // The back-end may still hold some of them: the next picture opens a fresh one.
  m_bEncParamChanged = TRUE;
}

u32 CVidEncoder::PendingCount() {
  CAutoLockCom cLock(&m_cLock);
  return m_cPending.RawCount();
}

void CVidEncoder::SetLookAhead(u32 dwPictures) {
  CAutoLockCom cLock(&m_cLock);
  m_cQuro.SetLookAhead(dwPictures);
  // The new look-ahead reaches the codec library only when it is reopened, so the next picture
  // forces that reopen.
  m_bEncParamChanged = TRUE;
}
