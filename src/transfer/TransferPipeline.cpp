#include "transfer/TransferPipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/AudioCommon.h"
#include "audio/RecAudDecWrapper.h"
#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "base/VerboseLog.h"
#include "recordtransfer/Mp4Recorder.h"
#include "recordtransfer/rt_results.h"
#include "transfer/NewMp4FileState.h"
#include "base/StallWatch.h"
#include "transfer/TransferSchedule.h"
#include "video/RecVidCompWrapper.h"
#include "video/RecVidDecWrapper.h"
#include "video/RecVidEncWrappper.h"

namespace {

constexpr u32 kOutFrameRate = CTransferSchedule::kOutFrameRate;
constexpr u32 kOutWidth = CTransferSchedule::kOutWidth;
constexpr u32 kOutHeight = CTransferSchedule::kOutHeight;
constexpr u8 kOutPayloadType = 106;  // H.264
constexpr u8 kOutAudioMode = AUDIO_MODE_AACLC_32K_MO;

// A stage's refusal of its initialisation, as the pipeline answers it.
u16 Refused(u32 dwResult) { return dwResult == RT_OK ? RT_OK : RT_ERR_GENERIC; }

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
  // Ends every wait inside the video path before its threads are stopped.
  if (m_pcVidDec) m_pcVidDec->Abort();
  m_pcVidEnc.reset();
  m_pcVidComp.reset();
  m_pcVidDec.reset();
  m_pcAudDec.reset();
  m_pcMp4.reset();
}

u16 CTransferPipeline::Build(IPathEndReport* pcEndReport, CNewMp4FileState* pcNewFile) {
  TearDown();
  m_cVidStatis.Clear();
  const u16 wRet = [&]() -> u16 {
    u16 r = MakeStage(&m_pcMp4, "m_pcMp4Recoder", "", [](CMp4Recorder*) { return RT_OK; });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcVidDec, "m_pcRecVidDec", "InitRecVidDecWrapper",
                  [](CRecVidDecWrapper* p) { return static_cast<u16>(p->InitRecVidDecWrapper()); });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcVidComp, "m_pcRecVidComp", "InitRecVidCompWrapper", [this](CRecVidCompWrapper* p) {
      return Refused(p->InitRecVidCompWrapper(m_pcVidDec.get(), m_pcMp4.get()));
    });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcVidEnc, "m_pcRecVidEnc", "InitRecVidEncWrapper", [this](CRecVidEncWrappper* p) {
      return Refused(p->InitRecVidEncWrapper(m_pcVidComp.get(), m_pcMp4.get()));
    });
    if (r != RT_OK) return r;
    r = MakeStage(&m_pcAudDec, "m_pcRecAudDec", "InitRecAudDecWrapper",
                  [this](CRecAudDecWrapper* p) { return Refused(p->InitRecAudDecWrapper(m_pcMp4.get())); });
    if (r != RT_OK) return r;
    // The audio encoder takes its mode once per wrapper.
    if (m_pcAudDec->SetAudioMode(kOutAudioMode) != RT_OK) {
      LOG_ERROR("[Rec]--- Initialize Record Transfer --- SetAudioMode(%u) failed.\n", kOutAudioMode);
      return RT_ERR_GENERIC;
    }
    // The paths report their end whatever the host registers: without it a
    // transfer would never finish.
    m_pcVidEnc->SetTransOverCB(pcEndReport);
    m_pcAudDec->SetTransOverCB(pcEndReport);
    m_pcVidEnc->SetNewFileState(pcNewFile);
    m_pcVidDec->SetStatis(&m_cVidStatis);
    m_pcVidDec->SetProgress(&m_cProgress);
    m_pcVidComp->SetProgress(&m_cProgress);
    m_pcAudDec->SetProgress(&m_cProgress);
    m_pcVidComp->SetStatis(&m_cVidStatis);
    m_pcVidEnc->SetStatis(&m_cVidStatis);
    m_pcAudDec->SetNewFileState(pcNewFile);
    return RT_OK;
  }();
  if (wRet != RT_OK) TearDown();
  return wRet;
}

void CTransferPipeline::Start(u32 dwMode, u32 dwMp4SizeLimit) {
  m_cProgress.ClearStalled();
  // An audio-only recording leaves the video path idle: it would never
  // receive a picture, and its end report is not waited for.
  if (dwMode == 1) {
    m_pcVidDec->SetDstFrameRate(kOutFrameRate);
    m_pcVidDec->StartVideoDec(TRUE);
    m_pcVidEnc->SetVidEncParam(kOutHeight, kOutWidth, kOutPayloadType, kOutFrameRate);
    m_pcVidEnc->StartVidEnc(TRUE);
    m_pcVidComp->SetVidCompParam(kOutHeight, kOutWidth, kOutPayloadType, kOutFrameRate);
    m_pcVidComp->StartVidComp(TRUE);
  }
  m_pcAudDec->SetVideoSidePresent(dwMode == 1);
  m_pcAudDec->StartAudioDec(TRUE);
  TPcmHead tHead;
  memset(&tHead, 0, sizeof(tHead));
  GetPcmHeadFromMode(kOutAudioMode, &tHead);
  // The AAC encoder starts with one frame of priming: trimmed, audio and
  // video start together.
  m_pcMp4->SetAudPrimingSamples(tHead.dwSamplesPerFrame);
  m_pcMp4->SetSizeLimitForTest(dwMp4SizeLimit);
  // With video, the pictures decide where a file ends (the audio counted at
  // its encoder's rate), so a run's files do not depend on thread timing.
  TAudEncParam tEnc;
  GetAudEncParamOfMode(kOutAudioMode, &tEnc);
  m_pcMp4->SetVideoLedSplit(dwMode == 1 ? TRUE : FALSE, tEnc.dwBitrate);
  m_pcMp4->SetVidParam(kOutWidth, kOutHeight, kOutFrameRate);
  if (m_pcMp4->SetAudParam(tHead.dwSampleRate, tHead.dwChannels, tHead.nTimeLen, tHead.dwSamplesPerFrame) != RT_S_OK) {
    LOG_ERROR("[Rec]SetAudParam of the MP4 file failed.\n");
  }
  m_pcMp4->Start(TRUE);
}

u32 CTransferPipeline::Flush(u32 dwMode, u32 dwAudLastTime, u32 dwVidLastTime, tagRecordVidMode* ptVidFinal) {
  // Both tracks last until the recording's last frame, of either kind.
  const u32 dwEndMs = dwMode == 1 ? std::max(dwAudLastTime, dwVidLastTime) : dwAudLastTime;
  TRecordAudMode tAud = FinalEntry<TRecordAudMode>(dwEndMs);
  tagRecordVidMode tVid = FinalEntry<tagRecordVidMode>(dwEndMs);
  u32 dwFrameRate = kOutFrameRate;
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
