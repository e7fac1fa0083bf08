#include "audio/AudStepTimeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/AudPcmUnits.h"
#include "base/CodecWrapperLog.h"
#include "base/Globals.h"
#include "base/LoopBuf.h"
#include "base/Platform.h"
#include "recordtransfer/rt_results.h"

namespace {
constexpr u32 kPollMs = 3;
constexpr size_t kRecordRingCap = 64;
constexpr size_t kIndexRingCap = 256;
}  // namespace

CAudStepTimeline::CAudStepTimeline(CLoopBuf* apcPortLoop, std::function<BOOL32()> fnStopWait)
    : m_apcPortLoop(apcPortLoop), m_fnStopWait(std::move(fnStopWait)) {
  for (auto& r : m_tAudDecToPrcInfo.alist_tAudSetDataCnt) r.Reserve(kRecordRingCap);
  m_tAudDecToPrcInfo.list_dwAbleProcessIndex.Reserve(kIndexRingCap);
  std::memset(m_atAudSetDataCnt, 0, sizeof(m_atAudSetDataCnt));
  m_cStepLock.SemCreate();
}

void CAudStepTimeline::Reset(const TPcmHead& tFmt) {
  CAutoLockCom lock(&m_cStepLock);
  m_tFmt = tFmt;
  m_bEndOfInput = FALSE;
  m_bFirstFrame = FALSE;
  m_bFirstEntrySeen = FALSE;
  m_dwStartMs = m_dwEndMs = 0;
  std::memset(&m_tDecCurrentMode, 0, sizeof(m_tDecCurrentMode));
  std::memset(m_atAudSetDataCnt, 0, sizeof(m_atAudSetDataCnt));
  m_dwCurStepStart = m_dwCurStepEnd = 0;
  m_qPending.Clear();
  std::memset(m_aqwPortPos, 0, sizeof(m_aqwPortPos));
  std::memset(m_aqwPortBytesIn, 0, sizeof(m_aqwPortBytesIn));
  m_qwCurStepOut = m_qwSegOut = m_qwPrevSegOut = 0;
  m_dwSegStartMs = m_dwPrevSegStartMs = m_dwNewestMs = 0;
  m_bHavePrevSeg = FALSE;
  m_tAudDecToPrcInfo.dwAbleProcessCnt = 0;
  m_tAudDecToPrcInfo.list_dwAbleProcessIndex.Clear();
  for (auto& r : m_tAudDecToPrcInfo.alist_tAudSetDataCnt) r.Clear();
}

void CAudStepTimeline::SetFormat(const TPcmHead& tFmt) {
  CAutoLockCom lock(&m_cStepLock);
  m_tFmt = tFmt;
}

u16 CAudStepTimeline::SetEntry(TRecordAudMode tMode, BOOL32 bSkip, BOOL32 bFinish) {
  CAutoLockCom lock(&m_cStepLock);
  u32 start = tMode.dwStartTime;
  if (!m_bFirstEntrySeen) {
    if (bFinish) {
      m_dwEndMs = start;
      m_bEndOfInput = TRUE;
      return RT_OK;
    }
    std::memset(m_atAudSetDataCnt, 0, sizeof(m_atAudSetDataCnt));
    StartTimelineLocked(start);
    m_dwStartMs = start;
  } else {
    // Ports interleave: a joining port's first frame begins before the
    // newest frame of another port. Such an entry starts at the last data
    // time; only one reaching back more than a step is refused.
    if (start < m_tDecCurrentMode.dwEndTime && m_tDecCurrentMode.dwEndTime - start <= AUD_STEP_MS) {
      LOG_WARN("[Rec]Mode starts %u ms before the last audio frame; it starts at the frame.\n",
               m_tDecCurrentMode.dwEndTime - start);
      start = m_tDecCurrentMode.dwEndTime;
      tMode.dwStartTime = start;
    }
    if (start < m_tDecCurrentMode.dwEndTime) {
      LOG_ERROR("[Rec]Set error Mode, tRecMode.dwStartTime < m_tDecCurrentMode.dwEndTime, tNextMode.dwStartTime "
                "= %d, m_tDecCurrentMode.dwEndTime = %d\n",
                start, m_tDecCurrentMode.dwEndTime);
      return RT_ERR_GENERIC;
    }
    if (bFinish) {
      if (m_tDecCurrentMode.dwStartTime < start) CutUpToLocked(start);
      FlushStepsLocked(TRUE);
      m_dwEndMs = start;
      m_bEndOfInput = TRUE;  // after the last record is queued: the planner finishes behind it
      return RT_OK;
    }
    if (bSkip) {
      PauseLocked(start);
    } else {
      CutUpToLocked(start);
    }
  }
  for (u32 i = 0; i < tMode.dwPortNum; ++i) {
    const u32 port = tMode.adwPort[i];
    if (!PortListedLocked(port)) ListPortLocked(port);
  }
  m_tDecCurrentMode = tMode;
  for (u32 i = 0; i < tMode.dwPortNum; ++i) m_atAudSetDataCnt[tMode.adwPort[i]].bNewPortSet = 1;
  FlushStepsLocked(FALSE);
  return RT_OK;
}

