#include "video/RecVidEncWrappper.h"

#include <cstring>
#include <new>

#include "base/AnnexB.h"
#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/Platform.h"
#include "recordtransfer/rt_results.h"
#include "video/RecVidCompWrapper.h"

namespace {

// How long one wait on the out link lasts before the thread's flag is looked
// at again; Abort ends it at once.
constexpr u32 kLinkWaitMs = 50;

// Drops, in place, the NAL units the MP4 writer does not store (SEI, access
// unit delimiters, filler): it refuses a whole picture that holds one.
// Kept units move left with their own start codes. Returns the new length.
u32 KeepStorableNalUnits(u8* p, u32 len) {
  u32 dwOut = 0;
  u32 dwPos = 0;
  TAnnexBUnit tUnit{};
  while (AnnexBNextUnit(p, len, &dwPos, &tUnit)) {
    const u8 type = p[tUnit.dwStart] & 0x1F;
    if (tUnit.dwLen != 0 && type != 6 && type != 9 && type != 12) {
      const u32 dwUnitBytes = dwPos - tUnit.dwCodePos;
      std::memmove(p + dwOut, p + tUnit.dwCodePos, dwUnitBytes);
      dwOut += dwUnitBytes;
    }
  }
  return dwOut;
}

}  // namespace

CRecVidEncWrappper::CRecVidEncWrappper() : CStageTask("CRecVidEncWrappper", "videoEncW") {}

CRecVidEncWrappper::~CRecVidEncWrappper() { Destroy(); }

void CRecVidEncWrappper::Destroy() {
  // The thread uses the encoder and the statistics; it is joined first.
  DestroyTask();
  m_pcEncoder.reset();
  m_tVideoEncParam = TVideoEncParam{};
  m_dwEncodedCnt = 0;
}

