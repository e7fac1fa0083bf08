// CTransferPipeline: the stages of a transfer and how they are joined. It
// builds them (video decode manager -> compositor -> encode wrapper, the
// audio wrapper, both writing into one MP4 writer), starts them for a
// recording, flushes them with the final schedule entries and tears them
// down. The orchestrator drives it from its read thread and keeps the
// reading, the schedule and the completion.
//
//   read thread --frames, layouts--> CRecVidDecWrapper ==pictures==> CRecVidCompWrapper
//       ==composed pictures==> CRecVidEncWrappper --H.264--> CMp4Recorder
//   read thread --frames, mixes--> CRecAudDecWrapper --AAC--> CMp4Recorder
//
// Each stage reports the end of its side through IPathEndReport; the two
// writers share the transfer's new-file state; the video stages count into
// one statistics record. Not thread-safe: the owner
// serialises Build/TearDown with its other calls (its pipeline lock).
#ifndef RT_TRANSFER_TRANSFERPIPELINE_H
#define RT_TRANSFER_TRANSFERPIPELINE_H

#include <memory>

#include "base/PathEndReport.h"
#include "base/PipelineProgress.h"
#include "recordtransfer/rt_records.h"
#include "video/VidPathStatis.h"

class CRecVidDecWrapper;
class CRecVidCompWrapper;
class CRecVidEncWrappper;
class CRecAudDecWrapper;
class CMp4Recorder;
class CNewMp4FileState;

class CTransferPipeline {
 public:
  CTransferPipeline();
  ~CTransferPipeline();
  CTransferPipeline(const CTransferPipeline&) = delete;
  CTransferPipeline& operator=(const CTransferPipeline&) = delete;

  // Creates and joins every stage. pcEndReport hears each side's end and
  // pcNewFile is the transfer's file-switch state; both borrowed, they must
  // outlive the pipeline. RT_OK; RT_ERR_NO_OBJECT an object could not be
  // created; a stage's own refusal (decode manager) or RT_ERR_GENERIC. On
  // failure nothing is left built.
  u16 Build(IPathEndReport* pcEndReport, CNewMp4FileState* pcNewFile);
  bool IsBuilt() const { return m_pcMp4 != nullptr && m_pcAudDec != nullptr; }
  // Ends every wait of the video path, stops every stage thread and deletes
  // the stages and the writer. Safe when nothing is built.
  void TearDown();

  // Starts the stages for a recording of dwMode (1 video and audio, 2 audio
  // only: the video stages stay idle) and opens the writer's tracks.
  // dwMp4SizeLimit: the writer's file size limit (0: its own).
  void Start(u32 dwMode, u32 dwMp4SizeLimit);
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
  // The video stages' statistics and every stage's progress; declared
  // first, they outlive the stages.
  CVidPathStatis m_cVidStatis;
  CPipelineProgress m_cProgress;
  // Declared in the order they may be destroyed in reverse: the writer
  // outlives every stage writing into it, the decode manager outlives the
  // compositor reading from it.
  std::unique_ptr<CMp4Recorder> m_pcMp4;
  std::unique_ptr<CRecAudDecWrapper> m_pcAudDec;
  std::unique_ptr<CRecVidDecWrapper> m_pcVidDec;
  std::unique_ptr<CRecVidCompWrapper> m_pcVidComp;
  std::unique_ptr<CRecVidEncWrappper> m_pcVidEnc;
};

#endif  // RT_TRANSFER_TRANSFERPIPELINE_H