void CAudStepTimeline::CutUpToLocked(u32 dwStart) {
  while (m_dwCurStepEnd < dwStart) CutStepLocked(m_dwCurStepEnd, FALSE, 0);
  if (m_dwCurStepStart < dwStart) CutStepLocked(dwStart, FALSE, 0);
}

void CAudStepTimeline::PauseLocked(u32 dwStart) {
  // A step that got no audio before the pause (the orchestrator has just
  // closed the running entry at the pause) is moved, not closed: closed at
  // full length it would add a step of silence.
  bool bEmpty = true;
  for (u32 p = 0; p < AUD_MAX_PORT; ++p) bEmpty = bEmpty && m_atAudSetDataCnt[p].dwFrameCnt == 0;
  if (!bEmpty) {
    CutStepLocked(m_dwCurStepEnd, TRUE, dwStart);
    return;
  }
  // The paused span leaves the output: the next run goes on from here.
  StartRunLocked(dwStart, m_qwCurStepOut);
  m_dwCurStepStart = dwStart;
  m_dwCurStepEnd = dwStart + AUD_STEP_MS;
}

void CAudStepTimeline::OnFrame(u32 dwPort, u32 dwTimeStamp, u32 dwDurMs) {
  CAutoLockCom lock(&m_cStepLock);
  if (!m_bFirstEntrySeen) {
    // No entry yet: the frame opens one of its own rather than a timeline from 0.
    LOG_WARN("[Rec]Audio frame before any audio mode; the mode starts at the frame.\n");
    m_tDecCurrentMode.dwStartTime = dwTimeStamp > dwDurMs ? dwTimeStamp - dwDurMs : 0;
    m_dwStartMs = m_tDecCurrentMode.dwStartTime;
    StartTimelineLocked(m_tDecCurrentMode.dwStartTime);
  }
  if (!m_bFirstFrame) {
    m_bFirstFrame = TRUE;
    if (g_dwRecLogOn) {
      LOG_DEBUG("[Rec]Audio first frame timestamp - NextMode.dwStartTime = %lu.\n",
                (unsigned long)(dwTimeStamp - m_tDecCurrentMode.dwStartTime));
    }
  }
  m_tDecCurrentMode.dwEndTime = dwTimeStamp;
  // Steps are cut by the newest audio; each is planned once its ports
  // have delivered up to its end or the reorder window has passed.
  const u32 frameStart = dwTimeStamp > dwDurMs ? dwTimeStamp - dwDurMs : 0;
  m_dwNewestMs = std::max(m_dwNewestMs, frameStart);
  while (frameStart >= m_dwCurStepEnd) CutStepLocked(m_dwCurStepEnd, FALSE, 0);
  if (!PortListedLocked(dwPort) && m_tDecCurrentMode.dwPortNum < AUD_MAX_PORT) {
    ListPortLocked(dwPort);
    m_tDecCurrentMode.adwPort[m_tDecCurrentMode.dwPortNum++] = dwPort;
  }
}

BOOL32 CAudStepTimeline::PortHasFrameInStep(u32 dwPort) {
  CAutoLockCom lock(&m_cStepLock);
  return m_atAudSetDataCnt[dwPort].bFirstFrame;
}

