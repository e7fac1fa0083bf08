#include "mp4/Mp4Sink.h"

#include "base/CodecWrapperLog.h"
#include "mp4/Mp4RecorderControl.h"
#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"

namespace {
// How long the worker waits for an item before it looks at its flags again.
constexpr u32 kWorkerWaitMs = 20;
}  // namespace

CMp4Sink::CMp4Sink(CMp4Recorder* pcWriter) : CStageTask("CMp4Sink", "mp4Sink"), m_pcWriter(pcWriter) {}

CMp4Sink::~CMp4Sink() {
  Stop();
  DestroyTask();
}

void CMp4Sink::SetLinks(CMediaLink* pcVideo, CMediaLink* pcAudio) {
  m_pcVideo = pcVideo;
  m_pcAudio = pcAudio;
  if (m_pcVideo != nullptr) m_pcVideo->SetConsumerWake(&m_cWake);
  if (m_pcAudio != nullptr) m_pcAudio->SetConsumerWake(&m_cWake);
  m_bConfigured = false;
}

StageStatus CMp4Sink::Configure() {
  if (m_pcWriter == nullptr || m_pcAudio == nullptr) {
    LOG_ERROR("[Rec]CMp4Sink has no %s.\n", m_pcWriter == nullptr ? "writer" : "audio link");
    return StageStatus::kFailed;
  }
  m_bConfigured = true;
  return StageStatus::kOk;
}

StageStatus CMp4Sink::Start() {
  if (!m_bConfigured) return StageStatus::kFailed;
  m_bVideoEnded = (m_pcVideo == nullptr);
  m_bAudioEnded = false;
  m_dwKeyRequests = 0;
  m_bStopped = false;
  m_bStart = TRUE;
  m_cWake.Notify();
  return StageStatus::kOk;
}

void CMp4Sink::Stop() {
  m_bStopped = true;
  m_bStart = FALSE;
  m_cWake.Notify();
}

StageStatus CMp4Sink::Process(u32 nWaitMs) {
  if (m_bStopped) return StageStatus::kStopped;
  for (int nLook = 0; nLook < 2; ++nLook) {
    if (m_bVideoEnded && m_bAudioEnded) return StageStatus::kEnded;
    // Noted before looking: an item pushed after the look still wakes the wait.
    const u64 qwSeen = m_cWake.Generation();
    TLinkItem tItem;
    if (!m_bAudioEnded) {
      const LinkStatus eStatus = m_pcAudio->Pull(&tItem, 0);
      if (eStatus == LinkStatus::kOk) {
        TakeAudio(tItem);
        return StageStatus::kOk;
      }
      if (eStatus == LinkStatus::kAborted) return StageStatus::kStopped;
    }
    if (!m_bVideoEnded) {
      const LinkStatus eStatus = m_pcVideo->Pull(&tItem, 0);
      if (eStatus == LinkStatus::kOk) {
        TakeVideo(tItem);
        return StageStatus::kOk;
      }
      if (eStatus == LinkStatus::kAborted) return StageStatus::kStopped;
    }
    if (nLook == 0 && !m_cWake.WaitAfter(qwSeen, nWaitMs)) return StageStatus::kIdle;
    if (m_bStopped) return StageStatus::kStopped;
  }
  return StageStatus::kIdle;
}

void CMp4Sink::TakeVideo(TLinkItem& tItem) {
  if (tItem.eKind == LinkItemKind::kEndOfStream) {
    // The audio held for pictures that will not come goes out.
    CMp4RecorderControl(*m_pcWriter).SetVideoEnded();
    m_bVideoEnded = true;
    SideEnded(FALSE);
    return;
  }
  if (tItem.eKind != LinkItemKind::kBuffer) return;
  TMediaBuffer& tBuf = tItem.tBuffer;
  const u32 dwTimeMs = static_cast<u32>(tBuf.nPtsMs);
  CMp4RecorderControl cWriter(*m_pcWriter);
  const int w = cWriter.SetVidDataAt(tBuf.abyData.data(), static_cast<u32>(tBuf.Size()), dwTimeMs);
  if (w == RT_MP4_NEW_FILE) {
    // The next file's first picture must be a key frame.
    ++m_dwKeyRequests;
    m_pcVideo->SendUpstream({LinkUpKind::kKeyFrameRequest, cWriter.GetSwitchToNextNum()});
  }
  if (w != RT_S_OK) LOG_ERROR("[Rec]Write one video frame failed.\n");
  m_pcVideo->SendUpstream({LinkUpKind::kBufferDone, dwTimeMs});
}

void CMp4Sink::TakeAudio(TLinkItem& tItem) {
  if (tItem.eKind == LinkItemKind::kEndOfStream) {
    m_bAudioEnded = true;
    SideEnded(TRUE);
    return;
  }
  if (tItem.eKind != LinkItemKind::kBuffer) return;
  m_pcWriter->SetAudData(tItem.tBuffer.abyData.data(), static_cast<u32>(tItem.tBuffer.Size()));
}

void CMp4Sink::SideEnded(BOOL32 bAudio) {
  // The worker goes idle before the report: the owner may start the next
  // stream as soon as it hears the last side end.
  if (m_bVideoEnded && m_bAudioEnded) m_bStart = FALSE;
  if (m_fnSideEnded) m_fnSideEnded(bAudio);
}

void CMp4Sink::RealTaskProcess(u32 nTaskId) {
  LOG_INFO("[Rec][Status][CMp4Sink] Thread running begin--- nTaskId=%d\n", nTaskId);
  while (m_pTaskRunning[nTaskId].load()) {
    if (!m_bStart || m_bStopped) {
      // Start and Stop notify the wake.
      m_cWake.WaitAfter(m_cWake.Generation(), kWorkerWaitMs);
      continue;
    }
    Process(kWorkerWaitMs);
  }
  LOG_INFO("[Rec][Status]CMp4Sink Thread running end --- nTaskId=%d\n", nTaskId);
}
