/*
 * Runs the composition stage: RealTaskProcess takes each closed step from the decode wrapper
 * through GetCompInData, and ComposeOne merges that step's window pictures into a record from the
 * output pool and queues it as full. For each window, ComposeOne uses the decoded picture, the
 * static BMP or black. The encode thread takes full records with GetEncInData and gives them back
 * with ReturnEncInData. FinishVideo sets m_bEnd, which GetEncInData reports only after the full
 * queue is empty. Every wait here is bounded by the progress object's stall check, and a stall
 * aborts the decode wrapper, which ends the video as failed.
 */
#include "video/RecVidCompWrapper.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/PipelineWait.h"
#include "base/Platform.h"
#include "recordtransfer/rt_results.h"
#include "video/RecVidDecWrapper.h"
#include "video/VideoCommon.h"

namespace {

// Process-wide composition timing, printed at the end of every transfer.
std::atomic<u64> g_qwMergeLastUs{0};
// Never reset in this code, so the total and the count printed by FinishVideo run across all
// transfers of the process.
std::atomic<u64> g_qwMergeTotalUs{0};
std::atomic<u32> g_dwMergeCnt{0};

// The input mode passed to the image library for composition.
const u32 kMergeInputMode = 2;

// The luma plane is set to 0 and both chroma planes (luma/2 bytes together) to 128. For 1280x720
// that is 921600 zero bytes then 460800 bytes of 128, so the buffer needs width*height*3/2 bytes.
void FillBlackI420(u8* pbyY, u32 dwWidth, u32 dwHeight) {
  const size_t luma = static_cast<size_t>(dwWidth) * dwHeight;
  std::memset(pbyY, 0, luma);
  std::memset(pbyY + luma, 128, luma / 2);
}

}  // namespace

CRecVidCompWrapper::CRecVidCompWrapper() : CStageTask("CRecVidCompWrapper", "videoComp") {}

CRecVidCompWrapper::~CRecVidCompWrapper() { Destroy(); }

void CRecVidCompWrapper::Destroy() {
  LOG_INFO("[Rec][Status]destroy CRecVidCompWrapper---\n");
  // The thread reads every member below; it is joined first.
  DestroyTask();
  m_pcRecVidDec = nullptr;
  m_cEncInDataList.ClearAll();
  for (u32 i = 0; i < VID_POOL_RECORDS; ++i) {
    m_apEncBuf[i].reset();
    m_atVidEncInData[i] = TVidEncInData{};
  }
  // The static picture is freed under the same lock that FillerPicture and SetStaticPicBmp take.
  std::lock_guard<std::mutex> lock(m_mtxStatic);
  FreeRawYuvData(&m_tStaticPic);
}

