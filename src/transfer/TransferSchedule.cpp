#include "transfer/TransferSchedule.h"

#include <algorithm>
#include <cstring>

#include "base/CodecWrapperLog.h"

namespace {

enum : u32 {
  kSkipAudPort = 1,    // audio port outside the mixer's six
  kSkipVideoMode2 = 2, // video frame in an audio-only recording
};

void InitVidMode(tagRecordVidMode* ptMode) {
  memset(ptMode, 0, sizeof(*ptMode));
  ptMode->dwVer = 1;
  ptMode->dwSize = sizeof(tagRecordVidMode);
}

void InitAudMode(TRecordAudMode* ptMode) {
  memset(ptMode, 0, sizeof(*ptMode));
  ptMode->dwVer = 1;
  ptMode->dwSize = sizeof(TRecordAudMode);
}

}  // namespace

CTransferSchedule::CTransferSchedule(ITransferSink* pcSink, u32 dwReorderMs)
    : m_pcSink(pcSink), m_dwReorderMs(dwReorderMs), m_cReorder(dwReorderMs) {
  InitVidMode(&m_tVidMode);
  InitAudMode(&m_tAudMode);
}

void CTransferSchedule::Begin(u32 dwMode, const CTransferOutput& cOutput) {
  m_dwMode = dwMode;
  m_cOutput = cOutput;
  m_bFirstFramePending = true;
  m_bVidPending = true;
  m_bAudPending = true;
  m_bPauseCarried = false;
  m_dwVidLastTime = 0;
  m_dwAudLastTime = 0;
  InitVidMode(&m_tVidMode);
  InitAudMode(&m_tAudMode);
  m_dwSkippedFrames = 0;
  m_dwSkippedLogged = 0;
  m_cReorder.Clear();
}

// The paths refuse an entry that starts before the last frame they were
// given, and frames of different streams are stored in arrival order, not
// time order; so an entry never starts before the last time handed on.
void CTransferSchedule::BuildVidMode(const TMCFRAMEHDR* ptFrame) {
  m_tVidMode.dwStartTime = std::max(ptFrame->dwTimeStamp, m_dwVidLastTime);
  m_tVidMode.dwEndTime = 0;
  m_tVidMode.dwMode = m_dwMode;
  m_tVidMode.dwLayoutType = m_cOutput.LayoutType(ptFrame->dwLayoutType);
  m_tVidMode.dwStreamNum = ptFrame->dwStreamNum;
  m_tVidMode.dwWidth = m_cOutput.Width();
  m_tVidMode.dwHeight = m_cOutput.Height();
}

void CTransferSchedule::BuildAudMode(const TMCFRAMEHDR* ptFrame) {
  const u32 dwPorts = std::min(ptFrame->dwStreamNum, kMaxAudPorts);
  m_tAudMode.dwPortNum = dwPorts;
  for (u32 i = 0; i < kMaxAudPorts; ++i) m_tAudMode.adwPort[i] = i < dwPorts ? ptFrame->adwAudPort[i] : 0;
  // dwPosition is the frame's duration: the entry starts where the frame's audio does.
  const u32 dwStart =
      ptFrame->dwTimeStamp > ptFrame->dwPosition ? ptFrame->dwTimeStamp - ptFrame->dwPosition : 0;
  m_tAudMode.dwStartTime = std::max(dwStart, m_dwAudLastTime);
  m_tAudMode.dwEndTime = 0;
}

// An entry that starts more than kMaxTimeJumpMs after the newest time of
// either kind (a broken time stamp on a mode change, a joining port or a
// pause) is handed on as a jump: filled up to it, the gap would be hours of
// silence and black pictures for the paths to compose and encode. A kind
// that starts late after the other is filled as before.
bool CTransferSchedule::IsTimeJump(u32 dwStartTime, const char* pchKind) const {
  const u32 dwLast = std::max(m_dwVidLastTime, m_dwAudLastTime);
  if (dwLast == 0 || u64(dwLast) + kMaxTimeJumpMs >= dwStartTime) return false;
  LOG_ERROR("[Rec]%s mode time is wrong. last time = %u, dwStartTime = %u.\n", pchKind, dwLast, dwStartTime);
  return true;
}

u16 CTransferSchedule::HandVid(BOOL32 bSkip) {
  u32 dwFrameRate = m_cOutput.FrameRate();
  if (!bSkip && IsTimeJump(m_tVidMode.dwStartTime, "Video")) bSkip = TRUE;
  return m_pcSink->SetVidNextMode(&m_tVidMode, &dwFrameRate, bSkip);
}

u16 CTransferSchedule::HandAud(BOOL32 bSkip) {
  if (!bSkip && IsTimeJump(m_tAudMode.dwStartTime, "Audio")) bSkip = TRUE;
  return m_pcSink->SetAudNextMode(&m_tAudMode, bSkip);
}

u32 CTransferSchedule::HandleFrame(TMCFRAMEHDR* ptFrame) {
  if (m_dwReorderMs == 0) return HandleOne(ptFrame);
  m_cReorder.Push(*ptFrame);
  return HandleDue(false);
}

