// Turns the frames rtpbin delivers into the recorder's frames, as a
// conference host would: one millisecond clock for all streams, frame ids
// with gaps for losses, the current SSRC and format, and a layout change
// whenever a stream appears or goes silent.
#ifndef RECTOOL_LIVEINGEST_H
#define RECTOOL_LIVEINGEST_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioFrameCutter.h"
#include "RtpReceiver.h"
#include "SessionRecorder.h"

struct LiveStreamStatus {
  u32 ssrc = 0;
  bool present = false;
  u64 frames = 0, written = 0, bytes = 0;
  u64 stray = 0;  // frames of another source while this one was live
};

class LiveIngest : public RtpReceiver::Handler {
 public:
  // facade: recording already started, borrowed; session borrowed.
  // silenceMs: a stream without frames for that long leaves the layout.
  LiveIngest(CZovRecordTransfer& facade, const SdpSession& session, u32 layoutType, u32 silenceMs);

  void OnFrame(const ReceivedFrame& frame) override;
  void OnBye(size_t stream, u32 ssrc) override;

  // Takes streams that have gone silent out of the layout; call now and then.
  void CheckSilence();
  // The recorder stopped (write failure or the last numbered file is full).
  bool Failed() const { return m_failed; }
  std::vector<LiveStreamStatus> Status();

 private:
  using Clock = std::chrono::steady_clock;
  void PushLocked(size_t stream, double timeMs, const u8* data, size_t size, u32 durationMs, const ReceivedFrame& f);

  const SdpSession& m_session;
  std::mutex m_lock;  // guards everything below
  SessionRecorder m_recorder;
  std::vector<std::unique_ptr<AudioFrameCutter>> m_cutters;  // per stream, sample codecs only
  std::vector<LiveStreamStatus> m_status;
  std::vector<Clock::time_point> m_lastFrame;
  std::vector<const SdpFormat*> m_format;
  GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;
  Clock::duration m_silence;
  std::atomic<bool> m_failed{false};
};

#endif  // RECTOOL_LIVEINGEST_H
