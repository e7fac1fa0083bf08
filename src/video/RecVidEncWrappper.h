// CRecVidEncWrappper: the transfer's video encode stage. Its thread
// ("videoEncW") takes each composed picture from the compositor, encodes it
// to H.264 with an owned CVidEncoder, writes it into the MP4 writer and gives
// the picture back. It forces a key frame at the first picture and at the
// first picture after the writer moved to a new file, and tells its end
// report (IPathEndReport) when the video of a transfer is over.
//
// Threads: the orchestrator's threads call the setters; "videoEncW" runs the
// loop. The new-MP4-file state is the transfer's own, shared with its audio
// mixing thread (SetNewFileState).
#ifndef RT_VIDEO_RECVIDENCWRAPPPER_H
#define RT_VIDEO_RECVIDENCWRAPPPER_H

#include <atomic>
#include <memory>

#include "base/PathEndReport.h"
#include "base/StageTask.h"
#include "recordtransfer/rt_records.h"
#include "video/VidEncoder.h"
#include "video/VidNewFileState.h"
#include "video/VidPathStatis.h"
#include "video/VideoTypes.h"

class CRecVidCompWrapper;
class CMp4Recorder;

class CRecVidEncWrappper : public CStageTask {
 public:
  CRecVidEncWrappper();
  ~CRecVidEncWrappper() override;

  // 0; 10001 a null argument or no encoder; 65535 the thread did not start.
  u16 InitRecVidEncWrapper(CRecVidCompWrapper* pcVidCompWrapper, CMp4Recorder* pcMp4Recoder);
  // 0; 65535 before Init or refused by the encoder.
  u16 SetVidEncParam(u16 wHeight, u16 wWidth, u8 byMediaType, u8 byFrameRate);
  u16 StartVidEnc(BOOL32 bStart);
  // Who hears that the video of a transfer is over (borrowed; it outlives
  // this stage). 0; 65535 when null.
  u16 SetTransOverCB(IPathEndReport* pcEndReport);
  // The transfer's new-MP4-file state, borrowed; set before StartVidEnc.
  // Without one a file switch only forces the next key frame.
  void SetNewFileState(IVidNewFileState* pcState) { m_pcNewFile = pcState; }
  // The transfer's video statistics (borrowed; set before StartVidEnc).
  // This stage counts into it and prints and clears it when the video ends.
  void SetStatis(CVidPathStatis* pcStatis) { m_pcStatis = pcStatis; }

  void RealTaskProcess(u32 nTaskId) override;

  // After the video of a transfer is over (OnPathEnded(FALSE)): 0 when it
  // ended normally, non-zero (65535) when a stage of the video path could not
  // go on and the transfer must be reported as failed.
  u32 GetVidPathError() const { return m_dwVidPathError.load(); }
  // Transfers whose video ended; for tests.
  u32 GetVideoOverCount() const { return m_dwVideoOverCnt.load(); }
  // Pictures encoded in the transfer in progress (cleared at its end).
  u32 GetEncodedCount() const { return m_dwEncodedCnt.load(); }

 private:
  void Destroy();

  CRecVidCompWrapper* m_pcVidCompWrapper = nullptr;
  std::unique_ptr<CVidEncoder> m_pcEncoder;
  CMp4Recorder* m_pcMp4Recoder = nullptr;
  std::atomic<IPathEndReport*> m_pcEndReport{nullptr};
  std::atomic<IVidNewFileState*> m_pcNewFile{nullptr};
  tagRecordVidMode m_tCurMode{};  // encode thread only
  TVideoEncParam m_tVideoEncParam{};
  std::atomic<CVidPathStatis*> m_pcStatis{nullptr};
  // Pictures encoded so far; they place the MP4 files' starts in time.
  std::atomic<u32> m_dwEncodedCnt{0};
  std::atomic<u32> m_dwVidPathError{0};
  std::atomic<u32> m_dwVideoOverCnt{0};
};

#endif  // RT_VIDEO_RECVIDENCWRAPPPER_H