u32 CTransferSchedule::Flush() { return m_dwReorderMs == 0 ? SCHED_OK : HandleDue(true); }

u32 CTransferSchedule::HandleDue(bool bAll) {
  u32 r = SCHED_OK;
  TMCFRAMEHDR tFrame;
  while (m_cReorder.Pop(&tFrame, bAll)) {
    const u32 one = HandleOne(&tFrame);
    if (one == SCHED_MODE_REFUSED || one == SCHED_DATA_REFUSED) return one;
    if (one != SCHED_OK) r = one;
  }
  return r;
}

u32 CTransferSchedule::HandleOne(TMCFRAMEHDR* ptFrame) {
  if (!ptFrame->bVideo) {
    if (ptFrame->dwDecPort >= kMaxAudPorts) {
      // The mixer has six ports; a frame beyond them cannot be mixed.
      if (!(m_dwSkippedLogged & kSkipAudPort)) {
        LOG_WARN("[Rec]Audio port %u is out of range, its frames are left out.\n", ptFrame->dwDecPort);
        m_dwSkippedLogged |= kSkipAudPort;
      }
      ++m_dwSkippedFrames;
      return SCHED_SKIPPED;
    }
    const u32 dwPorts = std::min(ptFrame->dwStreamNum, kMaxAudPorts);
    for (u32 i = 0; i < dwPorts; ++i) ptFrame->adwAudPort[i] = i;
  } else if (m_dwMode == 2) {
    if (!(m_dwSkippedLogged & kSkipVideoMode2)) {
      LOG_WARN("[Rec]Video frame in an audio-only recording is left out, pFrame->dwTimeStamp = %u.\n",
               ptFrame->dwTimeStamp);
      m_dwSkippedLogged |= kSkipVideoMode2;
    }
    if (ptFrame->bTimeSkip) m_bPauseCarried = true;
    ++m_dwSkippedFrames;
    return SCHED_SKIPPED;
  }

  const bool bResumes = ptFrame->bTimeSkip || m_bPauseCarried;
  u32 r = Schedule(ptFrame, bResumes);
  if (bResumes) {
    m_bPauseCarried = false;
    r |= Pause(ptFrame);
  }
  if (r != RT_OK) return SCHED_MODE_REFUSED;
  return Deliver(ptFrame);
}

u32 CTransferSchedule::Schedule(TMCFRAMEHDR* ptFrame, bool bResumes) {
  const bool bVideo = ptFrame->bVideo != 0;
  u32 r = RT_OK;
  if (m_bFirstFramePending) {
    if (bVideo) {
      BuildVidMode(ptFrame);
      r = HandVid(FALSE);
      m_bVidPending = false;
      if (BothSchedules()) {
        // Audio starts with the picture: one (silent) port until audio arrives.
        InitAudMode(&m_tAudMode);
        m_tAudMode.dwPortNum = 1;
        m_tAudMode.dwStartTime = m_tVidMode.dwStartTime;
        r |= HandAud(FALSE);
        m_dwAudLastTime = m_tAudMode.dwStartTime;
      }
    } else {
      BuildAudMode(ptFrame);
      r = HandAud(FALSE);
      m_bAudPending = false;
      if (BothSchedules()) {
        // Pictures start with the audio: black windows until video arrives.
        InitVidMode(&m_tVidMode);
        m_tVidMode.dwMode = m_dwMode;
        m_tVidMode.dwLayoutType = m_cOutput.LayoutType(1);
        m_tVidMode.dwStreamNum = m_tAudMode.dwPortNum;
        m_tVidMode.dwStartTime = m_tAudMode.dwStartTime;
        m_tVidMode.dwWidth = m_cOutput.Width();
        m_tVidMode.dwHeight = m_cOutput.Height();
        r |= HandVid(FALSE);
        m_dwVidLastTime = ptFrame->dwTimeStamp;
      }
    }
    m_bFirstFramePending = false;
    return r;
  }

  if (ptFrame->bModeChange) {
    if (bVideo) {
      BuildVidMode(ptFrame);
      r = HandVid(FALSE);
      m_bVidPending = false;
    } else {
      BuildAudMode(ptFrame);
      r = HandAud(FALSE);
      m_bAudPending = false;
    }
    return r;
  }

  if (bVideo) {
    // A layout whose flagged frame was not recorded (the recording was
    // paused when a participant joined) shows in the frames that follow;
    // a frame that resumes the recording takes its layout with the jump.
    // The layout type compared is the one the output uses for the frame's.
    const u32 dwLayoutType = m_cOutput.LayoutType(ptFrame->dwLayoutType);
    const bool bLayoutDiffers = !bResumes && (ptFrame->dwStreamNum != m_tVidMode.dwStreamNum ||
                                              dwLayoutType != m_tVidMode.dwLayoutType);
    if (m_bVidPending || bLayoutDiffers) {
      BuildVidMode(ptFrame);
      r = HandVid(FALSE);
      m_bVidPending = false;
    }
    return r;
  }
  if (m_bAudPending) {
    BuildAudMode(ptFrame);
    r = HandAud(FALSE);
    m_bAudPending = false;
  }
  // A port that joined without a mode change is added to the mix.
  const u32 dwPorts = std::min(m_tAudMode.dwPortNum, kMaxAudPorts);
  const bool bListed =
      std::find(m_tAudMode.adwPort, m_tAudMode.adwPort + dwPorts, ptFrame->dwDecPort) != m_tAudMode.adwPort + dwPorts;
  if (!bListed && dwPorts < kMaxAudPorts) {
    m_tAudMode.adwPort[dwPorts] = ptFrame->dwDecPort;
    m_tAudMode.dwPortNum = dwPorts + 1;
    const u32 dwStart =
        ptFrame->dwTimeStamp > ptFrame->dwPosition ? ptFrame->dwTimeStamp - ptFrame->dwPosition : 0;
    m_tAudMode.dwStartTime = std::max(dwStart, m_dwAudLastTime);
    m_tAudMode.dwEndTime = 0;
    r |= HandAud(FALSE);
  }
  return r;
}