u16 CRecVidEncWrappper::InitRecVidEncWrapper(CRecVidCompWrapper* pcVidCompWrapper, CMediaLink* pcOutLink) {
  if (m_bInit) return RT_OK;
  if (pcVidCompWrapper == nullptr) {
    LOG_ERROR("[quit]>>> pcVidCompWrapper is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (pcOutLink == nullptr) {
    LOG_ERROR("[quit]>>> pcOutLink is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  m_pcVidCompWrapper = pcVidCompWrapper;
  m_pcOutLink = pcOutLink;
  m_pcEncoder.reset(new (std::nothrow) CVidEncoder);
  if (!m_pcEncoder) {
    LOG_ERROR("[quit]>>> m_pcVidEncoder is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  m_tVideoEncParam = TVideoEncParam{};
  m_tVideoEncParam.m_byEncType = VID_PT_H264;
  m_tVideoEncParam.m_wIDRInterval = 150;
  m_tVideoEncParam.m_byMaxQP = 50;
  m_tVideoEncParam.m_byMinQP = 20;
  m_tVideoEncParam.m_wBitRate = 2048;
  m_tVideoEncParam.m_wWidth = 1920;
  m_tVideoEncParam.m_wHeight = 1080;
  m_tVideoEncParam.m_byFrameRate = 15;
  m_tVideoEncParam.m_byLevelPreset = 1;
  if (g_bIsSupportIntelHW.load()) {
    m_tVideoEncParam.m_byLevelPreset = 2;
    m_pcEncoder->SetUseHwEncoder(TRUE);
  } else {
    m_pcEncoder->SetUseHwEncoder(FALSE);
  }
  m_pcEncoder->SetVideoEncParam(&m_tVideoEncParam);
  m_pcEncoder->SetLookAhead(kTransferLookAhead);

  return static_cast<u16>(StartStageThread());
}

u16 CRecVidEncWrappper::SetVidEncParam(u16 wHeight, u16 wWidth, u8 byMediaType, u8 byFrameRate, u16 wBitrateKbps,
                                       u16 wKeyFrameInterval) {
  if (!CheckInitialised("SetVidEncParam")) return RT_ERR_GENERIC;
  m_tVideoEncParam.m_byEncType = byMediaType;
  m_tVideoEncParam.m_byFrameRate = byFrameRate;
  if (wBitrateKbps != 0) m_tVideoEncParam.m_wBitRate = wBitrateKbps;
  if (wKeyFrameInterval != 0) m_tVideoEncParam.m_wIDRInterval = wKeyFrameInterval;
  m_tVideoEncParam.m_wWidth = wWidth;
  m_tVideoEncParam.m_wHeight = wHeight;
  return m_pcEncoder->SetVideoEncParam(&m_tVideoEncParam) == RT_OK ? RT_OK : RT_ERR_GENERIC;
}

u16 CRecVidEncWrappper::StartVidEnc(BOOL32 bStart) {
  if (!CheckInitialised("StartVidEnc")) return RT_ERR_GENERIC;
  if (bStart) m_dwVidPathError = RT_OK;
  return static_cast<u16>(SetStageStarted(bStart, "StartVidEnc"));
}

void CRecVidEncWrappper::RealTaskProcess(u32 nTaskId) {
  LOG_INFO("[Rec][Status][CRecVidEncWrappper] Thread running begin--- nTaskId=%d\n", nTaskId);
  if (nTaskId != 0) return;
  std::unique_ptr<u8[]> pEncOutData(new (std::nothrow) u8[VID_ENC_OUT_SIZE]);
  if (!pEncOutData) {
    // Pictures are still taken and given back, so the transfer ends (with an
    // error) instead of stalling the compositor.
    LOG_ERROR("Memory allocation failed with operator \"new\". pointer pEncOutData = NULL.\n");
  }
  BOOL32 bFirstPic = TRUE;
  BOOL32 bForceKey = FALSE;
  m_bLostPictures = FALSE;
  m_bKeyDue = FALSE;
  while (m_pTaskRunning[nTaskId].load()) {
    if (!m_bInit || !m_bStart) {
      plat::SleepMs(3);
      continue;
    }
    TVidEncInData* ptPic = nullptr;
    BOOL32 bEnd = FALSE;
    if (m_pcVidCompWrapper->GetEncInData(&ptPic, &m_tCurMode, &bEnd, &m_pTaskRunning[nTaskId]) != RT_OK) {
      if (!m_pTaskRunning[nTaskId].load()) break;
      LOG_ERROR("[Rec]GetCompInData failed.\n");
      continue;
    }
    const u32 dwRate = FrameRate();
    if (bEnd) {
      // The pictures the encoder still holds belong to this transfer: they
      // are written before its end is told.
      if (pEncOutData) {
        if (m_pcEncoder->Drain() != RT_OK) m_bLostPictures = TRUE;
        WriteReadyPictures(pEncOutData.get());
      }
      const u32 dwEncoded = m_dwEncodedCnt.load();
      if (CVidPathStatis* pcStatis = m_pcStatis.load()) {
        pcStatis->dwEncCnt = dwEncoded;
        pcStatis->dwVidTimeLastMs = static_cast<u32>(static_cast<u64>(dwEncoded) * 1000 / dwRate);
        pcStatis->Print();
        pcStatis->Clear();
      }
      const u32 dwErr = m_pcVidCompWrapper->GetVidPathError();
      m_dwVidPathError = dwErr != RT_OK ? dwErr : (m_bLostPictures ? u32{RT_ERR_GENERIC} : u32{RT_OK});
      // The end follows the last picture on the link.
      if (!PushEnd()) LOG_ERROR("[Rec]The end of the video could not be handed on.\n");
      m_bStart = FALSE;
      m_dwEncodedCnt = 0;
      bFirstPic = TRUE;
      bForceKey = FALSE;
      m_bLostPictures = FALSE;
      m_bKeyDue = FALSE;
      ++m_dwVideoOverCnt;
      continue;
    }
    if (!pEncOutData) {
      m_bLostPictures = TRUE;
      m_pcVidCompWrapper->ReturnEncInData(ptPic);
      continue;
    }
    if (bFirstPic) {
      // Nothing of an earlier transfer may go into this one's file.
      m_pcEncoder->DiscardPending();
      bForceKey = TRUE;
      bFirstPic = FALSE;
    }
    // The picture's output time travels with it through the encoder.
    TIn420Data tIn{ptPic, bForceKey, ptPic->dwPtsMs};
    if (m_pcEncoder->SendPicture(&tIn) == RT_OK) {
      bForceKey = FALSE;
    } else {
      LOG_ERROR("[Rec]Encode one video frame failed.\n");
    }
    // The encoder keeps its own copy of what it holds back.
    m_pcVidCompWrapper->ReturnEncInData(ptPic);
    WriteReadyPictures(pEncOutData.get());
  }
  LOG_INFO("[Rec][Status]RecVidEnc Thread running end --- nTaskId=%d\n", nTaskId);
}

u32 CRecVidEncWrappper::FrameRate() const {
  return m_tVideoEncParam.m_byFrameRate != 0 ? m_tVideoEncParam.m_byFrameRate : 15;
}

bool CRecVidEncWrappper::IsRunning() const { return m_pTaskRunning != nullptr && m_pTaskRunning[0].load(); }

void CRecVidEncWrappper::WriteReadyPictures(u8* pbyBuf) {
  BOOL32 bRestarted = FALSE;
  TOutPutData tOut{pbyBuf, 0, FALSE, 0};
  while (m_pcEncoder->PeekPicture(&tOut)) {
    // The consumer began a new file after the last picture: its first
    // picture must be a key frame, so the pictures not handed over yet are
    // coded again from one (once: a codec that ignores the request is not
    // asked for ever).
    if (m_bKeyDue && !tOut.bKeyFrame && !bRestarted) {
      bRestarted = TRUE;
      RestartAtKeyFrame();
      continue;
    }
    tOut.dwOutSize = KeepStorableNalUnits(tOut.pOutStreamData, tOut.dwOutSize);
    if (tOut.dwOutSize == 0) {
      LOG_ERROR("[Rec]Encode one empty video frame.\n");
      m_pcEncoder->DropPicture();
      continue;
    }
    TMediaBuffer tPicture;
    tPicture.abyData.assign(tOut.pOutStreamData, tOut.pOutStreamData + tOut.dwOutSize);
    tPicture.nPtsMs = tOut.dwPtsMs;
    tPicture.bKey = tOut.bKeyFrame != FALSE;
    m_pcEncoder->DropPicture();
    bRestarted = FALSE;
    m_bKeyDue = FALSE;
    if (tOut.bKeyFrame) {
      if (CVidPathStatis* pcStatis = m_pcStatis.load()) ++pcStatis->dwEncKeyFrameCnt;
    }
    ++m_dwEncodedCnt;
    if (!HandOver(std::move(tPicture))) m_bLostPictures = TRUE;
  }
}

bool CRecVidEncWrappper::HandOver(TMediaBuffer&& tPicture) {
  LinkStatus eStatus;
  while ((eStatus = m_pcOutLink->PushBuffer(std::move(tPicture), kLinkWaitMs)) == LinkStatus::kTimedOut) {
    if (!IsRunning()) return false;
  }
  if (eStatus != LinkStatus::kOk) return false;
  // The next picture depends on the consumer's verdict on this one.
  TLinkUpEvent tEvent;
  for (;;) {
    eStatus = m_pcOutLink->WaitUpstream(&tEvent, kLinkWaitMs);
    if (eStatus == LinkStatus::kTimedOut) {
      if (!IsRunning()) return false;
      continue;
    }
    if (eStatus != LinkStatus::kOk) return false;
    if (tEvent.eKind == LinkUpKind::kKeyFrameRequest) m_bKeyDue = TRUE;
    if (tEvent.eKind == LinkUpKind::kBufferDone) return true;
  }
}

bool CRecVidEncWrappper::PushEnd() {
  LinkStatus eStatus;
  while ((eStatus = m_pcOutLink->PushEvent(LinkItemKind::kEndOfStream, 0, kLinkWaitMs)) == LinkStatus::kTimedOut) {
    if (!IsRunning()) return false;
  }
  return eStatus == LinkStatus::kOk;
}

void CRecVidEncWrappper::RestartAtKeyFrame() {
  if (m_pcEncoder->RestartAtKeyFrame() != RT_OK) {
    LOG_ERROR("[Rec]Encode one video frame failed.\n");
    m_bLostPictures = TRUE;
  }
}
