#include "transfer/FrameIntake.h"

#include <cstdlib>
#include <cstring>

#include "base/CodecWrapperLog.h"

namespace {

// Output times stay this far below 2^32, so a step end computed from one
// cannot wrap.
constexpr long long kMaxOutMs = 0xFF000000LL;
// Fewer frames than this say nothing about a timeline.
constexpr u32 kMinTimedFrames = 8;

const char* const kReasonText[] = {
    "its port, window or stream count is out of range",
    "it repeats an earlier frame (same stream, frame id and time stamp)",
    "its time stamp is far from the recording's and the next frame does not confirm it",
};

long long Distance(long long a, long long b) { return a > b ? a - b : b - a; }

}  // namespace

CFrameIntake::CFrameIntake() {
  memset(&m_tHeld, 0, sizeof(m_tHeld));
  memset(&m_tReleased, 0, sizeof(m_tReleased));
}

void CFrameIntake::Begin() {
  m_bStarted = false;
  m_llLastRaw = 0;
  m_llShift = 0;
  m_llNewestOut = 0;
  m_bHolding = false;
  m_mapStreams.clear();
  m_atKind[0] = Kind();
  m_atKind[1] = Kind();
  m_llPauseFlagMs = 0;
  m_bPauseFlagSeen = false;
  for (u32& n : m_adwLeftOut) n = 0;
  m_dwLoggedReasons = 0;
  m_dwFlagsCleared = 0;
  m_dwSsrcPinned = 0;
  m_dwTimed = 0;
  m_dwStalled = 0;
}

bool CFrameIntake::ValidHeader(const TMCFRAMEHDR* ptFrame) {
  if (!ptFrame->bVideo) return true;  // the schedule leaves out audio ports beyond the mixer's
  return ptFrame->dwDecPort < kMaxVidPorts && ptFrame->dwPosition < kMaxVidPorts &&
         ptFrame->dwStreamNum <= kMaxVidStreams;
}

CFrameIntake::Stream* CFrameIntake::StreamOf(const TMCFRAMEHDR* ptFrame) {
  // Audio ports beyond these are left out by the schedule; not tracked, so
  // a damaged file cannot grow the table.
  if (ptFrame->dwDecPort >= kMaxVidPorts) return nullptr;
  return &m_mapStreams[StreamKey(ptFrame)];
}

bool CFrameIntake::IsDuplicate(const TMCFRAMEHDR* ptFrame, Stream* ptStream) {
  for (u32 i = 0; i < ptStream->dwRecentNum; ++i) {
    if (ptStream->adwId[i] == ptFrame->dwFrameID && ptStream->adwTs[i] == ptFrame->dwTimeStamp) return true;
  }
  ptStream->adwId[ptStream->dwNext] = ptFrame->dwFrameID;
  ptStream->adwTs[ptStream->dwNext] = ptFrame->dwTimeStamp;
  ptStream->dwNext = (ptStream->dwNext + 1) % Stream::kRecent;
  if (ptStream->dwRecentNum < Stream::kRecent) ++ptStream->dwRecentNum;
  return false;
}

// Serial-number arithmetic: the nearer of the candidates either side of 2^32.
long long CFrameIntake::Unwrap(u32 dwTs, long long llRef) const {
  return llRef + static_cast<s32>(dwTs - static_cast<u32>(llRef));
}

void CFrameIntake::LeaveOut(const TMCFRAMEHDR* ptFrame, Reason eReason) {
  ++m_adwLeftOut[eReason];
  if ((m_dwLoggedReasons & (1u << eReason)) != 0) return;
  m_dwLoggedReasons |= 1u << eReason;
  LOG_WARN("[Rec]%s frame left out: %s. dwDecPort = %u, dwPosition = %u, dwStreamNum = %u, dwFrameID = %u, "
           "dwTimeStamp = %u.\n",
           ptFrame->bVideo ? "Video" : "Audio", kReasonText[eReason], ptFrame->dwDecPort, ptFrame->dwPosition,
           ptFrame->dwStreamNum, ptFrame->dwFrameID, ptFrame->dwTimeStamp);
}

void CFrameIntake::Hold(const TMCFRAMEHDR* ptFrame, long long llRawMs) {
  m_tHeld = *ptFrame;
  m_vHeldData.assign(ptFrame->pData, ptFrame->pData + ptFrame->dwDataLen);
  m_tHeld.pData = m_vHeldData.data();
  m_llHeldRaw = llRawMs;
  const long long llOut = llRawMs + m_llShift;
  m_bHeldAhead = llOut > m_llNewestOut + kAheadSuspectMs && llOut <= kMaxOutMs;
  m_bHolding = true;
}

TMCFRAMEHDR* CFrameIntake::ReleaseHeld() {
  m_bHolding = false;
  m_tReleased = m_tHeld;
  m_vReleasedData.swap(m_vHeldData);
  m_tReleased.pData = m_vReleasedData.data();
  Accept(&m_tReleased, m_llHeldRaw);
  return &m_tReleased;
}