u32 CRecVidCompWrapper::InitRecVidCompWrapper(CRecVidDecWrapper* pcRecVidDecWrapper, CMp4Recorder* pcMp4Recoder) {
  // A second call returns RT_OK at once, without checking its arguments.
  if (m_bInit) return RT_OK;
  if (pcRecVidDecWrapper == nullptr) {
    LOG_ERROR("[quit]>>> pcRecVidDecWrapper is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (pcMp4Recoder == nullptr) {
    LOG_ERROR("[quit]>>> pcMp4Recoder is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  m_pcRecVidDec = pcRecVidDecWrapper;
  m_pcMp4Recoder = pcMp4Recoder;
  // A buffer already allocated is kept and only missing ones are allocated; each record is wired
  // to its buffer and put on the free list.
  for (u32 i = 0; i < VID_POOL_RECORDS; ++i) {
    m_atVidEncInData[i] = TVidEncInData{};
    if (!m_apEncBuf[i]) m_apEncBuf[i].reset(new (std::nothrow) u8[VID_BUF_SIZE]);
    if (!m_apEncBuf[i]) {
      LOG_ERROR("[quit]>>> m_atVidEncInData[dwNum].pBufRealAddress is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    m_atVidEncInData[i].pBufRealAddress = m_apEncBuf[i].get();
    m_cEncInDataList.AddFreeNode(&m_atVidEncInData[i]);
  }
  // The thread starts only once the pool is filled, because ComposeOne draws its records from it.
  if (StartStageThread() != RT_OK) return RT_ERR_GENERIC;
  LOG_INFO("[Rec][Status]--- CRecVidCompWrapper initialized success --- \n");
  return RT_OK;
}

// Only m_wWidth and m_wHeight are read in this file: ComposeOne falls back to them when a layout's
// own size is unusable.
u32 CRecVidCompWrapper::SetVidCompParam(u16 wHeight, u16 wWidth, u8 byPayloadType, u8 byFrameRate) {
  if (!CheckInitialised("SetVidCompParam")) return RT_ERR_GENERIC;
  m_wHeight = wHeight;
  m_wWidth = wWidth;
  m_byPayloadType = byPayloadType;
  m_byFrameRate = byFrameRate;
  return RT_OK;
}

u32 CRecVidCompWrapper::StartVidComp(BOOL32 bStart) {
  if (!CheckInitialised("StartVidComp")) return RT_ERR_GENERIC;
  // Clearing on start makes GetVidPathError report only this transfer's failure.
  if (bStart) m_dwVidPathError = RT_OK;
  return SetStageStarted(bStart, "StartVidComp");
}

u32 CRecVidCompWrapper::SetStaticPicBmp(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic,
                                        BOOL32 bReloadStaticPic) {
  std::lock_guard<std::mutex> lock(m_mtxStatic);
  // The path buffer is allocated once, zeroed, with room for MAX_MC_PATH characters plus the
  // terminator.
  if (!m_pwcStaticBmpPath) m_pwcStaticBmpPath.reset(new (std::nothrow) wchar_t[MAX_MC_PATH + 1]());
  if (!m_pwcStaticBmpPath || pStaticBmpPath == nullptr || std::wcslen(pStaticBmpPath) > MAX_MC_PATH) {
    LOG_ERROR("[Rec]m_pwcStaticBmpPath=0x%p, pStaticBmpPath=0x%p\n", static_cast<void*>(m_pwcStaticBmpPath.get()),
              static_cast<const void*>(pStaticBmpPath));
    m_bSetStaticPic = FALSE;
    return RT_ERR_GENERIC;
  }
  // wcsncpy leaves no terminator when the source fills all MAX_MC_PATH characters, hence the
  // explicit one.
  std::wcsncpy(m_pwcStaticBmpPath.get(), pStaticBmpPath, MAX_MC_PATH);
  m_pwcStaticBmpPath[MAX_MC_PATH] = L'\0';
  m_bSetStaticPic = bSetStaticPic;
  m_bReloadStaticPic = bReloadStaticPic;
  LOG_INFO("[Rec][Status]set static pic --- pStaticBmpPath=%ls, bSetStaticPic=%d, bReloadStaticPic=%d\n",
           pStaticBmpPath, bSetStaticPic, bReloadStaticPic);
  return RT_OK;
}

u32 CRecVidCompWrapper::GetEncInData(TVidEncInData** pptEncInData, tagRecordVidMode* ptMode, BOOL32* pbEnd,
                                     const std::atomic<BOOL32>* pbRunning) {
  if (pptEncInData == nullptr || pbEnd == nullptr) {
    LOG_ERROR("[Rec]Input param is invalid. pptEncInData=0x%p, pbEnd=0x%p\n", static_cast<void*>(pptEncInData),
              static_cast<void*>(pbEnd));
    return RT_ERR_GENERIC;
  }
  *pptEncInData = nullptr;
  // Loaded once, so a SetProgress during this wait does not change its bound.
  CPipelineProgress* pcProgress = m_pcProgress.load();
  CPipelineWait cWait(pcProgress);
  for (;;) {
    if (pcProgress != nullptr && pcProgress->Held(CPipelineProgress::kStageEncode)) {
      // The encoder takes nothing (a test holds it) until it is stopped.
      if (pbRunning != nullptr && !pbRunning->load()) return RT_ERR_GENERIC;
      plat::SleepMs(1);
      continue;
    }
    // Full records are checked before the end flag, so every composed picture reaches the encoder
    // before *pbEnd is set.
    if (m_cEncInDataList.GetFullCount() != 0) {
      auto* ptRec = static_cast<TVidEncInData*>(m_cEncInDataList.GetFullNode());
      if (ptRec == nullptr) {
        LOG_ERROR("[Rec]Get full node from m_cEncInDataList failed.\n");
        return RT_ERR_GENERIC;
      }
      if (ptMode != nullptr) {
        std::lock_guard<std::mutex> lock(m_mtxMode);
        *ptMode = m_tCompMode;
      }
      *pptEncInData = ptRec;
      *pbEnd = FALSE;
      if (pcProgress != nullptr) pcProgress->Moved();
      return RT_OK;
    }
    // exchange clears the flag, so each FinishVideo gives exactly one end report.
    if (m_bEnd.exchange(FALSE)) {
      *pbEnd = TRUE;
      return RT_OK;
    }
    if (pbRunning != nullptr && !pbRunning->load()) return RT_ERR_GENERIC;
    // A stall counts only while composition is started.
    if (m_bStart && cWait.Stalled("Encoder waiting for a composed picture")) {
      // The video ends here, failed; the compositor sees the abort.
      m_dwVidPathError = RT_ERR_GENERIC;
      if (m_pcRecVidDec != nullptr) m_pcRecVidDec->Abort();
      *pbEnd = TRUE;
      return RT_OK;
    }
    plat::SleepMs(1);
  }
}

u32 CRecVidCompWrapper::ReturnEncInData(TVidEncInData* ptEncInData) {
  if (ptEncInData == nullptr) {
    LOG_ERROR("[Rec]ptEncInData = NULL.\n");
    return RT_ERR_GENERIC;
  }
  m_cEncInDataList.AddFreeNode(ptEncInData);
  if (CPipelineProgress* pcProgress = m_pcProgress.load()) pcProgress->Moved();
  return RT_OK;
}

BOOL32 CRecVidCompWrapper::ProcessDecStaticPic(TRawYuvData* ptStatic) {
  // A picture set but never read (set without the reload flag) is read now.
  BOOL32 bReload = m_bReloadStaticPic || ptStatic->pY == nullptr;
  // The reader gets bReload by pointer, and its value after the call decides whether the next
  // filler picture rereads the file. A failed read clears m_bSetStaticPic, so windows stay black
  // until SetStaticPicBmp is called again.
  if (ReadYuvDataFromBmp(ptStatic, m_pwcStaticBmpPath.get(), &bReload) != RT_OK) {
    m_bSetStaticPic = FALSE;
    LOG_ERROR("[Rec]ReadYuvDataFromBmp failed!\n");
    return FALSE;
  }
  m_bReloadStaticPic = bReload;
  return ptStatic->pY != nullptr && ptStatic->dwWidth != 0 && ptStatic->dwHeight != 0;
}

void CRecVidCompWrapper::FinishVideo(BOOL32 bFailed) {
  LOG_CONSOLE("*******MultiMergeZoom time = %lu us, total time = %lu ms, EncCnt = %lu\n",
              static_cast<unsigned long>(g_qwMergeLastUs.load()),
              static_cast<unsigned long>(g_qwMergeTotalUs.load() / 1000),
              static_cast<unsigned long>(g_dwMergeCnt.load()));
  // The held decoder pictures go back first; m_bStart is then cleared so RealTaskProcess idles
  // until StartVidComp. m_bEnd is set last.
  m_pcRecVidDec->ReturnCompInData();
  if (bFailed) m_dwVidPathError = RT_ERR_GENERIC;
  m_bStart = FALSE;
  m_bEnd = TRUE;
}

void CRecVidCompWrapper::RealTaskProcess(u32 nTaskId) {
  if (nTaskId != 0) return;
  LOG_INFO("[Rec][Status]CRecVidCompWrapper Thread running begin--- nTaskId=%d\n", nTaskId);
  // Built once per thread start and used by FillerPicture for every window that has neither a
  // decoded picture nor a usable static picture.
  m_pBlackPic.reset(new (std::nothrow) u8[VID_BLACK_WIDTH * VID_BLACK_HEIGHT * 3 / 2]);
  if (m_pBlackPic) FillBlackI420(m_pBlackPic.get(), VID_BLACK_WIDTH, VID_BLACK_HEIGHT);
  // Filled by GetCompInData with the decode wrapper's held picture per window; the wrapper keeps
  // them and takes them back in ReturnCompInData.
  TVidDecOutData* apDec[VID_MAX_WINDOWS] = {};
  while (m_pTaskRunning[nTaskId].load()) {
    if (!m_bInit || !m_bStart || m_pcRecVidDec == nullptr || m_pcMp4Recoder == nullptr) {
      plat::SleepMs(1);
      continue;
    }
    BOOL32 bEnd = FALSE;
    // GetCompInData overwrites tMode only for a step that carries a layout change, so otherwise
    // the previous layout stays in force.
    tagRecordVidMode tMode;
    {
      std::lock_guard<std::mutex> lock(m_mtxMode);
      tMode = m_tCompMode;
    }
    u32 dwOutMs = 0;
    // dwOutMs is the step's output time and becomes the record's dwPtsMs.
    const u32 r = m_pcRecVidDec->GetCompInData(apDec, &tMode, &bEnd, &m_pTaskRunning[nTaskId], &dwOutMs);
    if (r != RT_OK) {
      // A failure after the running flag is cleared ends the thread rather than being retried.
      if (!m_pTaskRunning[nTaskId].load()) break;
      if (m_pcRecVidDec->IsAborted()) {
        // A decoder cannot go on: end this transfer's video with an error
        // rather than leave the encoder waiting for ever.
        LOG_ERROR("[Rec]Video composition ends: the video path failed.\n");
        FinishVideo(TRUE);
        continue;
      }
      LOG_ERROR("[Rec]GetCompInData failed.\n");
      plat::SleepMs(1);
      continue;
    }
    {
      // Written back under the lock because GetEncInData copies m_tCompMode on the encode thread.
      std::lock_guard<std::mutex> lock(m_mtxMode);
      m_tCompMode = tMode;
    }
    if (bEnd) {
      FinishVideo(FALSE);
      continue;
    }
    ComposeOne(apDec, nTaskId, dwOutMs);
  }
  LOG_INFO("[Rec][Status]RecVidComp Thread running end --- nTaskId=%d\n", nTaskId);
}

void CRecVidCompWrapper::FillerPicture(u8** ppbySrc, u32* pdwW, u32* pdwH, u32* pdwStride) {
  // ProcessDecStaticPic is reached only when a static picture is enabled and its path is not
  // empty.
  if (m_bSetStaticPic && m_pwcStaticBmpPath && m_pwcStaticBmpPath[0] != L'\0' && ProcessDecStaticPic(&m_tStaticPic)) {
    *ppbySrc = m_tStaticPic.pY;
    *pdwW = m_tStaticPic.dwWidth;
    *pdwH = m_tStaticPic.dwHeight;
    *pdwStride = m_tStaticPic.dwWidth;
    return;
  }
  *ppbySrc = m_pBlackPic.get();
  *pdwW = VID_BLACK_WIDTH;
  *pdwH = VID_BLACK_HEIGHT;
  *pdwStride = VID_BLACK_WIDTH;
}

void CRecVidCompWrapper::ComposeOne(TVidDecOutData** apDec, u32 nTaskId, u32 dwPtsMs) {
  const tagRecordVidMode& tMode = m_tCompMode;  // written by this thread only
  u32 dwOutW = tMode.dwWidth;
  u32 dwOutH = tMode.dwHeight;
  // A zero or oversized layout, for example 0x0, is composed at the size from SetVidCompParam, or
  // at 1920x1080 when that size is zero too.
  if (dwOutW == 0 || dwOutH == 0 || dwOutW > VID_MAX_WIDTH || dwOutH > VID_MAX_HEIGHT) {
    LOG_ERROR("[Rec]Layout size %ux%u is not usable; composing %ux%u.\n", dwOutW, dwOutH, m_wWidth, m_wHeight);
    dwOutW = m_wWidth != 0 ? m_wWidth : 1920;
    dwOutH = m_wHeight != 0 ? m_wHeight : 1080;
  }
  const u32 n = tMode.dwStreamNum < VID_MAX_WINDOWS ? tMode.dwStreamNum : VID_MAX_WINDOWS;

  CPipelineWait cWait(m_pcProgress.load());
  // Giving up here drops this step's pictures without composing them. A stall aborts the decode
  // wrapper, and the next GetCompInData then fails, so RealTaskProcess finishes the video as
  // failed.
  while (m_cEncInDataList.GetFreeCount() == 0) {
    if (!m_pTaskRunning[nTaskId].load() || m_pcRecVidDec->IsAborted()) return;
    if (cWait.Stalled("Compositor output full")) {
      m_pcRecVidDec->Abort();
      return;
    }
    plat::SleepMs(1);
  }
  auto* ptRec = static_cast<TVidEncInData*>(m_cEncInDataList.GetFreeNode(FALSE));
  if (ptRec == nullptr) {
    LOG_ERROR("[Rec]Get free node from m_cEncInDataList failed.\n");
    return;
  }
  // A record without a buffer goes back to the free list instead of being queued.
  if (ptRec->pBufRealAddress == nullptr) {
    LOG_ERROR("[Rec]Get CompStream failed.\n");
    m_cEncInDataList.AddFreeNode(ptRec);
    return;
  }

  // One slot more than the inputs, so the stream windows plus the layout's extra windows fit.
  u8* apbySrc[VIDCOMP_MAX_INPUTS + 1] = {};
  u32 adwW[VIDCOMP_MAX_INPUTS + 1] = {};
  u32 adwH[VIDCOMP_MAX_INPUTS + 1] = {};
  u32 adwStride[VIDCOMP_MAX_INPUTS + 1] = {};
  u32 adwPort[VIDCOMP_MAX_INPUTS + 1] = {};
  // Held until the merge is done, because the static picture's buffer may be one of the sources,
  // and ProcessDecStaticPic and Destroy change it under this lock.
  std::unique_lock<std::mutex> lockStatic(m_mtxStatic);
  for (u32 i = 0; i < n; ++i) {
    TVidDecOutData* ptDec = apDec[i];
    adwPort[i] = CCaptionPainter::kNoPort;
    if (ptDec != nullptr && ptDec->pbyYuvBuf == nullptr) {
      LOG_ERROR("[Rec]FETAL_ERROR!!! apDecStream[dwIndex]->pbyYuvBuf == NULL\n");
      ptDec = nullptr;
    }
    // An empty decoded picture (size 0) counts as no picture; dwBlackCnt is counted even when the
    // static picture fills the window.
    if (ptDec == nullptr || ptDec->dwYuvSize == 0) {
      FillerPicture(&apbySrc[i], &adwW[i], &adwH[i], &adwStride[i]);
      if (CVidPathStatis* pcStatis = m_pcStatis.load()) ++pcStatis->dwBlackCnt;
    } else {
      apbySrc[i] = ptDec->pbyYuvBuf;
      adwW[i] = ptDec->dwWidth;
      adwH[i] = ptDec->dwHeight;
      adwStride[i] = ptDec->dwWidth;
      adwPort[i] = ptDec->dwPort;
    }
  }


  // The output is packed: its luma stride equals its width.
  ptRec->dwStrideY = dwOutW;
  ptRec->dwPtsMs = dwPtsMs;
  BOOL32 bOk = FALSE;
  const u64 qwStart = plat::MonotonicMicros();
  // A layout with no streams yields a full-size black picture without calling the merge.
  if (n == 0) {
    FillBlackI420(ptRec->pBufRealAddress, dwOutW, dwOutH);
    bOk = TRUE;
  } else {
    u32 dwExtra = 0;
    const u32 dwCode = SelectMergeLayoutCode(tMode.dwLayoutType, n, &dwExtra);
    // A layout window no stream takes is a window without a picture too.
    for (u32 e = 0; e < dwExtra && n + e <= VIDCOMP_MAX_INPUTS; ++e)
      FillerPicture(&apbySrc[n + e], &adwW[n + e], &adwH[n + e], &adwStride[n + e]);
    // Success is a non-null return. Captions are painted only on success, with the ports of the n
    // stream windows.
    bOk = m_cCompTool.MultiMergeZoom(apbySrc, adwW, adwH, adwStride, ptRec->pBufRealAddress, dwOutW, dwOutH,
                                     dwOutW, kMergeInputMode, dwCode, n + dwExtra) != nullptr;
    if (bOk) m_cCaptions.PaintWindows(ptRec->pBufRealAddress, dwOutW, dwOutH, dwCode, n + dwExtra, adwPort, n);
  }
  lockStatic.unlock();
  const u64 qwUs = plat::MonotonicMicros() - qwStart;
  g_qwMergeLastUs = qwUs;
  g_qwMergeTotalUs += qwUs;
  ++g_dwMergeCnt;

  if (bOk) {
    ptRec->pDataY = ptRec->pBufRealAddress;
    ptRec->dwWidth = dwOutW;
    ptRec->dwHeight = dwOutH;
    // For 1920x1080 this is 1920*1080*3/2 = 3110400 bytes.
    ptRec->dwSize = dwOutW * dwOutH * 3 / 2;
  } else {
    LOG_ERROR("[Rec]MultiMergeZoom failed.\n");
  }
  // The record is queued whether or not the merge succeeded.
  m_cEncInDataList.AddFullNode(ptRec, FALSE);
  if (CPipelineProgress* pcProgress = m_pcProgress.load()) pcProgress->Moved();
}