u32 CTransferSchedule::Pause(const TMCFRAMEHDR* ptFrame) {
  const u32 dwTs = ptFrame->dwTimeStamp;
  LOG_INFO("[Rec][Status]Start record pause, pFrame->dwTimeStamp = %u.\n", dwTs);
  // Close the running entries where the recording stopped.
  const u32 dwCloseTime = std::max(m_dwVidLastTime, m_dwAudLastTime);
  if (BothSchedules()) {
    m_tVidMode.dwStartTime = dwCloseTime;
    HandVid(FALSE);
    m_dwVidLastTime = dwCloseTime;
  }
  m_tAudMode.dwStartTime = dwCloseTime;
  HandAud(FALSE);
  m_dwAudLastTime = dwCloseTime;
  LOG_INFO("[Rec][Status]Finish record pause, pFrame->dwTimeStamp = %u.\n", dwTs);

  // Both schedules jump to the frame that resumed the recording.
  u32 r = RT_OK;
  if (!ptFrame->bVideo) {
    BuildAudMode(ptFrame);
    r = HandAud(TRUE);
    if (BothSchedules()) {
      // Both resume where the frame's audio starts: the same instant on both tracks.
      m_tVidMode.dwStartTime = std::max(m_tAudMode.dwStartTime, m_dwVidLastTime);
      r |= HandVid(TRUE);
      m_dwVidLastTime = m_tVidMode.dwStartTime;
    }
  } else {
    BuildVidMode(ptFrame);
    r = HandVid(TRUE);
    m_dwVidLastTime = m_tVidMode.dwStartTime;
    m_tAudMode.dwStartTime = std::max(dwTs, m_dwAudLastTime);
    r |= HandAud(TRUE);
    m_dwAudLastTime = m_tAudMode.dwStartTime;
  }
  return r;
}

u32 CTransferSchedule::Deliver(TMCFRAMEHDR* ptFrame) {
  const u32 dwTs = ptFrame->dwTimeStamp;
  // A jump restarts the schedules only where no stream of the recording has
  // a frame inside it (a wrong clock): a gap in one kind that the other
  // kind's frames cover is real silence or a frozen camera and stays in place.
  const u32 dwNewest = std::max(m_dwVidLastTime, m_dwAudLastTime);
  const bool bJump = dwNewest != 0 && u64(dwNewest) + kMaxTimeJumpMs < dwTs;
  u16 r;
  if (!ptFrame->bVideo) {
    if (bJump) {
      LOG_ERROR("[Rec]Audio frame time stamp is wrong. m_dwAudLastTime = %u, pFrame->dwTimeStamp = %u.\n",
                m_dwAudLastTime, dwTs);
      m_tAudMode.dwStartTime = dwTs;
      HandAud(TRUE);
      if (BothSchedules()) {
        m_tVidMode.dwStartTime = std::max(dwTs, m_dwVidLastTime);
        HandVid(TRUE);
        m_dwVidLastTime = m_tVidMode.dwStartTime;
      }
    }
    r = m_pcSink->SetAudData(ptFrame);
    m_dwAudLastTime = dwTs;
  } else {
    if (bJump) {
      LOG_ERROR("[Rec]Video frame time stamp is wrong. m_dwVidLastTime = %u, pFrame->dwTimeStamp = %u.\n",
                m_dwVidLastTime, dwTs);
      m_tVidMode.dwStartTime = dwTs;
      HandVid(TRUE);
      m_tAudMode.dwStartTime = std::max(dwTs, m_dwAudLastTime);
      HandAud(TRUE);
      m_dwAudLastTime = m_tAudMode.dwStartTime;
    }
    r = m_pcSink->SetVidData(ptFrame);
    m_dwVidLastTime = dwTs;
  }
  return r == RT_OK ? SCHED_OK : SCHED_DATA_REFUSED;
}
