/*
 * Runs one decode thread for each CVidDecoder. SetDecInData copies each compressed frame into a
 * pooled input record and queues it. RealTaskProcess takes records in order, checks frame
 * continuity (DecodeJudge), picks an output record (GetDecOutPtr) and decodes through the first
 * backend that opened (DecodeManage). Pictures go either to the compositor's queue, published by
 * composition sequence number, or to a private scratch record when no window needs them.
 * SetNextMode announces the next queue and status; the announcement binds to the next queued frame
 * that starts a period and takes effect when the thread reaches that frame.
 */
#include "video/VidDecoder.h"

#include <cstring>
#include <new>

#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/PipelineWait.h"
#include "base/Platform.h"
#include "base/StageResults.h"
#include "base/VerboseLog.h"
#include "recordtransfer/rt_results.h"
#include "video/VidPictureSize.h"

const char* VidCodecTypeName(u8 byType) {
  switch (byType) {
    case em_Codec_None: return "None";
    case em_Codec_HW: return "HW";
    case em_Codec_VFW: return "VFW";
    case em_Codec_X264: return "X264";
    case em_Codec_VU: return "VU";
    default: return "Unknown";
  }
}

const char* VidPayloadName(u32 dwPayloadType) {
  switch (dwPayloadType) {
    case 31: return "H261";
    case 33: return "H262(MPEG-2)";
    case 34: return "H263";
    case 97: return "MPEG-4";
    case 101: return "H263+";
    case 105: return "H264_HuaWei";
    case 106: return "H264";
    case 107: return "FEC";
    case 108: return "H265";
    default: return "Unknown";
  }
}

// Allocated with nothrow; if this list is null, InitialVidDecoder and SetDecInData return
// RT_ERR_NO_OBJECT.
CVidDecoder::CVidDecoder() : m_pcDecInDataList(new (std::nothrow) CDataListExt) {}

void CVidDecoder::CloseBackends() {
  for (IVidDecBackend* pcBackend : Backends()) pcBackend->Close();
}

CVidDecoder::~CVidDecoder() {
  // The thread uses every member below; it must be gone first.
  DestroyTask();
  CloseBackends();
  if (m_pcDecInDataList) m_pcDecInDataList->ClearAll();
  for (u32 i = 0; i < VID_POOL_RECORDS; ++i) {
    m_atVidDecInData[i] = TVidDecInData{};
  }
}

