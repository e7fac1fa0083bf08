// CMp4Sink: the last stage of a transfer. It reads the encoded pictures of
// its video link and the AAC frames of its audio link and writes them into
// the MP4 writer it borrows, which keeps the split rule: the size limit, the
// video-led move to the next file, the audio held back until the video has
// passed its time, and the new-file announcements.
//
// When the writer moves on after a picture, the sink asks the video producer
// for a key frame (kKeyFrameRequest with the new file's number) and then
// answers the picture (kBufferDone): the producer learns of the move before
// it hands over the next picture, so where files split depends on the
// streams alone. The end of each stream arrives in-band; the sink reports it
// (fnSideEnded) once everything before it is written.
//
// Threads: Process runs on the sink's worker thread ("mp4Sink", see
// StartThread) or on a test's thread; the setters, Configure and Start on the
// owner's thread while no stream flows; Stop on any thread.
#ifndef RT_MP4_MP4SINK_H
#define RT_MP4_MP4SINK_H

#include <atomic>
#include <functional>

#include "base/LinkWake.h"
#include "base/MediaLink.h"
#include "base/MediaStage.h"
#include "base/StageTask.h"

class CMp4Recorder;

class CMp4Sink : public CStageTask, public IMediaStage {
 public:
  // Called on the sink's thread when a side's end of stream has been
  // written (bAudio: which side). It may stop the writer.
  using SideEndedFn = std::function<void(BOOL32 bAudio)>;

  // pcWriter: borrowed, outlives the sink.
  explicit CMp4Sink(CMp4Recorder* pcWriter);
  ~CMp4Sink() override;

  // pcVideo: null for a stream without video; pcAudio: required. Both
  // borrowed, they outlive the sink; the sink becomes their consumer.
  void SetLinks(CMediaLink* pcVideo, CMediaLink* pcAudio);
  void SetSideEnded(SideEndedFn fnSideEnded) { m_fnSideEnded = std::move(fnSideEnded); }
  // Starts the worker that calls Process while the sink is started.
  // RT_OK; RT_ERR_GENERIC the thread did not start.
  u32 StartThread() { return StartStageThread(); }

  const char* StageName() const override { return "CMp4Sink"; }
  // kOk; kFailed without a writer or an audio link.
  StageStatus Configure() override;
  // A new stream: neither side has ended. kOk; kFailed when not configured.
  StageStatus Start() override;
  // Writes one item, audio first (the writer holds audio ahead of the
  // video, so the audio never waits). kOk; kIdle nothing within nWaitMs;
  // kEnded every side of the stream has ended; kStopped.
  StageStatus Process(u32 nWaitMs) override;
  void Stop() override;

  void RealTaskProcess(u32 nTaskId) override;

  // Key frames asked for in this stream; for tests and statistics.
  u32 KeyFrameRequests() const { return m_dwKeyRequests.load(); }

 private:
  void TakeVideo(TLinkItem& tItem);
  void TakeAudio(TLinkItem& tItem);
  void SideEnded(BOOL32 bAudio);

  CMp4Recorder* const m_pcWriter;  // borrowed
  CMediaLink* m_pcVideo = nullptr;  // borrowed; null: no video
  CMediaLink* m_pcAudio = nullptr;  // borrowed
  SideEndedFn m_fnSideEnded;
  CLinkWake m_cWake;  // both links wake the sink's one wait
  bool m_bConfigured = false;
  std::atomic<bool> m_bStopped{false};
  // Which sides have ended in this stream: set by Process, cleared by Start.
  std::atomic<bool> m_bVideoEnded{false};
  std::atomic<bool> m_bAudioEnded{false};
  std::atomic<u32> m_dwKeyRequests{0};
};

#endif  // RT_MP4_MP4SINK_H