void CAudStepTimeline::PlaceFrame(u32 dwPort, u32 dwTimeStamp, u32 dwDurMs, u32 dwPendingSamples, CLoopBuf* pcStage,
                                  u8* pbyScratch) {
  CAutoLockCom lock(&m_cStepLock);
  // The steps this frame has passed go to the planner first, each with its
  // silence: a hole of minutes (everybody muted while cameras go on) is
  // then filled step by step as the mixer drains, not at once into a
  // buffer nobody may empty yet.
  FlushStepsLocked(FALSE);
  const u32 unit = AudSampleFrameBytes(m_tFmt);
  if (unit != 0) {
    u32 len = pcStage->LoopBuf_dataLen() / unit;
    const u64 endPos = OutPosLocked(dwTimeStamp);
    const u64 end = endPos > dwPendingSamples ? endPos - dwPendingSamples : 0;
    const u64 begin = end > len ? end - len : 0;
    u64& pos = m_aqwPortPos[dwPort];
    const u64 tol = static_cast<u64>(m_tFmt.dwSampleRate) * AUD_PLACE_TOLERANCE_MS / 1000;
    if (begin > pos + tol) {
      PutSilenceLocked(dwPort, begin - pos);  // a hole: silence, exactly where it is
    } else if (begin + tol < pos) {
      // Overlaps audio already placed (or a step already closed): drop its head.
      u64 drop = std::min<u64>(pos - begin, len);
      while (drop > 0) {
        const u32 n = static_cast<u32>(std::min<u64>(drop, AUD_PCM_BUF_LEN / unit));
        pcStage->LoopBuf_get(pbyScratch, n * unit);
        drop -= n;
        len -= n;
      }
    }
    while (len > 0) {
      const u32 n = std::min<u32>(len, AUD_PCM_BUF_LEN / unit);
      if (pcStage->LoopBuf_get(pbyScratch, n * unit) != n * unit) break;
      if (!PutPortLocked(dwPort, pbyScratch, n * unit)) {
        LOG_ERROR("[Rec]audio dec pcm write not complete, may CLoopBuf m_cPostDecPcmLoopBuf full, write %d byte "
                  "success %d byte\n",
                  n * unit, 0);
      }
      pos += n;
      len -= n;
    }
    pcStage->LoopBuf_reset();
  }
  FlushStepsLocked(FALSE);
  TAudSetDataCnt& rec = m_atAudSetDataCnt[dwPort];
  rec.dwLastTime = dwTimeStamp;
  rec.dwDataLen += dwDurMs;
  rec.dwFrameCnt += 1;
  if (!rec.bFirstFrame) {
    rec.dwFirstTime = dwTimeStamp;
    rec.dwFirstLen = dwDurMs;
    rec.bFirstFrame = 1;
  }
  rec.dwLastLen = dwDurMs;
}

BOOL32 CAudStepTimeline::TakeClosedRecord(u32* pdwPort, TAudSetDataCnt* ptRec) {
  CAutoLockCom lock(&m_cStepLock);
  TAudDecToPrcInfo& info = m_tAudDecToPrcInfo;
  if (info.list_dwAbleProcessIndex.Empty()) {
    LOG_ERROR("[Rec]m_tAudDecToPrcInfo.dwAbleProcessCnt = %d, but "
              "m_tAudDecToPrcInfo.list_dwAbleProcessIndex.empty() = 1.\n",
              info.dwAbleProcessCnt.load());
    info.dwAbleProcessCnt = 0;
    return FALSE;
  }
  info.list_dwAbleProcessIndex.Pop(pdwPort);
  if (!info.alist_tAudSetDataCnt[*pdwPort].Pop(ptRec)) {
    LOG_ERROR("[Rec]m_tAudDecToPrcInfo.dwAbleProcessCnt = %d, but  "
              "m_tAudDecToPrcInfo.alist_tAudSetDataCnt[dwIndex].empty() = 1.\n",
              info.dwAbleProcessCnt.load());
    --info.dwAbleProcessCnt;
    return FALSE;
  }
  --info.dwAbleProcessCnt;
  return TRUE;
}