// A second call returns RT_OK without change. The thread is created last, only after every buffer
// and record exists.
u32 CVidDecoder::InitialVidDecoder(u32 dwIndex) {
  if (m_bInit) {
    LOG_ERROR("[Rec]--- decoder %d have been initialized!!! \n", dwIndex);
    return RT_OK;
  }
  if (!m_pcDecInDataList) {
    LOG_ERROR("[quit]>>> m_pcDecInDataList is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  for (u32 i = 0; i < VID_POOL_RECORDS; ++i) {
    m_atVidDecInData[i] = TVidDecInData{};
    // Buffers kept from an earlier failed call are reused rather than reallocated.
    if (!m_apInBuf[i]) m_apInBuf[i].reset(new (std::nothrow) u8[VID_BUF_SIZE]);
    if (!m_apInBuf[i]) {
      LOG_ERROR("[quit]>>> m_atVidDecInData[dwNum].pStreamData is NULL.\n");
      return RT_ERR_NO_OBJECT;
    }
    m_atVidDecInData[i].pStreamData = m_apInBuf[i].get();
  }
  // Records join the free list only once every input buffer is allocated.
  for (u32 i = 0; i < VID_POOL_RECORDS; ++i) m_pcDecInDataList->AddFreeNode(&m_atVidDecInData[i]);
  m_pOutNotCompRec.reset(new (std::nothrow) TVidDecOutData{});
  if (!m_pOutNotCompRec) {
    LOG_ERROR("[quit]>>> m_ptOutNotComp is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  m_pOutNotCompBuf.reset(new (std::nothrow) u8[VID_BUF_SIZE]);
  if (!m_pOutNotCompBuf) {
    LOG_ERROR("[quit]>>> m_lpOutNotComp is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  m_ptOutNotComp = m_pOutNotCompRec.get();
  m_lpOutNotComp = m_pOutNotCompBuf.get();
  m_ptOutNotComp->pbyYuvBuf = m_lpOutNotComp;
  m_dwDecIndex = dwIndex;

  u32 dwPriority = TASK_PRI_HIGHEST;
  char achName[] = "videoDec";
  char* apchName[] = {achName};
  if (CreateTask(1, &dwPriority, apchName) != TASK_OK) {
    LOG_ERROR("[Rec]create thread failed.\n");
    return RT_ERR_GENERIC;
  }
  m_bInit = TRUE;
  LOG_INFO("[Rec][Status]--- init video decoder %d---\n", dwIndex);
  return RT_OK;
}

// Returns TRUE when the pipeline is aborted, this decoder failed, the task table is missing or the
// id is out of range, or the task's running flag is cleared.
BOOL32 CVidDecoder::ShouldStop(u32 nTaskId) const {
  if (Aborted() || m_bFailed) return TRUE;
  if (m_pTaskRunning == nullptr || nTaskId >= m_dwTaskNum) return TRUE;
  return !m_pTaskRunning[nTaskId].load();
}

u32 CVidDecoder::SetDecInData(TVidDecInData* ptVidDataStream) {
  if (ptVidDataStream == nullptr) {
    LOG_ERROR("[quit]>>> ptVidDataStream is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  if (!m_pcDecInDataList) {
    LOG_ERROR("[quit]>>> m_pcDecInDataList is NULL.\n");
    return RT_ERR_NO_OBJECT;
  }
  // Frames larger than VID_BUF_SIZE are refused before any wait, because the copy below would not
  // fit the pooled buffer.
  if (ptVidDataStream->dwSize > VID_BUF_SIZE) {
    LOG_ERROR("[Rec]Frame of %u bytes does not fit the decoder input buffer of %u bytes.\n",
              ptVidDataStream->dwSize, VID_BUF_SIZE);
    return RT_ERR_GENERIC;
  }
  // The thread frees entries; without a running thread the wait could not
  // end, and a transfer where no stage moves any more ends here.
  CPipelineWait cWait(m_pcProgress);
  // Polls once a millisecond for a free record. A wait that CPipelineWait judges stalled sets the
  // shared abort flag.
  while (m_pcDecInDataList->GetFreeCount() == 0) {
    if (!m_bInit || ShouldStop(0)) {
      LOG_ERROR("[Rec]Decoder %d is not running; frame dropped.\n", m_dwDecIndex);
      return RT_ERR_GENERIC;
    }
    if (cWait.Stalled("Decoder input full")) {
      if (m_pbAbort != nullptr) m_pbAbort->store(TRUE);
      return RT_ERR_GENERIC;
    }
    plat::SleepMs(1);
  }
  auto* ptEntry = static_cast<TVidDecInData*>(m_pcDecInDataList->GetFreeNode(FALSE));
  if (ptEntry == nullptr) {
    LOG_ERROR("[Rec]Get free node from m_pcDecInDataList failed.\n");
    return RT_ERR_GENERIC;
  }
  u8* pBuf = ptEntry->pStreamData;
  if (pBuf == nullptr) {
    LOG_ERROR("[Rec]Get free node from m_pcDecInDataList failed, pStreamTemp->pStreamData is NULL.\n");
    m_pcDecInDataList->AddFreeNode(ptEntry);
    return RT_ERR_GENERIC;
  }
  if (ptVidDataStream->dwSize != 0 && ptVidDataStream->pStreamData != nullptr) {
    std::memcpy(pBuf, ptVidDataStream->pStreamData, ptVidDataStream->dwSize);
  }
  *ptEntry = *ptVidDataStream;
  ptEntry->pStreamData = pBuf;

  // The pointer difference gives the pool index used by the per-entry binding arrays.
  const u32 dwIdx = static_cast<u32>(ptEntry - m_atVidDecInData);
  m_abEntryBound[dwIdx] = FALSE;
  // Only a frame with dwModeStart set takes a pending announcement. Other frames leave it waiting
  // for the next such frame.
  if (ptEntry->dwModeStart != 0 && m_bNextModePending) {
    m_apEntryPool[dwIdx] = m_pcNextOutList;
    m_adwEntryStatus[dwIdx] = m_dwNextStatus;
    m_abEntryBound[dwIdx] = TRUE;
    m_pcNextOutList = nullptr;
    m_bNextModePending = FALSE;
  }
  ++m_dwInputCnt;
  m_pcDecInDataList->AddFullNode(ptEntry, FALSE);
  m_bActive = TRUE;
  return RT_OK;
}

u32 CVidDecoder::SetNextMode(CVidPictureQueue* pcNextOutList, u32 dwIndex, u32 emDecStatus, BOOL32 bSetIndex) {
  // Each announcement is bound to the frame that starts its period when that
  // frame is queued, so a later announcement never overwrites one in use and
  // the read thread never waits here.
  switch (emDecStatus) {
    case emDecStatus_Idle:
      m_pcNextOutList = pcNextOutList;
      m_dwNextStatus = emDecStatus_Idle;
      break;
    case emDecStatus_Decoding:
      m_pcNextOutList = pcNextOutList;
      m_dwNextStatus = emDecStatus_Decoding;
      // The decoder index changes when the announcement is made, not when the bound frame is
      // reached.
      if (bSetIndex) m_dwDecIndex = dwIndex;
      break;
    default:
      LOG_ERROR("[Rec]emDecStatus = %d is out of range, dwIndex = %d\n", emDecStatus, dwIndex);
      return RT_ERR_GENERIC;
  }
  // Reached only for the two valid statuses; an invalid status leaves any earlier pending
  // announcement untouched.
  m_bNextModePending = TRUE;
  return RT_OK;
}

// Only task 0 does work. Each pass waits up to about 12 ms for input, takes one record, applies
// any announcement bound to it, then decodes and publishes. The record goes back to the free list
// on every path, including the fatal one that ends the loop.
void CVidDecoder::RealTaskProcess(u32 nTaskId) {
  if (nTaskId != 0) return;
  LOG_INFO("[Rec][Status][CVidDecoder:%p] Thread running begin--- nTaskId=%d\n", static_cast<void*>(this),
           nTaskId);
  u32 dwDecErrCnt = 0;
  BOOL32 bNoInput = FALSE;
  while (m_pTaskRunning[nTaskId].load()) {
    if (!m_bInit || !m_bActive || !m_pcDecInDataList) {
      // An inactive decoder wakes up as soon as the announced status becomes Decoding.
      if (m_bInit && m_dwNextStatus == emDecStatus_Decoding) {
        m_bActive = TRUE;
        continue;
      }
      plat::SleepMs(3);
      continue;
    }
    // Frames queued before the decoder was made idle are still decoded: the
    // compositor counts on their pictures (bNoInput may be left from long ago).
    if (m_dwNextStatus == emDecStatus_Idle && bNoInput && m_pcDecInDataList->GetFullCount() == 0) m_bActive = FALSE;

    bNoInput = TRUE;
    CPipelineProgress* pcProgress = m_pcProgress.load();
    const bool bHeld = pcProgress != nullptr && pcProgress->Held(CPipelineProgress::kStageDecode);
    // While the decode stage is held, no record is taken, and the pass ends after twelve 1 ms
    // sleeps.
    for (u32 i = 0; i < 12; ++i) {
      if (!bHeld && m_pcDecInDataList->GetFullCount() != 0) {
        bNoInput = FALSE;
        break;
      }
      plat::SleepMs(1);
    }
    if (bNoInput) continue;

    auto* ptIn = static_cast<TVidDecInData*>(m_pcDecInDataList->GetFullNode());
    if (ptIn == nullptr || ptIn->pStreamData == nullptr) {
      plat::SleepMs(1);
      LOG_ERROR("[Rec]Get full node from m_pcDecInDataList failed.\n");
      if (ptIn != nullptr) m_pcDecInDataList->AddFreeNode(ptIn);
      continue;
    }
    const u32 dwIdx = static_cast<u32>(ptIn - m_atVidDecInData);
    // Queue and status switch only when this frame is taken, so frames queued earlier still go to
    // the previous queue.
    if (ptIn->dwModeStart != 0 && m_abEntryBound[dwIdx]) {
      m_dwCurStatus = m_adwEntryStatus[dwIdx];
      m_pcDecOutDataList = m_apEntryPool[dwIdx];
      m_abEntryBound[dwIdx] = FALSE;
      VERBOSE("[Rec]Enter Next Mode. \n");
    }

    const BOOL32 bAccepted = DecodeJudge(ptIn);
    if (bAccepted) {
      // A new SSRC, or more than VID_DEC_MAX_ERRORS failures, sets m_bRecvParamChanged.
      // DecodeManage then reopens a backend at the next usable frame.
      if (ptIn->dwSSRC != m_dwLastSSRC || dwDecErrCnt > VID_DEC_MAX_ERRORS || m_dwHwErrorCnt > VID_DEC_MAX_ERRORS) {
        VERBOSE("[Rec]force to rebuild decoder because SSRC:%d->%d, ErrorCnt=%d(>20), HWDecErrorCnt=%d(>20)",
                m_dwLastSSRC, ptIn->dwSSRC, dwDecErrCnt, m_dwHwErrorCnt);
        dwDecErrCnt = 0;
        m_dwHwErrorCnt = 0;
        m_dwLastSSRC = ptIn->dwSSRC;
        m_bRecvParamChanged = TRUE;
      }
    }
    // A refused frame that the compositor counts on still gets a record
    // (without picture), so the compositor never waits for one in vain.
    if (bAccepted || ptIn->dwForComposition != 0) {
      if (GetDecOutPtr(ptIn->dwForComposition, ptIn->dwCompSeq, nTaskId) != RT_OK) {
        m_pcDecInDataList->AddFreeNode(ptIn);
        // When the decoder is stopping, the frame is dropped without marking the decoder failed.
        if (ShouldStop(nTaskId) && !m_bFailed) continue;  // stopping or aborted: drop quietly
        LOG_ERROR("[Rec]>>>>>>>>>>>>>FETAL_ERROR!!! GetDecOutPtr failed. \n");
        m_bFailed = TRUE;
        if (m_pbAbort != nullptr) m_pbAbort->store(TRUE);
        break;
      }
      s32 r = 1;
      if (bAccepted) {
        r = DecodeManage(ptIn, m_ptOut);
      }
      if (ptIn->dwForComposition != 0) {
        // A decode that gave no picture (damaged input) leaves the record's
        // old content, whichever picture that was: it is no picture.
        if (r != RT_S_OK || m_ptOut->dwYuvSize == 0) {
          m_ptOut->dwYuvSize = 0;
        } else {
          // Replaces DecodeManage's 0/1 flag with the full I420 size; 1280x720 gives 1382400
          // bytes.
          m_ptOut->dwYuvSize = m_ptOut->dwWidth * m_ptOut->dwHeight * 3 / 2;
        }
        m_ptOut->dwTimeStamp = ptIn->dwTimeStamp;
        m_ptOut->dwPort = ptIn->dwPort;
        // Every composition frame is published, picture or not, so the compositor gets a record
        // for each dwCompSeq.
        m_pcDecOutDataList->Publish(m_ptOut, ptIn->dwCompSeq);
      }
      if (bAccepted && r != RT_S_OK) {
        ++dwDecErrCnt;
        ++m_dwTotalDecErrors;
        LOG_ERROR("[Rec]Decode Video frame failed once. \n");
      }
    }
    m_pcDecInDataList->AddFreeNode(ptIn);
    if (CPipelineProgress* pcMoved = m_pcProgress.load()) pcMoved->Moved();
  }
  LOG_INFO("[Rec][Status]Thread running end --- nTaskId=%d\n", nTaskId);
}

// Non-composition frames decode into the private scratch record. Composition frames wait in
// Acquire for the queue's record for dwCompSeq, giving up when the decoder should stop or the
// pipeline stalls.
u16 CVidDecoder::GetDecOutPtr(BOOL32 bForComposition, u32 dwCompSeq, u32 nTaskId) {
  if (!bForComposition) {
    m_ptOut = m_ptOutNotComp;
    m_lpOut = m_lpOutNotComp;
    return RT_OK;
  }
  if (m_pcDecOutDataList == nullptr) {
    LOG_ERROR("[Rec]FETAL_ERROR!!! m_pcDecOutDataList == NULL\n");
    return RT_ERR_GENERIC;
  }
  // Another decoder may feed the same window for a moment (a window
  // changing streams): the picture's number keeps the order.
  CPipelineWait cWait(m_pcProgress);
  TVidDecOutData* ptRec = m_pcDecOutDataList->Acquire(
      dwCompSeq, [this, nTaskId, &cWait] { return ShouldStop(nTaskId) || cWait.Stalled("Decoder output full"); });
  if (ptRec == nullptr) return RT_ERR_GENERIC;
  m_ptOut = ptRec;
  m_lpOut = ptRec->pbyYuvBuf;
  // A record without a buffer is still published, empty, so the compositor never waits for it.
  if (m_lpOut == nullptr) {
    LOG_ERROR("[Rec]Decoder output buffer is NULL. m_lpOut = NULL\n");
    ptRec->dwYuvSize = 0;
    m_pcDecOutDataList->Publish(ptRec, dwCompSeq);
    return RT_ERR_GENERIC;
  }
  return RT_OK;
}

// Accepts any H.261 frame, any key frame, or the frame numbered one past the last accepted one.
// The last number moves only on acceptance, so after a gap every frame is refused until a key
// frame. Example: last 10, a non-key frame 12 is refused and last stays 10.
BOOL32 CVidDecoder::DecodeJudge(TVidDecInData* ptIn) {
  if (ptIn == nullptr) {
    LOG_ERROR("[Rec]Input param is invalid --- pDecStream == NULL\n");
    return FALSE;
  }
  if (ptIn->dwPayloadType != VID_PT_H261 && ptIn->dwFrameID != m_dwLastFrameID + 1 && ptIn->dwKeyFrame != 1) {
    LOG_ERROR("[Rec]FrameId is not successive. And is not KeyFrame.\n");
    return FALSE;
  }
  m_dwLastFrameID = ptIn->dwFrameID;
  return TRUE;
}

// Chooses the picture size, reopens a backend when payload or size changed, then decodes into
// m_lpOut. On RT_S_OK, dwYuvSize is 1 for a picture written and 0 for none.
s32 CVidDecoder::DecodeManage(TVidDecInData* ptIn, TVidDecOutData* ptOut) {
  if (ptIn == nullptr || ptOut == nullptr) {
    LOG_ERROR("[Rec]Input param is error. ptInputData=0x%p,ptOutput=0x%p\n", static_cast<void*>(ptIn),
              static_cast<void*>(ptOut));
    return RT_S_FAIL;
  }
  if (ptIn->pStreamData == nullptr || ptIn->dwSize == 0) {
    LOG_ERROR("[Rec]Input param is error. ptInputData->pStreamData=0x%p,ptInputData->dwSize=%d\n",
              static_cast<void*>(ptIn->pStreamData), ptIn->dwSize);
    return RT_S_FAIL;
  }
  // The size the bitstream states wins over the declared one, which is
  // only a hint: headers come with key frames, the frames between keep the
  // size stated last.
  // A new declared size announces another stream: the size stated for the
  // old one no longer holds.
  if (ptIn->dwWidth != m_dwDeclaredWidth || ptIn->dwHeight != m_dwDeclaredHeight) {
    m_dwDeclaredWidth = ptIn->dwWidth;
    m_dwDeclaredHeight = ptIn->dwHeight;
    m_dwBitstreamWidth = 0;
  }
  u32 dwBitW = 0, dwBitH = 0;
  if (VidPictureSizeOf(ptIn->dwPayloadType, ptIn->pStreamData, ptIn->dwSize, &dwBitW, &dwBitH) &&
      dwBitW <= VID_MAX_WIDTH && dwBitH <= VID_MAX_HEIGHT) {
    // The mismatch warning is logged once for each new bitstream width, not for every frame.
    if ((dwBitW != ptIn->dwWidth || dwBitH != ptIn->dwHeight) && m_dwBitstreamWidth != dwBitW) {
      LOG_WARN("[Rec]Video stream declares %ux%u, its bitstream says %ux%u: the bitstream's size is used.\n",
               ptIn->dwWidth, ptIn->dwHeight, dwBitW, dwBitH);
    }
    m_dwBitstreamWidth = dwBitW;
    m_dwBitstreamHeight = dwBitH;
    m_dwBitstreamPayload = ptIn->dwPayloadType;
  }
  // A bitstream size counts only for the payload it was read from; otherwise the declared size is
  // used.
  const bool bStated = m_dwBitstreamWidth != 0 && m_dwBitstreamPayload == ptIn->dwPayloadType;
  const u32 dwWidth = bStated ? m_dwBitstreamWidth : ptIn->dwWidth;
  const u32 dwHeight = bStated ? m_dwBitstreamHeight : ptIn->dwHeight;
  if (dwWidth == 0 || dwHeight == 0) {
    LOG_ERROR("[Rec]Input param is error. ptInputData->dwWidth=%d,ptInputData->dwHeight=%d\n", dwWidth, dwHeight);
    return RT_S_FAIL;
  }
  if (ptIn->dwPayloadType != m_byStreamPayload || dwWidth != m_wStreamWidth || dwHeight != m_wStreamHeight) {
    VERBOSE("[Rec]Dec param is changed: (PT=%d,%dx%d)--->(PT=%d,%dx%d): m_bRecvParamChanged = TRUE\n",
            m_byStreamPayload, m_wStreamWidth, m_wStreamHeight, ptIn->dwPayloadType, dwWidth, dwHeight);
    m_byStreamPayload = static_cast<u8>(ptIn->dwPayloadType);
    m_wStreamWidth = static_cast<u16>(dwWidth);
    m_wStreamHeight = static_cast<u16>(dwHeight);
    m_bRecvParamChanged = TRUE;
  }
  // After a change, every non-key frame of a payload other than H.261 returns RT_VDEC_NEED_KEY
  // without opening a backend.
  if (m_bRecvParamChanged && ptIn->dwPayloadType != VID_PT_H261 && ptIn->dwKeyFrame != 1) {
    VERBOSE("[Rec]Need KeyFrame!\n");
    ptOut->dwYuvSize = 0;
    return RT_VDEC_NEED_KEY;
  }
  if (m_bRecvParamChanged) {
    m_bWaitForPicture = TRUE;
    CloseBackends();
    m_pcBackend = nullptr;
    m_byDecoderType = em_Codec_None;
    // Backends are tried in Backends() order, and the first to answer VIDDEC_OPEN_OK is used. If
    // none opens, m_bRecvParamChanged stays set, so the next accepted frame tries again.
    for (IVidDecBackend* pcBackend : Backends()) {
      // The backend paints m_lpOut, the current output record's buffer, black.
      if (pcBackend->Open(m_byStreamPayload, m_wStreamWidth, m_wStreamHeight, m_lpOut) == VIDDEC_OPEN_OK) {
        m_pcBackend = pcBackend;
        m_byDecoderType = pcBackend->Type();
        break;
      }
    }
    if (m_pcBackend == nullptr) {
      LOG_ERROR("[Rec]Video Decoder Init failed......\n");
      return RT_VDEC_ERR_INIT;
    }
    VERBOSE("[Rec]-----> Video Decoder Init OK: m_bRecvParamChanged = FALSE\n");
    m_bRecvParamChanged = FALSE;
  }
  if (ptIn->dwKeyFrame == 1) {
    VERBOSE("[Rec][%s] ++++++++++++++++++++++ this is KeyFrame\n", VidCodecTypeName(m_byDecoderType));
  }
  if (m_pcBackend == nullptr) {
    LOG_ERROR("[Rec]m_byDecoderType=%d (em_Codec_None:%d)\n", m_byDecoderType.load(), em_Codec_None);
    return RT_VDEC_ERR_NO_DECODER;
  }
  BOOL32 bPicture = FALSE;
  // The picture is copied out only when the output is a compositor record; decodes into the
  // scratch record serve the reference chain only.
  if (!m_pcBackend->Decode(ptIn->pStreamData, ptIn->dwSize, m_lpOut, ptOut != m_ptOutNotComp, &bPicture)) {
    ptOut->dwYuvSize = 0;
    if (m_pcBackend->Type() == em_Codec_VU) {
      LOG_ERROR("[Rec][VU] QuroConvert() failed.\n");
    } else {
      LOG_ERROR("[Rec][VFW] VFWDecode() failed.\n");
    }
    return RT_VDEC_ERR_DECODE;
  }
  ptOut->pbyYuvBuf = m_lpOut;
  ptOut->dwYuvSize = bPicture ? 1 : 0;  // non-zero: a picture was written
  m_bWaitForPicture = (ptOut->dwYuvSize == 0);
  ptOut->dwWidth = m_wStreamWidth;
  ptOut->dwHeight = m_wStreamHeight;
  return RT_S_OK;
}
