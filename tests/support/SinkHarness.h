// A real MP4 sink on its own thread, reading a video link and an audio link
// into a writer, as the transfer joins them: for tests and benchmarks that
// drive producing stages alone. Counts each side's end. No test framework.
#ifndef RT_TESTS_SUPPORT_SINKHARNESS_H
#define RT_TESTS_SUPPORT_SINKHARNESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/MediaLink.h"
#include "mp4/Mp4Sink.h"

class CSinkHarness {
 public:
  // pcWriter: borrowed, outlives the harness. bVideo: the sink waits for a
  // video end too.
  explicit CSinkHarness(CMp4Recorder* pcWriter, bool bVideo = true) : m_cSink(pcWriter) {
    m_cSink.SetLinks(bVideo ? &video : nullptr, &audio);
    m_cSink.SetSideEnded([this](BOOL32 bAudio) {
      std::lock_guard<std::mutex> guard(m_lock);
      ++(bAudio ? m_dwAudioEnds : m_dwVideoEnds);
      m_cv.notify_all();
    });
    m_bReady = m_cSink.Configure() == StageStatus::kOk && m_cSink.Start() == StageStatus::kOk &&
               m_cSink.StartThread() == 0;
  }
  ~CSinkHarness() {
    video.Abort();
    audio.Abort();
  }
  bool Ready() const { return m_bReady; }
  CMp4Sink& Sink() { return m_cSink; }

  // Waits (up to dwMaxMs, only so that a broken build cannot hang) until
  // dwCount ends of that side were reported. True when they were.
  bool WaitEnds(BOOL32 bAudio, u32 dwCount, u32 dwMaxMs = 60000) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(dwMaxMs),
                         [&] { return (bAudio ? m_dwAudioEnds : m_dwVideoEnds) >= dwCount; });
  }
  u32 Ends(BOOL32 bAudio) {
    std::lock_guard<std::mutex> guard(m_lock);
    return bAudio ? m_dwAudioEnds : m_dwVideoEnds;
  }

  // Declared before the sink: they outlive its thread.
  CMediaLink video{"video", 4};
  CMediaLink audio{"audio", 64};

 private:
  std::mutex m_lock;  // guards the end counts
  std::condition_variable m_cv;
  u32 m_dwVideoEnds = 0;
  u32 m_dwAudioEnds = 0;
  CMp4Sink m_cSink;
  bool m_bReady = false;
};

#endif  // RT_TESTS_SUPPORT_SINKHARNESS_H