BOOL32 CAudStepTimeline::AllRecordsTaken() {
  CAutoLockCom lock(&m_cStepLock);
  return m_bEndOfInput && m_tAudDecToPrcInfo.dwAbleProcessCnt == 0;
}

u32 CAudStepTimeline::StartMs() {
  CAutoLockCom lock(&m_cStepLock);
  return m_dwStartMs;
}

u32 CAudStepTimeline::EndMs() {
  CAutoLockCom lock(&m_cStepLock);
  return m_dwEndMs;
}

u32 CAudStepTimeline::LastDataMs() {
  CAutoLockCom lock(&m_cStepLock);
  return m_tDecCurrentMode.dwEndTime;
}

void CAudStepTimeline::StartTimelineLocked(u32 dwStart) {
  m_dwCurStepStart = dwStart;
  m_dwCurStepEnd = dwStart + AUD_STEP_MS;
  m_bFirstEntrySeen = TRUE;
  m_qPending.Clear();
  m_qwCurStepOut = 0;
  m_dwSegStartMs = dwStart;
  m_qwSegOut = 0;
  m_bHavePrevSeg = FALSE;
  m_dwPrevSegStartMs = 0;
  m_qwPrevSegOut = 0;
  m_dwNewestMs = dwStart;
  std::memset(m_aqwPortPos, 0, sizeof(m_aqwPortPos));
}

u64 CAudStepTimeline::OutPosLocked(u32 dwMs) const {
  const u32 rate = m_tFmt.dwSampleRate;
  if (dwMs >= m_dwSegStartMs) return m_qwSegOut + static_cast<u64>(dwMs - m_dwSegStartMs) * rate / 1000;
  // Audio from before the last pause, arriving late: its own run, never past the cut.
  if (m_bHavePrevSeg && dwMs >= m_dwPrevSegStartMs) {
    return std::min(m_qwSegOut, m_qwPrevSegOut + static_cast<u64>(dwMs - m_dwPrevSegStartMs) * rate / 1000);
  }
  return 0;
}

u64 CAudStepTimeline::FrameStartLocked(u64 qwPos) const {
  const u64 f = m_tFmt.dwSamplesPerFrame ? m_tFmt.dwSamplesPerFrame : 1;
  return qwPos / f * f;
}

bool CAudStepTimeline::PortListedLocked(u32 dwPort) const {
  for (u32 i = 0; i < m_tDecCurrentMode.dwPortNum && i < AUD_MAX_PORT; ++i) {
    if (m_tDecCurrentMode.adwPort[i] == dwPort) return true;
  }
  return false;
}

void CAudStepTimeline::ListPortLocked(u32 dwPort) {
  // A port's PCM starts where the mixing frame that first mixes it starts.
  m_aqwPortPos[dwPort] = FrameStartLocked(m_qwCurStepOut);
  // What the port left in its buffer is not emptied here: the mixer may
  // still have frames of the port's earlier set to take from it. The mark
  // tells the mixer where the new PCM starts, so it leaves out exactly the
  // rest, however far behind it runs.
  TAudSetDataCnt& rec = m_atAudSetDataCnt[dwPort];
  rec.bRestart = 1;
  rec.qwRestartMark = m_aqwPortBytesIn[dwPort];
}

void CAudStepTimeline::StartRunLocked(u32 dwStartMs, u64 qwOut) {
  m_dwPrevSegStartMs = m_dwSegStartMs;
  m_qwPrevSegOut = m_qwSegOut;
  m_bHavePrevSeg = TRUE;
  m_dwSegStartMs = dwStartMs;
  m_qwSegOut = qwOut;
}

