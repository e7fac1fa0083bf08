// CFrameIntake: every frame read from a record file passes through here
// before the schedule and the paths see it. A receiver writes what the
// network gave it; this keeps one damaged frame from costing the rest:
//  - time stamps are unwrapped (a 32-bit millisecond clock wraps every
//    49.7 days; a small forward step across 2^32 is a continuation), and a
//    recording that starts in the upper half of the clock is moved down, so
//    the times handed on never wrap;
//  - video frames whose port, window or stream count no path can hold are
//    left out;
//  - a frame far ahead of the recording is held until something confirms
//    the jump: its stream's next frame continuing from it (whatever the
//    distance: a slide share sends a picture every minute), or the other
//    streams' clock reaching it (a pause, a clock jump). Only a frame its
//    own stream then contradicts is left out as damaged; at the end of the
//    file a held frame that keeps its stream's rhythm is kept;
//  - a frame far behind its stream is held until the next frame: if that
//    one is near it, the sender's clock went back and the timeline goes on
//    where it was, so nothing is lost; otherwise it is left out;
//  - a re-sent frame (same stream, frame id and time stamp) is left out;
//  - floods of the mode-change and pause flags (set again within a second
//    on a frame that changes nothing) are cleared, and a stream whose SSRC
//    flaps keeps its first one;
//  - frames whose time does not advance are counted: a recording made of
//    them cannot be placed on a timeline (TimelineUsable).
// A well-formed recording passes through unchanged.
//
// Used on the transfer read thread only; no locks.
#ifndef RT_TRANSFER_FRAMEINTAKE_H
#define RT_TRANSFER_FRAMEINTAKE_H

#include <map>
#include <vector>

#include "recordtransfer/rt_records.h"

class CFrameIntake {
 public:
  // At most this many frames come out of one Push.
  static constexpr u32 kMaxOut = 2;
  // Recordings that start at or above this are moved to kRebaseToMs.
  static constexpr u32 kRebaseAboveMs = 0x80000000u;
  static constexpr u32 kRebaseToMs = 100000;
  // A frame this far ahead of the newest time, or behind it, waits for the
  // next frame to confirm it.
  static constexpr u32 kAheadSuspectMs = 5000;
  static constexpr u32 kBehindSuspectMs = 3000;
  // Flags repeated within this time on a frame that changes nothing are a flood.
  static constexpr u32 kFloodWindowMs = 1000;
  // Largest video port, window and stream count the video path holds.
  static constexpr u32 kMaxVidPorts = 16;
  static constexpr u32 kMaxVidStreams = 16;

  // Reasons a frame is left out, counted per transfer.
  enum Reason : u32 { kBadHeader = 0, kDuplicate, kOutlier, kReasonCount };

  CFrameIntake();

  // Starts a transfer.
  void Begin();
  // One frame as read (pData set). Writes the frames to hand on, in order,
  // to pptOut (room for kMaxOut) and returns their number. The frames may be
  // changed in place (time stamp, flags, SSRC); a held frame is copied, so
  // every pointer stays valid until the next Push or Finish.
  u32 Push(TMCFRAMEHDR* ptFrame, TMCFRAMEHDR** pptOut);
  // End of the file: a held frame that keeps its stream's rhythm (no
  // farther from the stream's last frame than twice its longest step so
  // far) is handed on (pptOut, room for kMaxOut; returns their number),
  // any other held frame is left out.
  u32 Finish(TMCFRAMEHDR** pptOut);

  // False when most frames' times do not advance (all equal, zero or
  // running backwards): such a recording has no timeline to place them on.
  bool TimelineUsable() const;
  u32 LeftOut(Reason eReason) const { return m_adwLeftOut[eReason]; }
  u32 FlagsCleared() const { return m_dwFlagsCleared; }
  u32 SsrcPinned() const { return m_dwSsrcPinned; }
  // One log line per kind of repair made in this transfer.
  void LogSummary() const;

 private:
  struct Stream {
    static constexpr u32 kRecent = 8;
    u32 adwId[kRecent] = {};
    u32 adwTs[kRecent] = {};
    u32 dwRecentNum = 0;
    u32 dwNext = 0;
    bool bSsrcSet = false;
    bool bSsrcPinned = false;
    u32 dwSsrc = 0;
    long long llSsrcChangeMs = 0;
    bool bTimeSet = false;
    long long llLastMs = 0;
    long long llMaxStepMs = 0;  // longest step forward between its frames
  };
  struct Kind {
    bool bSet = false;
    u32 dwStreamNum = 0;
    u32 dwLayoutType = 0;
    bool bFlagSeen = false;
    long long llFlagMs = 0;
  };

  bool ValidHeader(const TMCFRAMEHDR* ptFrame);
  Stream* StreamOf(const TMCFRAMEHDR* ptFrame);
  bool IsDuplicate(const TMCFRAMEHDR* ptFrame, Stream* ptStream);
  long long Unwrap(u32 dwTs, long long llRef) const;
  bool OffTimeline(const Stream* ptStream, long long llOut) const;
  // Places a frame on the output timeline and applies the flag and SSRC rules.
  void Accept(TMCFRAMEHDR* ptFrame, long long llRawMs);
  void LeaveOut(const TMCFRAMEHDR* ptFrame, Reason eReason);
  void Hold(const TMCFRAMEHDR* ptFrame, long long llRawMs);
  // Hands the held frame on: moved to its own buffer, so another can be held.
  TMCFRAMEHDR* ReleaseHeld();
  static u32 StreamKey(const TMCFRAMEHDR* ptFrame) { return (ptFrame->bVideo ? 0x100u : 0u) | ptFrame->dwDecPort; }

  bool m_bStarted = false;
  long long m_llLastRaw = 0;    // unwrapped raw time of the last accepted frame
  long long m_llShift = 0;      // output time = unwrapped raw time + shift
  long long m_llNewestOut = 0;  // newest output time handed on
  bool m_bHolding = false;
  bool m_bHeldAhead = false;  // held for being far ahead (else far behind)
  TMCFRAMEHDR m_tHeld;
  std::vector<u8> m_vHeldData;
  long long m_llHeldRaw = 0;
  TMCFRAMEHDR m_tReleased;  // a held frame handed on
  std::vector<u8> m_vReleasedData;
  std::map<u32, Stream> m_mapStreams;  // key: video bit 8 | port
  Kind m_atKind[2];                    // [0] audio, [1] video
  long long m_llPauseFlagMs = 0;
  bool m_bPauseFlagSeen = false;
  u32 m_adwLeftOut[kReasonCount] = {};
  u32 m_dwLoggedReasons = 0;
  u32 m_dwFlagsCleared = 0;
  u32 m_dwSsrcPinned = 0;
  u32 m_dwTimed = 0;    // frames placed on the timeline
  u32 m_dwStalled = 0;  // of those, frames not after their stream's previous one
};

#endif  // RT_TRANSFER_FRAMEINTAKE_H
