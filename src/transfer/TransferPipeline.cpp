#include "transfer/TransferPipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudioCommon.h"
#include "audio/RecAudDecWrapper.h"
#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/StageResults.h"
#include "base/StallWatch.h"
#include "base/VerboseLog.h"
#include "mp4/Mp4RecorderControl.h"
#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"
#include "video/RecVidCompWrapper.h"
#include "video/RecVidDecWrapper.h"
#include "video/RecVidEncWrappper.h"

namespace {

constexpr u8 kOutPayloadType = 106;  // H.264
constexpr u8 kOutAudioMode = AUDIO_MODE_AACLC_32K_MO;
// Each picture is answered before the next is handed over: one picture and
// the end of the stream at most.
constexpr size_t kVidLinkItems = 4;
// About two seconds of AAC frames: the sink takes them as they come.
constexpr size_t kAudLinkItems = 64;

// How a stage's set-up ended. Each stage answers in its own codes; they are
// named once here, and turned into the owner's code in one place, so a
// stage that could not create what it needs is not reported as a refusal.
enum class EStageSetup { kOk, kNoObject, kRefused };

EStageSetup SetupOf(u32 dwStageCode) {
  if (dwStageCode == RT_OK) return EStageSetup::kOk;
  return dwStageCode == RT_ERR_NO_OBJECT ? EStageSetup::kNoObject : EStageSetup::kRefused;
}

u16 OwnerCodeOf(EStageSetup e) {
  switch (e) {
    case EStageSetup::kOk: return RT_OK;
    case EStageSetup::kNoObject: return RT_ERR_NO_OBJECT;
    case EStageSetup::kRefused: break;
  }
  return RT_ERR_GENERIC;
}

u16 StageSetupCode(u32 dwStageCode) { return OwnerCodeOf(SetupOf(dwStageCode)); }

// Creates a stage (a missing one is logged as "[quit]>>> pchName is NULL.")
// and initialises it with fInit (a refusal is logged under pchInit).
template <class T, class FInit>
u16 MakeStage(std::unique_ptr<T>* pp, const char* pchName, const char* pchInit, FInit fInit) {
  pp->reset(new (std::nothrow) T);
  if (!*pp) {
    LOG_ERROR("[quit]>>> %s is NULL.\n", pchName);
    return RT_ERR_NO_OBJECT;
  }
  const u16 r = fInit(pp->get());
  if (r != RT_OK) LOG_ERROR("[Rec]--- Initialize Record Transfer --- %s failed.\n", pchInit);
  return r;
}

// The final schedule entry of a path: empty, starting and ending at dwTimeMs.
template <class TMode>
TMode FinalEntry(u32 dwTimeMs) {
  TMode t;
  memset(&t, 0, sizeof(t));
  t.dwVer = 1;
  t.dwSize = sizeof(t);
  t.dwStartTime = dwTimeMs;
  t.dwEndTime = dwTimeMs;
  return t;
}

}  // namespace

CTransferPipeline::CTransferPipeline() { m_cProgress.SetStallLimitMs(m_dwStallLimitMs); }

CTransferPipeline::~CTransferPipeline() { TearDown(); }

void CTransferPipeline::TearDown() {
  // Ends every wait inside the video path and on the links before the
  // threads are stopped.
  if (m_pcVidDec) m_pcVidDec->Abort();
  if (m_pcVidLink) m_pcVidLink->Abort();
  if (m_pcAudLink) m_pcAudLink->Abort();
  if (m_pcSink) m_pcSink->Stop();
  m_pcVidEnc.reset();
  m_pcVidComp.reset();
  m_pcVidDec.reset();
  m_pcAudDec.reset();
  m_pcSink.reset();
  m_pcAudLink.reset();
  m_pcVidLink.reset();
  m_pcMp4.reset();
}