void CFrameIntake::Accept(TMCFRAMEHDR* ptFrame, long long llRawMs) {
  const long long llOut = llRawMs + m_llShift;
  m_llLastRaw = llRawMs;
  ptFrame->dwTimeStamp = static_cast<u32>(llOut);
  if (llOut > m_llNewestOut) m_llNewestOut = llOut;
  ++m_dwTimed;

  Kind& tKind = m_atKind[ptFrame->bVideo ? 1 : 0];
  if (ptFrame->bModeChange) {
    const bool bSame = tKind.bSet && tKind.dwStreamNum == ptFrame->dwStreamNum &&
                       (!ptFrame->bVideo || tKind.dwLayoutType == ptFrame->dwLayoutType);
    if (bSame && tKind.bFlagSeen && Distance(llOut, tKind.llFlagMs) < kFloodWindowMs) {
      ptFrame->bModeChange = 0;
      ++m_dwFlagsCleared;
    }
    tKind.bFlagSeen = true;
    tKind.llFlagMs = llOut;
  }
  if (ptFrame->bModeChange || !tKind.bSet) {
    tKind.bSet = true;
    tKind.dwStreamNum = ptFrame->dwStreamNum;
    tKind.dwLayoutType = ptFrame->dwLayoutType;
  }
  if (ptFrame->bTimeSkip) {
    if (m_bPauseFlagSeen && Distance(llOut, m_llPauseFlagMs) < kFloodWindowMs) {
      ptFrame->bTimeSkip = 0;
      ++m_dwFlagsCleared;
    }
    m_bPauseFlagSeen = true;
    m_llPauseFlagMs = llOut;
  }

  Stream* ptStream = StreamOf(ptFrame);
  if (ptStream == nullptr) return;
  if (ptStream->bTimeSet && llOut <= ptStream->llLastMs) ++m_dwStalled;
  if (ptStream->bTimeSet && llOut - ptStream->llLastMs > ptStream->llMaxStepMs) {
    ptStream->llMaxStepMs = llOut - ptStream->llLastMs;
  }
  ptStream->bTimeSet = true;
  ptStream->llLastMs = llOut;
  if (!ptStream->bSsrcSet) {
    ptStream->bSsrcSet = true;
    ptStream->dwSsrc = ptFrame->dwReserved1;
    ptStream->llSsrcChangeMs = llOut - kFloodWindowMs;  // the first change is always a change
  } else if (ptFrame->dwReserved1 != ptStream->dwSsrc) {
    // A source that restarts keeps its new SSRC; one that changes again
    // within a second is not a restart, and decoders reset on every change.
    if (!ptStream->bSsrcPinned && Distance(llOut, ptStream->llSsrcChangeMs) < kFloodWindowMs) {
      ptStream->bSsrcPinned = true;
      LOG_WARN("[Rec]The SSRC of %s port %u keeps changing; it stays 0x%X.\n", ptFrame->bVideo ? "video" : "audio",
               ptFrame->dwDecPort, ptStream->dwSsrc);
    }
    if (ptStream->bSsrcPinned) {
      ptFrame->dwReserved1 = ptStream->dwSsrc;
      ++m_dwSsrcPinned;
    } else {
      ptStream->dwSsrc = ptFrame->dwReserved1;
      ptStream->llSsrcChangeMs = llOut;
    }
  }
}

// Outside the window a frame of this stream is expected in: far ahead of
// the newest time, or far behind its stream's previous frame (streams may
// lag one another; each stream's own times advance).
bool CFrameIntake::OffTimeline(const Stream* ptStream, long long llOut) const {
  const long long llRef = (ptStream != nullptr && ptStream->bTimeSet) ? ptStream->llLastMs : m_llNewestOut;
  return llOut < 0 || llOut > kMaxOutMs || llOut > m_llNewestOut + kAheadSuspectMs ||
         llOut + kBehindSuspectMs < llRef;
}

