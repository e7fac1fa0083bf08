// Turns the frames rtpbin delivers into the recorder's frames, as a
// conference host would: one millisecond clock for all streams, frames of
// all streams in time order, frame ids with gaps for losses, the current
// SSRC and format, and a layout change whenever a stream appears or goes
// silent.
#ifndef RECTOOL_LIVEINGEST_H
#define RECTOOL_LIVEINGEST_H

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "live/AudioFrameCutter.h"
#include "live/AudioLossCount.h"
#include "live/RtpReceiver.h"
#include "session/SessionRecorder.h"

struct LiveStreamStatus {
  u32 ssrc = 0;
  bool present = false;
  u64 frames = 0, written = 0, bytes = 0;
  u64 stray = 0;  // frames of another source while this one was live
  u64 oversized = 0;  // frames larger than a recording holds, dropped
};

class LiveIngest : public RtpReceiver::Handler {
 public:
  // facade: recording already started, borrowed; session borrowed.
  // silenceMs: a stream without frames for that long leaves the layout.
  // holdMs: how far one stream's frames may come after another's (the
  // jitter buffer waiting for a lost packet, a loaded machine); frames are
  // handed to the recorder in time order once every stream has passed them,
  // or once they are holdMs behind the newest frame.
  LiveIngest(CZovRecordTransfer& facade, const SdpSession& session, u32 layoutType, u32 silenceMs, u32 holdMs);

  void OnFrame(const ReceivedFrame& frame) override;
  void OnBye(size_t stream, u32 ssrc) override;

  // Takes streams that have gone silent out of the layout; call now and then.
  void CheckSilence();
  // Hands every held frame to the recorder; call when reception has stopped.
  void Flush();
  // The recorder stopped (write failure or the last numbered file is full).
  bool Failed() const { return m_failed; }
  std::vector<LiveStreamStatus> Status();

 private:
  using Clock = std::chrono::steady_clock;
  // A frame (or a stream leaving the layout) waiting for its turn.
  struct Held {
    SessionPacket packet;
    u32 ssrc = 0;
    const SdpFormat* format = nullptr;
    bool discont = false;  // video: something was lost before it
    bool leave = false;    // no frame: the stream leaves the layout here
  };
  void HoldLocked(size_t stream, double timeMs, const u8* data, size_t size, u32 durationMs, const ReceivedFrame& f);
  void LeaveLocked(size_t stream);
  // The time up to which held frames can go to the recorder.
  double DueLocked() const;
  // Hands the held frames up to timeMs to the recorder.
  void ReleaseLocked(double timeMs);
  void WriteLocked(const Held& h);

  const SdpSession& m_session;
  std::mutex m_lock;  // guards everything below
  SessionRecorder m_recorder;
  std::vector<std::unique_ptr<AudioFrameCutter>> m_cutters;  // per stream, sample codecs only
  std::vector<LiveStreamStatus> m_status;
  std::vector<Clock::time_point> m_lastFrame;
  std::vector<const SdpFormat*> m_format;
  std::multimap<double, Held> m_held;  // by session time (ms)
  double m_newestMs = 0;               // latest frame time taken in
  std::vector<double> m_streamNewestMs;  // -inf: no frame yet
  std::vector<bool> m_dropped;  // a frame of the stream was dropped since its last one held
  double m_holdMs;
  // Recorder side, as frames are released.
  std::vector<u32> m_writtenSsrc;
  std::vector<const SdpFormat*> m_writtenFormat;
  std::vector<AudioLossCount> m_audioLoss;
  u32 m_writtenMs = 0;  // the newest frame time written
  GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;
  Clock::duration m_silence;
  std::atomic<bool> m_failed{false};
};

#endif  // RECTOOL_LIVEINGEST_H
