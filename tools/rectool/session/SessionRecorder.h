// Feeds the packets of a meeting to the library's recorder as a host that
// receives them live would: frame ids, SSRCs, layout fields, mode changes.
#ifndef RECTOOL_SESSIONRECORDER_H
#define RECTOOL_SESSIONRECORDER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recordtransfer/recordtransfer.h"

struct SessionStream {
  bool video = false;
  u32 port = 0;          // dwDecPort
  u32 payloadType = 0;
  u32 audioMode = 0;     // audio streams
  u32 window = 0;        // video streams: place in the composition
  u32 ssrc = 0;
  u32 joinMs = 0;        // session time from which the stream takes part
  bool wavCopy = false;  // audio: frames marked for the transfer's WAV copy
  std::string label;     // for summaries
};

struct SessionPacket {
  size_t stream = 0;     // index into the session's streams
  u32 timeMs = 0;        // session time of the packet's start
  u32 durationMs = 0;    // audio: frame duration
  bool key = false;      // video key frame
  u32 width = 0, height = 0;
  std::vector<u8> data;
};

struct StreamCounters {
  u32 pushed = 0;
  u32 written = 0;
  u32 refused = 0;
  u32 firstMs = 0, lastMs = 0;
};

class SessionRecorder {
 public:
  // The facade must be Init-ed and recording started by the caller.
  SessionRecorder(CZovRecordTransfer& facade, std::vector<SessionStream> streams, u32 layoutType);

  // Time stamps written are baseMs + session time (the recorder treats 0
  // as "no time yet", so a session never starts at 0).
  static constexpr u32 kBaseMs = 100000;

  // Hands one packet to the recorder (packets in time order). Returns
  // SetData's result; 104 means the recording has stopped.
  u16 Push(const SessionPacket& packet);

  // A live host learns these as it goes: the stream's current source and
  // format, whether it takes part now (it went silent or said goodbye), and
  // frames it lost (the next frame id leaves a gap for them).
  void SetSource(size_t stream, u32 ssrc, u32 payloadType, u32 audioMode);
  void SetPresent(size_t stream, bool present);
  void MarkLoss(size_t stream, u32 frames = 1) { m_frameIds[stream] += frames; }
  // Windows follow the order of the streams now present instead of being fixed.
  void UseCompactWindows() { m_compactWindows = true; }

  const std::vector<SessionStream>& Streams() const { return m_streams; }
  const StreamCounters& Counters(size_t stream) const { return m_counters[stream]; }

 private:
  void UpdateComposition(u32 timeMs, bool* videoChanged, bool* audioChanged);

  CZovRecordTransfer& m_facade;
  std::vector<SessionStream> m_streams;
  std::vector<StreamCounters> m_counters;
  std::vector<u32> m_frameIds;
  std::vector<bool> m_present;
  bool m_compactWindows = false;
  u32 m_layoutType;
  std::vector<size_t> m_activeVideo;  // stream indices in the composition
  // The transfer mixes audio ports 0 .. dwStreamNum - 1, and appends a port
  // beyond them that delivers, emptying the sound that port has buffered.
  // So the mix covers every port up to the highest one taking part: one
  // leaving below it leaves its port silent instead of moving the others.
  u32 m_audioPorts = 0;
  bool m_videoModePending = true;
  bool m_audioModePending = true;
};

// Starts recording into base + ".tmp" with the transfer's picture format;
// SetParam's or Start's result.
u16 StartRecording(CZovRecordTransfer& facade, const std::string& base, u32 mode, u32 maxSizePerFile);

// Why StartRecording failed, in words.
std::string RecordStartFailureText(u16 rc);

// Piece `piece` (0-9) of the recording into base: base.tmp, base-1.tmp ...
std::string RecordPieceName(const std::string& base, u32 piece);

// A recording is never overwritten by accident. The files of a recording
// into base (base.tmp, base-1.tmp ... base-9.tmp) that exist now.
std::vector<std::string> ExistingRecordingFiles(const std::string& base);
// Refuses (false, the reason on stderr, prefixed with `who`) when files of
// base exist, unless force; with force they are removed first, so that no
// old numbered file is taken for part of the new recording.
bool ClaimRecordingName(const std::string& who, const std::string& base, bool force);

// Merges per-stream packet lists into one list in time order (stable).
std::vector<SessionPacket> MergeByTime(std::vector<std::vector<SessionPacket>> lists);

#endif  // RECTOOL_SESSIONRECORDER_H