u16 CTransferPipeline::Build(CMp4Sink::SideEndedFn fnSideEnded) {
  TearDown();
  m_cVidStatis.Clear();
  const u16 wRet = [&]() -> u16 {
    u16 r = MakeStage(&m_pcMp4, "m_pcMp4Recoder", "", [](CMp4Recorder*) { return RT_OK; });
    if (r != RT_OK) return r;
    m_pcVidLink.reset(new (std::nothrow) CMediaLink("video", kVidLinkItems));
    m_pcAudLink.reset(new (std::nothrow) CMediaLink("audio", kAudLinkItems));
    m_pcSink.reset(new (std::nothrow) CMp4Sink(m_pcMp4.get()));
    if (!m_pcVidLink || !m_pcAudLink || !m_pcSink) {
      LOG_ERROR("[quit]>>> m_pcSink is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    // The paths' ends reach the owner whatever the host registers: without
    // them a transfer would never finish.
    m_pcSink->SetSideEnded(std::move(fnSideEnded));
    m_pcSink->SetLinks(m_pcVidLink.get(), m_pcAudLink.get());
    if (m_pcSink->StartThread() != RT_OK) return RT_ERR_GENERIC;
    r = MakeStage(&m_pcVidDec, "m_pcRecVidDec", "InitRecVidDecWrapper",
                  [](CRecVidDecWrapper* p) { return static_cast<u16>(p->InitRecVidDecWrapper()); });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcVidComp, "m_pcRecVidComp", "InitRecVidCompWrapper", [this](CRecVidCompWrapper* p) {
      return StageSetupCode(p->InitRecVidCompWrapper(m_pcVidDec.get(), m_pcMp4.get()));
    });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcVidEnc, "m_pcRecVidEnc", "InitRecVidEncWrapper", [this](CRecVidEncWrappper* p) {
      return StageSetupCode(p->InitRecVidEncWrapper(m_pcVidComp.get(), m_pcVidLink.get()));
    });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcAudDec, "m_pcRecAudDec", "InitRecAudDecWrapper",
                  [this](CRecAudDecWrapper* p) { return StageSetupCode(p->InitRecAudDecWrapper(m_pcAudLink.get())); });
    if (r != RT_OK) return r;
    // The audio encoder takes its mode once per wrapper.
    if (m_pcAudDec->SetAudioMode(kOutAudioMode) != RT_OK) {
      LOG_ERROR("[Rec]--- Initialize Record Transfer --- SetAudioMode(%u) failed.\n", kOutAudioMode);
      return RT_ERR_GENERIC;
    }
    m_pcVidDec->SetStatis(&m_cVidStatis);
    m_pcVidDec->SetProgress(&m_cProgress);
    m_pcVidComp->SetProgress(&m_cProgress);
    m_pcAudDec->SetProgress(&m_cProgress);
    m_pcVidComp->SetStatis(&m_cVidStatis);
    m_pcVidEnc->SetStatis(&m_cVidStatis);
    return RT_OK;
  }();
  if (wRet != RT_OK) TearDown();
  return wRet;
}

void CTransferPipeline::Start(u32 dwMode, u32 dwMp4SizeLimit, const CTransferOutput& cOutput) {
  const u32 dwWidth = cOutput.Width();
  const u32 dwHeight = cOutput.Height();
  m_dwFrameRate = cOutput.FrameRate();
  // Every stage is idle between transfers: the links start empty, and the
  // sink waits for a video end only when there is video.
  m_pcVidLink->Reset();
  m_pcAudLink->Reset();
  m_pcSink->SetLinks(dwMode == 1 ? m_pcVidLink.get() : nullptr, m_pcAudLink.get());
  if (m_pcSink->Configure() != StageStatus::kOk) LOG_ERROR("[Rec]The MP4 sink refused its links.\n");
  m_cProgress.ClearStalled();
  // An audio-only recording leaves the video path idle: it would never
  // receive a picture, and its end is not waited for.
  if (dwMode == 1) {
    m_pcVidDec->SetDstFrameRate(m_dwFrameRate);
    m_pcVidDec->StartVideoDec(TRUE);
    m_pcVidEnc->SetVidEncParam(dwHeight, dwWidth, kOutPayloadType, m_dwFrameRate, cOutput.BitrateKbps(),
                               cOutput.KeyFrameInterval());
    m_pcVidEnc->StartVidEnc(TRUE);
    m_pcVidComp->SetVidCompParam(dwHeight, dwWidth, kOutPayloadType, m_dwFrameRate);
    m_pcVidComp->StartVidComp(TRUE);
  }
  m_pcAudDec->StartAudioDec(TRUE);
  TPcmHead tHead;
  memset(&tHead, 0, sizeof(tHead));
  GetPcmHeadFromMode(kOutAudioMode, &tHead);
  // The AAC encoder starts with one frame of priming: trimmed, audio and
  // video start together.
  CMp4RecorderControl(*m_pcMp4).SetAudPrimingSamples(tHead.dwSamplesPerFrame);
  CMp4RecorderControl(*m_pcMp4).SetSizeLimitForTest(dwMp4SizeLimit);
  // With video, the pictures decide where a file ends (the audio counted at
  // its encoder's rate), so a run's files do not depend on thread timing.
  TAudEncParam tEnc;
  GetAudEncParamOfMode(kOutAudioMode, &tEnc);
  CMp4RecorderControl(*m_pcMp4).SetVideoLedSplit(dwMode == 1 ? TRUE : FALSE, tEnc.dwBitrate);
  m_pcMp4->SetVidParam(dwWidth, dwHeight, m_dwFrameRate);
  if (m_pcMp4->SetAudParam(tHead.dwSampleRate, tHead.dwChannels, tHead.nTimeLen, tHead.dwSamplesPerFrame) != RT_S_OK) {
    LOG_ERROR("[Rec]SetAudParam of the MP4 file failed.\n");
  }
  m_pcMp4->Start(TRUE);
  m_pcSink->Start();
}