u32 CFrameIntake::Push(TMCFRAMEHDR* ptFrame, TMCFRAMEHDR** pptOut) {
  if (!ValidHeader(ptFrame)) {
    LeaveOut(ptFrame, kBadHeader);
    return 0;
  }
  Stream* ptStream = StreamOf(ptFrame);
  if (ptStream != nullptr && IsDuplicate(ptFrame, ptStream)) {
    LeaveOut(ptFrame, kDuplicate);
    return 0;
  }
  if (!m_bStarted) {
    m_bStarted = true;
    const u32 dwTs = ptFrame->dwTimeStamp;
    m_llShift = dwTs >= kRebaseAboveMs ? static_cast<long long>(kRebaseToMs) - dwTs : 0;
    if (m_llShift != 0) {
      LOG_INFO("[Rec]The recording starts at %u ms, near the clock's wrap; its times start at %u ms.\n", dwTs,
               kRebaseToMs);
    }
    m_llNewestOut = dwTs + m_llShift;
    Accept(ptFrame, dwTs);
    pptOut[0] = ptFrame;
    return 1;
  }
  u32 n = 0;
  if (m_bHolding && m_bHeldAhead) {
    const long long llRaw = Unwrap(ptFrame->dwTimeStamp, m_llLastRaw);
    if (StreamKey(ptFrame) == StreamKey(&m_tHeld)) {
      // Its own stream decides: going on from it confirms the jump, whatever
      // the distance; going back to the old timeline shows it was damaged.
      if (llRaw + kBehindSuspectMs >= m_llHeldRaw) {
        pptOut[n++] = ReleaseHeld();
      } else {
        m_bHolding = false;
        LeaveOut(&m_tHeld, kOutlier);
      }
    } else if (llRaw + kAheadSuspectMs >= m_llHeldRaw) {
      // The other streams' clock has reached it.
      pptOut[n++] = ReleaseHeld();
    }
    // Otherwise another stream is still on the old timeline: it goes on,
    // and the held frame waits.
  }
  const long long llRaw = Unwrap(ptFrame->dwTimeStamp, m_llLastRaw);
  const bool bOff = OffTimeline(ptStream, llRaw + m_llShift);
  if (m_bHolding && !m_bHeldAhead) {
    m_bHolding = false;
    const s32 lDelta = static_cast<s32>(ptFrame->dwTimeStamp - m_tHeld.dwTimeStamp);
    // Confirmed: this frame too is away from the old timeline, and near the held one.
    if (bOff && Distance(lDelta, 0) <= kAheadSuspectMs) {
      if (m_llHeldRaw + m_llShift < m_llNewestOut) {
        // The sender's clock went back: the recording goes on where it was.
        LOG_WARN("[Rec]Time stamps step back %lld ms at %u; the timeline goes on from %lld ms.\n",
                 m_llNewestOut - (m_llHeldRaw + m_llShift), m_tHeld.dwTimeStamp, m_llNewestOut);
        m_llShift = m_llNewestOut - m_llHeldRaw;
      }
      const long long llNextRaw = m_llHeldRaw + lDelta;
      const long long llHeldOut = m_llHeldRaw + m_llShift, llNextOut = llNextRaw + m_llShift;
      if (llHeldOut <= kMaxOutMs && llNextOut >= 0 && llNextOut <= kMaxOutMs) {
        Accept(&m_tHeld, m_llHeldRaw);
        pptOut[0] = &m_tHeld;
        Accept(ptFrame, llNextRaw);
        pptOut[1] = ptFrame;
        return 2;
      }
    }
    LeaveOut(&m_tHeld, kOutlier);
  }
  if (bOff) {
    // Two suspects at once: the older one goes.
    if (m_bHolding) LeaveOut(&m_tHeld, kOutlier);
    Hold(ptFrame, llRaw);
    return n;
  }
  Accept(ptFrame, llRaw);
  pptOut[n++] = ptFrame;
  return n;
}

u32 CFrameIntake::Finish(TMCFRAMEHDR** pptOut) {
  if (!m_bHolding) return 0;
  const Stream* ptStream = StreamOf(&m_tHeld);
  if (m_bHeldAhead && ptStream != nullptr && ptStream->bTimeSet && ptStream->llMaxStepMs > 0 &&
      m_llHeldRaw + m_llShift - ptStream->llLastMs <= 2 * ptStream->llMaxStepMs) {
    pptOut[0] = ReleaseHeld();
    return 1;
  }
  m_bHolding = false;
  LeaveOut(&m_tHeld, kOutlier);
  return 0;
}

bool CFrameIntake::TimelineUsable() const {
  const u32 dwOutliers = m_adwLeftOut[kOutlier];
  const u32 dwFrames = m_dwTimed + dwOutliers;
  if (dwFrames < kMinTimedFrames) return true;
  return (m_dwStalled + dwOutliers) * 2 <= dwFrames;
}

void CFrameIntake::LogSummary() const {
  for (u32 i = 0; i < kReasonCount; ++i) {
    if (m_adwLeftOut[i] != 0) {
      LOG_WARN("[Rec][Statis]%u frames were left out because %s.\n", m_adwLeftOut[i], kReasonText[i]);
    }
  }
  if (m_dwFlagsCleared != 0) {
    LOG_WARN("[Rec][Statis]%u repeated mode-change or pause flags that changed nothing were ignored.\n",
             m_dwFlagsCleared);
  }
  if (m_dwSsrcPinned != 0) {
    LOG_WARN("[Rec][Statis]%u frames of a stream whose SSRC kept changing kept its SSRC.\n", m_dwSsrcPinned);
  }
  if (m_dwStalled != 0) {
    LOG_INFO("[Rec][Statis]%u of %u frames were not after their stream's previous frame.\n", m_dwStalled,
             m_dwTimed);
  }
}
