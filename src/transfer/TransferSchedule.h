// CTransferSchedule: rebuilds, frame by frame, the composition schedule
// (tagRecordVidMode) and the audio mixing schedule (TRecordAudMode) of one
// recording and hands every schedule change and every frame to a sink.
//
// Used only on the transfer read thread; no locks. One transfer is
// Begin() followed by HandleFrame() for every frame in file order.
//
// Recording modes: 1 (video and audio) keeps both schedules running from
// the first frame of either kind; 2 (audio only) drives the audio schedule
// alone and leaves video frames out. Other modes are refused by the caller.
#ifndef RT_TRANSFER_TRANSFERSCHEDULE_H
#define RT_TRANSFER_TRANSFERSCHEDULE_H

#include "recordtransfer/rt_records.h"
#include "recordtransfer/rt_results.h"
#include "transfer/FrameReorder.h"
#include "transfer/TransferOutput.h"
#include "transfer/TransferSink.h"

class CTransferSchedule {
 public:
  // Results of HandleFrame.
  enum : u32 {
    SCHED_OK = RT_OK,
    SCHED_SKIPPED = 1,                       // the frame is not part of the output (logged)
    SCHED_MODE_REFUSED = RT_TRANS_ERR_MODE,  // a schedule change was refused by a path
    SCHED_DATA_REFUSED = RT_TRANS_ERR_DATA,  // the frame was refused by its path
  };
  static constexpr u32 kMaxAudPorts = 6;
  // A forward jump of more than this past the newest frame of every stream
  // restarts both schedules at the new time.
  static constexpr u32 kMaxTimeJumpMs = 600000;

  // dwReorderMs: frames are put back into time order within this window of
  // recording time before they are scheduled (0: taken as they come).
  explicit CTransferSchedule(ITransferSink* pcSink, u32 dwReorderMs = 0);

  // Starts a transfer of a recording of the given mode: all schedules
  // pending. Compositions get cOutput's size, rate and layout type.
  void Begin(u32 dwMode, const CTransferOutput& cOutput = CTransferOutput());
  // One frame (its pData set). Audio frames get their adwAudPort renumbered
  // 0, 1, ... in place (without reordering). With reordering the result is
  // that of the frames that came due.
  u32 HandleFrame(TMCFRAMEHDR* ptFrame);
  // Hands on every frame still held (end of the recording).
  u32 Flush();

  u32 VidLastTime() const { return m_dwVidLastTime; }
  u32 AudLastTime() const { return m_dwAudLastTime; }
  bool FirstFramePending() const { return m_bFirstFramePending; }
  // A schedule of this kind was set from a frame of this kind.
  bool VidScheduleSet() const { return !m_bVidPending; }
  bool AudScheduleSet() const { return !m_bAudPending; }
  const tagRecordVidMode& VidMode() const { return m_tVidMode; }
  const TRecordAudMode& AudMode() const { return m_tAudMode; }
  u32 SkippedFrames() const { return m_dwSkippedFrames; }

 private:
  u32 HandleOne(TMCFRAMEHDR* ptFrame);
  u32 HandleDue(bool bAll);
  void BuildVidMode(const TMCFRAMEHDR* ptFrame);
  void BuildAudMode(const TMCFRAMEHDR* ptFrame);
  u16 HandVid(BOOL32 bSkip);
  u16 HandAud(BOOL32 bSkip);
  // True (and logged) when an entry starting at dwStartTime jumps too far ahead.
  bool IsTimeJump(u32 dwStartTime, const char* pchKind) const;
  // bResumes: the frame resumes the recording after a pause (Pause follows).
  u32 Schedule(TMCFRAMEHDR* ptFrame, bool bResumes);
  u32 Pause(const TMCFRAMEHDR* ptFrame);
  u32 Deliver(TMCFRAMEHDR* ptFrame);
  bool BothSchedules() const { return m_dwMode == 1; }

  ITransferSink* m_pcSink;  // borrowed
  const u32 m_dwReorderMs;
  CFrameReorder m_cReorder;
  u32 m_dwMode = 1;
  CTransferOutput m_cOutput;  // this transfer's picture
  bool m_bFirstFramePending = true;
  bool m_bVidPending = true;
  bool m_bAudPending = true;
  // A pause marker seen on a frame that was left out; applied to the next frame.
  bool m_bPauseCarried = false;
  u32 m_dwVidLastTime = 0;  // ms, last video frame or composition start handed on
  u32 m_dwAudLastTime = 0;  // ms, last audio frame or audio entry start handed on
  tagRecordVidMode m_tVidMode;  // the composition being built
  TRecordAudMode m_tAudMode;    // the audio entry being built
  u32 m_dwSkippedFrames = 0;
  u32 m_dwSkippedLogged = 0;  // bit per reason, so each is logged once a transfer
};

#endif  // RT_TRANSFER_TRANSFERSCHEDULE_H
