// CTransferPipeline: the stages of a transfer and how they are joined; the
// only place that knows the graph. It builds the stages and the links
// between them, starts them for a recording, flushes them with the final
// schedule entries and tears them down. The orchestrator drives it from its
// read thread and keeps the reading, the schedule and the completion.
//
//   read thread --frames, layouts--> CRecVidDecWrapper ==pictures==> CRecVidCompWrapper
//       ==composed pictures==> CRecVidEncWrappper --video link--> CMp4Sink --> CMp4Recorder
//   read thread --frames, mixes--> CRecAudDecWrapper --audio link--> CMp4Sink
//
// The end of each side travels in-band to the sink, which reports it once
// everything before it is written; the video stages count into one
// statistics record. Not thread-safe: the owner serialises Build/TearDown
// with its other calls (its pipeline lock).
#ifndef RT_TRANSFER_TRANSFERPIPELINE_H
#define RT_TRANSFER_TRANSFERPIPELINE_H

#include <memory>

#include "base/MediaLink.h"
#include "base/PipelineProgress.h"
#include "base/StageResults.h"
#include "mp4/Mp4Sink.h"
#include "recordtransfer/rt_records.h"
#include "transfer/TransferOutput.h"
#include "video/VidPathStatis.h"

class CRecVidDecWrapper;
class CRecVidCompWrapper;
class CRecVidEncWrappper;
class CRecAudDecWrapper;
class CMp4Recorder;

class CTransferPipeline {
 public:
  CTransferPipeline();
  ~CTransferPipeline();
  CTransferPipeline(const CTransferPipeline&) = delete;
  CTransferPipeline& operator=(const CTransferPipeline&) = delete;

  // Creates every stage and link and joins them. fnSideEnded hears, on the
  // sink's thread, each side's end once that side is written whole; what it
  // reaches must outlive the pipeline. RT_OK; RT_ERR_NO_OBJECT a stage, or an
  // object a stage needs, could not be created; a stage's own refusal (decode
  // manager) or RT_ERR_GENERIC. On failure nothing is left built.
  u16 Build(CMp4Sink::SideEndedFn fnSideEnded);
  bool IsBuilt() const { return m_pcMp4 != nullptr && m_pcAudDec != nullptr && m_pcSink != nullptr; }
  // Ends every wait of the video path, stops every stage thread and deletes
  // the stages and the writer. Safe when nothing is built.
  void TearDown();

  // Starts the stages for a recording of dwMode (1 video and audio, 2 audio
  // only: the video stages stay idle) and opens the writer's tracks.
  // dwMp4SizeLimit: the writer's file size limit (0: its own). cOutput:
  // the picture every video stage and the writer's track are set up for.
  void Start(u32 dwMode, u32 dwMp4SizeLimit, const CTransferOutput& cOutput = CTransferOutput());
  // Hands both paths their final entry at the recording's last frame of
  // either kind (mode 1), so both tracks last until it.
  // RT_OK; otherwise a path's refusal (the video side's as for
  // SetVidNextMode). *ptVidFinal: the final video entry.
  u32 Flush(u32 dwMode, u32 dwAudLastTime, u32 dwVidLastTime, tagRecordVidMode* ptVidFinal);
  // The video side reported its end: clears the decode manager's schedule
  // for the next transfer. Returns non-zero when the video path gave up.
  u32 CloseVideoSide();

  // Hand-overs from the read thread. The layout waits while an earlier one
  // is being installed. RT_OK accepted; otherwise the path's refusal, or
  // RT_ERR_GENERIC when the video path made no progress for the stall limit
  // while the layout waited.
  u32 SetVidNextMode(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip);
  u32 SetAudNextMode(TRecordAudMode* ptMode, BOOL32 bSkip);
  u32 SetVidData(TMCFRAMEHDR* ptFrame);
  u32 SetAudData(TMCFRAMEHDR* ptFrame);

  // How long a layout hand-over waits while the video path shows no
  // progress (no picture decoded, composed or encoded) before it gives up;
  // 0 waits without end.
  static constexpr u32 kDefaultStallLimitMs = 120000;
  void SetStallLimitMs(u32 dwMs) {
    m_dwStallLimitMs = dwMs;
    m_cProgress.SetStallLimitMs(dwMs);
  }
  // A stage's wait gave up during the last transfer: no stage moved for the
  // stall limit.
  BOOL32 Stalled() const { return m_cProgress.Stalled(); }
  // Test hook: the stages given (CPipelineProgress::kStage*) stop taking
  // input, from now on and in later transfers, until called with 0.
  void HoldStagesForTest(u32 dwStages) { m_cProgress.HoldStagesForTest(dwStages); }

  // Borrowed views, valid until TearDown; null when not built.
  CMp4Recorder* Mp4() const { return m_pcMp4.get(); }
  CRecAudDecWrapper* AudDec() const { return m_pcAudDec.get(); }
  CRecVidCompWrapper* VidComp() const { return m_pcVidComp.get(); }

 private:
  // The decode manager's SetNextMode, asked again while it answers RT_AGAIN
  // (an earlier layout is being installed) unless the video path stalled.
  u32 VidNextModeWhenFree(tagRecordVidMode* ptMode, u32* pdwFrameRate, BOOL32 bSkip, BOOL32 bEnd);
  // A value that changes whenever a video stage moves on.
  long long VideoProgress() const;

  u32 m_dwStallLimitMs = kDefaultStallLimitMs;  // set by the owner between transfers
  u32 m_dwFrameRate = CTransferOutput::kDefaultFrameRate;  // of the running transfer, set by Start
  // The video stages' statistics and every stage's progress; declared
  // first, they outlive the stages.
  CVidPathStatis m_cVidStatis;
  CPipelineProgress m_cProgress;
  // Declared in the order they may be destroyed in reverse: the writer
  // outlives the sink writing into it, the links outlive both their ends,
  // the decode manager outlives the compositor reading from it.
  std::unique_ptr<CMp4Recorder> m_pcMp4;
  std::unique_ptr<CMediaLink> m_pcVidLink;  // encode -> sink
  std::unique_ptr<CMediaLink> m_pcAudLink;  // audio wrapper -> sink
  std::unique_ptr<CMp4Sink> m_pcSink;
  std::unique_ptr<CRecAudDecWrapper> m_pcAudDec;
  std::unique_ptr<CRecVidDecWrapper> m_pcVidDec;
  std::unique_ptr<CRecVidCompWrapper> m_pcVidComp;
  std::unique_ptr<CRecVidEncWrappper> m_pcVidEnc;
};

#endif  // RT_TRANSFER_TRANSFERPIPELINE_H