u32 CTransferPipeline::Flush(u32 dwMode, u32 dwAudLastTime, u32 dwVidLastTime, tagRecordVidMode* ptVidFinal) {
  // Both tracks last until the recording's last frame, of either kind.
  const u32 dwEndMs = dwMode == 1 ? std::max(dwAudLastTime, dwVidLastTime) : dwAudLastTime;
  TRecordAudMode tAud = FinalEntry<TRecordAudMode>(dwEndMs);
  tagRecordVidMode tVid = FinalEntry<tagRecordVidMode>(dwEndMs);
  u32 dwFrameRate = m_dwFrameRate;
  u32 r = RT_OK;
  if (dwMode == 1) {
    const u32 rv = VidNextModeWhenFree(&tVid, &dwFrameRate, FALSE, TRUE);
    r = rv | m_pcAudDec->SetNextMode(&tAud, FALSE, TRUE);
  } else if (dwMode == 2) {
    r = m_pcAudDec->SetNextMode(&tAud, FALSE, TRUE);
  }
  if (ptVidFinal != nullptr) *ptVidFinal = tVid;
  return r;
}

u32 CTransferPipeline::CloseVideoSide() {
  m_pcVidDec->Reset();
  return m_pcVidEnc->GetVidPathError();
}

u32 CTransferPipeline::SetVidNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip) {
  if (!m_pcVidDec) return RT_ERR_GENERIC;
  return VidNextModeWhenFree(ptMode, pdwFrameRate, bSkip, FALSE);
}

long long CTransferPipeline::VideoProgress() const {
  long long ll = m_cVidStatis.dwEncCnt.load();
  ll += static_cast<long long>(m_cVidStatis.dwBlackCnt.load() + m_cVidStatis.dwUseLastFrmCnt.load()) << 24;
  ll += static_cast<long long>(m_cVidStatis.dwVidLastFrmTime.load()) << 32;
  return ll;
}

u32 CTransferPipeline::VidNextModeWhenFree(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip, BOOL32 bEnd) {
  CStallWatch cWatch;
  cWatch.Arm(plat::TickCountMs());
  for (;;) {
    const u32 r = m_pcVidDec->SetNextMode(ptMode, pdwFrameRate, bSkip, bEnd, FALSE);
    if (r != RT_AGAIN) return r;
    u32 dwIdleMs = 0;
    if (cWatch.Stalled(VideoProgress(), plat::TickCountMs(), m_dwStallLimitMs, &dwIdleMs)) {
      LOG_ERROR("[Rec]The video path took no new layout and made no progress for %u ms.\n", dwIdleMs);
      return RT_ERR_GENERIC;
    }
    VERBOSE("[Rec]Waiting for Dec NextMode.\n");
    plat::SleepMs(1);
  }
}

u32 CTransferPipeline::SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip) {
  if (!m_pcAudDec) return RT_ERR_GENERIC;
  return m_pcAudDec->SetNextMode(ptMode, bSkip, FALSE);
}

u32 CTransferPipeline::SetVidData(TMCFRAMEHDR* ptFrame) {
  if (!m_pcVidDec || !m_pcVidComp) {
    LOG_ERROR("[Rec]--- SetVidData failed. Initialize Record Transfer has not been done.\n");
    return RT_ERR_GENERIC;
  }
  if (ptFrame == nullptr) {
    LOG_ERROR("[Rec]--- SetVidData failed. ptVidFrameHDR == NULL.\n");
    return RT_ERR_GENERIC;
  }
  if (m_pcVidDec->SetDecInData(ptFrame) != RT_OK) {
    LOG_ERROR("[Rec]--- SetVidData failed. m_pcRecVidDec->SetDecInData() failed.\n");
    return RT_ERR_GENERIC;
  }
  m_cProgress.Moved();
  return RT_OK;
}

u32 CTransferPipeline::SetAudData(TMCFRAMEHDR* ptFrame) {
  if (!m_pcAudDec) return RT_ERR_GENERIC;
  const u32 r = m_pcAudDec->SetAudData(ptFrame);
  if (r == RT_OK) m_cProgress.Moved();
  return r;
}
