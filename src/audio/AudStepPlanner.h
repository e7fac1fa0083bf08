// Step planner of the audio transfer. The intake places every port's PCM
// at its time-stamp position on one output timeline (in samples of the
// mixing format) and pads a port with silence up to a step's end when the
// step closes, so every port's loop buffer holds exactly the step. The
// planner then releases, per step, the whole mixing frames that end within
// it; the part of a frame past the step's end goes with the next step, so
// no step is shortened and nothing accumulates.
//
// No lock of its own: the owner (CAudMixPlan) holds its mix lock around
// every call, on the planner thread and on the mixing thread.
#ifndef RT_AUDIO_AUDSTEPPLANNER_H
#define RT_AUDIO_AUDSTEPPLANNER_H

#include <atomic>

#include "audio/AudRing.h"
#include "recordtransfer/rt_types.h"

enum : u32 {
  AUD_MAX_PORT = 6,           // audio ports 0..5
  AUD_STEP_MS = 1440,         // planning step
  AUD_MAX_PLAN_FRM = 50,      // plan entries per port and step
};

// Actions of one planned mixing frame.
enum : u32 {
  AUD_ACT_AUDIO = 0,
  AUD_ACT_MUTE = 1,
  AUD_ACT_DISCARD = 2,
};

// What one port delivered in one step (the variable is tAudCnt in messages).
struct TAudSetDataCnt {
  u32 bNewPortSet;  // a schedule entry containing this port took effect in the step
  u32 bFirstFrame;  // the port delivered a frame in the step
  u32 dwFirstTime;
  u32 dwFirstLen;
  u32 dwLastTime;
  u32 dwLastLen;
  u32 dwFrameCnt;
  u32 dwSpare;      // the planner writes the step length here
  u32 dwDataLen;    // PCM put into the port's loop buffer, ms
  u32 bAlign;       // always 1
  u32 dwPortNum;    // ports of the entry in force when the step was closed
  u32 adwPort[AUD_MAX_PORT];
  u32 dwStartStepTime;
  u32 dwEndStepTime;
  u64 qwOutEnd;     // output timeline position of the step's end, samples
  // The port was (re)listed in the step: its PCM from then on starts at
  // this many bytes into everything ever put into its loop buffer.
  u32 bRestart;
  u64 qwRestartMark;
};

struct TAudMixAct {
  u32 dwAct;    // AUD_ACT_*
  u32 dwLenMs;
};

struct TAudPortSet {
  u32 dwPortNum;
  u32 adwPort[AUD_MAX_PORT];
  // Per place: the port's PCM for this set starts at this many bytes into
  // its loop buffer's stream; what lies before and was not mixed is left out.
  u32 abRestart[AUD_MAX_PORT];
  u64 aqwRestartMark[AUD_MAX_PORT];
};

// The plan released to the mixing thread.
struct TAudMixInfo {
  std::atomic<u32> dwAbleMixCnt{0};          // frames released, not yet mixed; polled without the lock
  CAudRing<TAudMixAct> aActs[AUD_MAX_PORT];   // per port, actions in order
  CAudRing<u8> frameFlags;                    // per released frame: 1 = a new port set starts
  CAudRing<TAudPortSet> portSets;             // one per flag 1
  BOOL32 bPlanFinished = FALSE;
};

class CAudStepPlanner {
 public:
  CAudStepPlanner();

  // Forgets everything. dwFrameMs: the mixing frame's duration (> 0);
  // dwFrameSamples: its sample frames (0: 32 per ms).
  void Reset(u32 dwFrameMs, u32 dwFrameSamples = 0);

  // Takes the closed record of one port; when every port of the record's
  // entry has its record, releases the step's frames to m_tAudMixInfo and
  // returns true (frames possibly none: a step shorter than what is left of
  // a frame).
  bool PlanRecord(u32 port, const TAudSetDataCnt& tAudCnt);

  // Output samples released so far (whole frames).
  u64 ReleasedSamples() const { return m_qwReleased; }

  TAudMixInfo m_tAudMixInfo;

 private:
  bool Align(const TAudSetDataCnt& tAudCnt);

  u32 m_dwFrameMs = 32;
  u32 m_dwFrameSamples = 1024;
  u64 m_qwReleased = 0;
  u32 m_dwProcessedCnt = 0;
  u32 m_adwReadyMarks[AUD_MAX_PORT];
  BOOL32 m_bPendingNewSet = FALSE;  // an entry took effect in a step too short for a frame
  // Restart marks of ports (by port) waiting for the next port set.
  BOOL32 m_abPendingRestart[AUD_MAX_PORT] = {};
  u64 m_aqwPendingMark[AUD_MAX_PORT] = {};
  TAudPortSet m_tLastSet;           // the port set the mixing thread will be using
  BOOL32 m_bHaveLastSet = FALSE;
};

#endif  // RT_AUDIO_AUDSTEPPLANNER_H