void CAudStepTimeline::CutStepLocked(u32 dwEnd, BOOL32 bNext, u32 dwNextStart) {
  TAudPendingStep step{};
  step.dwEndMs = dwEnd;
  step.qwOutEnd = OutPosLocked(dwEnd);
  step.dwPortNum = std::min<u32>(m_tDecCurrentMode.dwPortNum, AUD_MAX_PORT);
  std::memcpy(step.adwPort, m_tDecCurrentMode.adwPort, sizeof(step.adwPort));
  for (u32 i = 0; i < step.dwPortNum; ++i) {
    const u32 port = m_tDecCurrentMode.adwPort[i];
    if (port >= AUD_MAX_PORT) continue;
    TAudSetDataCnt& rec = m_atAudSetDataCnt[port];
    rec.dwPortNum = m_tDecCurrentMode.dwPortNum;
    std::memcpy(rec.adwPort, m_tDecCurrentMode.adwPort, sizeof(rec.adwPort));
    rec.dwStartStepTime = m_dwCurStepStart;
    rec.dwEndStepTime = dwEnd;
    rec.bAlign = 1;
    rec.qwOutEnd = step.qwOutEnd;
    step.atRec[port] = rec;
    std::memset(&rec, 0, sizeof(rec));
  }
  if (step.dwPortNum > 0) m_qPending.Push(step);
  m_qwCurStepOut = step.qwOutEnd;
  // A pause: the next run continues the output where this one was cut.
  if (bNext) StartRunLocked(dwNextStart, step.qwOutEnd);
  m_dwCurStepStart = bNext ? dwNextStart : dwEnd;
  m_dwCurStepEnd = m_dwCurStepStart + AUD_STEP_MS;
}

void CAudStepTimeline::FlushStepsLocked(BOOL32 bForce) {
  while (!m_qPending.Empty()) {
    const TAudPendingStep& step = m_qPending.Front();
    // Planned when every port has delivered up to the step's end, or the
    // newest audio is a reorder window past it (the rest is late or lost).
    bool bReady = bForce || static_cast<u64>(m_dwNewestMs) >= static_cast<u64>(step.dwEndMs) + AUD_REORDER_MS;
    if (!bReady) {
      bReady = true;
      for (u32 i = 0; i < step.dwPortNum; ++i) {
        const u32 port = step.adwPort[i];
        if (port < AUD_MAX_PORT && m_aqwPortPos[port] < step.qwOutEnd) bReady = false;
      }
    }
    if (!bReady) return;
    for (u32 i = 0; i < step.dwPortNum; ++i) {
      const u32 port = step.adwPort[i];
      if (port >= AUD_MAX_PORT) continue;
      // Late past the window or silent: silence up to the step's end.
      if (m_aqwPortPos[port] < step.qwOutEnd) PutSilenceLocked(port, step.qwOutEnd - m_aqwPortPos[port]);
      m_tAudDecToPrcInfo.alist_tAudSetDataCnt[port].Push(step.atRec[port]);
      m_tAudDecToPrcInfo.list_dwAbleProcessIndex.Push(port);
      ++m_tAudDecToPrcInfo.dwAbleProcessCnt;
    }
    m_qPending.Pop(nullptr);
  }
}

BOOL32 CAudStepTimeline::PutPortLocked(u32 dwPort, const u8* pbyPcm, u32 dwBytes) {
  CLoopBuf& loop = m_apcPortLoop[dwPort];
  // A long hole can fill the buffer before the mixer has taken the steps
  // already released: wait for it, with the step lock free meanwhile.
  while (loop.LoopBuf_size() - loop.LoopBuf_dataLen() < dwBytes && !m_fnStopWait()) {
    m_cStepLock.Give();
    plat::SleepMs(kPollMs);
    m_cStepLock.Take();
  }
  const u32 dwPut = loop.LoopBuf_put(pbyPcm, dwBytes);
  m_aqwPortBytesIn[dwPort] += dwPut;
  return dwPut == dwBytes;
}

void CAudStepTimeline::PutSilenceLocked(u32 dwPort, u64 qwSamples) {
  const u32 unit = AudSampleFrameBytes(m_tFmt);
  const u32 cap = AudSilenceChunkBytes(m_tFmt);
  u64 left = qwSamples * unit;
  while (left > 0) {
    const u32 n = static_cast<u32>(std::min<u64>(left, cap));
    if (!PutPortLocked(dwPort, AudSilence(), n)) {
      LOG_ERROR("[Rec]Write mute pcm to m_aPostResampleLoop failed. write %d byte success %d byte\n", n, 0);
      break;
    }
    left -= n;
  }
  // The timeline moves on even when the buffer is full: the mix stays in step.
  m_aqwPortPos[dwPort] += qwSamples;
}
