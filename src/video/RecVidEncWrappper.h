// CRecVidEncWrappper: the transfer's video encode stage. Its thread
// ("videoEncW") takes each composed picture from the compositor (stamped with
// its output time by the decode manager's step), hands it to an owned CVidEncoder
// (which may hold pictures back for its look-ahead) and gives the picture
// back; every picture the encoder hands out is written into the MP4 writer.
// The first picture of a transfer and of every MP4 file is a key frame; at
// the end of the pictures the encoder is drained before the end report
// (IPathEndReport) hears that the video of the transfer is over.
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

// Pictures of look-ahead of the transfer's H.264 encoder: as sharp as 10 in
// the measurements, for 45 MB less (README, Performance).
const u32 kTransferLookAhead = 5;

class CRecVidEncWrappper : public CStageTask {
 public:
  CRecVidEncWrappper();
  ~CRecVidEncWrappper() override;

  // RT_OK; RT_ERR_NO_OBJECT a null argument or no encoder; RT_ERR_GENERIC
  // the thread did not start.
  u16 InitRecVidEncWrapper(CRecVidCompWrapper* pcVidCompWrapper, CMp4Recorder* pcMp4Recoder);
  // RT_OK; RT_ERR_GENERIC before Init or refused by the encoder.
  // wBitrateKbps and wKeyFrameInterval (pictures) 0 keep what is set.
  u16 SetVidEncParam(u16 wHeight, u16 wWidth, u8 byMediaType, u8 byFrameRate, u16 wBitrateKbps = 0,
                     u16 wKeyFrameInterval = 0);
  u16 StartVidEnc(BOOL32 bStart);
  // Who hears that the video of a transfer is over (borrowed; it outlives
  // this stage). RT_OK; RT_ERR_GENERIC when null.
  u16 SetTransOverCB(IPathEndReport* pcEndReport);
  // The transfer's new-MP4-file state, borrowed; set before StartVidEnc.
  // Without one a file switch only forces the next key frame.
  void SetNewFileState(IVidNewFileState* pcState) { m_pcNewFile = pcState; }
  // The transfer's video statistics (borrowed; set before StartVidEnc).
  // This stage counts into it and prints and clears it when the video ends.
  void SetStatis(CVidPathStatis* pcStatis) { m_pcStatis = pcStatis; }

  void RealTaskProcess(u32 nTaskId) override;

  // After the video of a transfer is over (OnPathEnded(FALSE)): RT_OK when
  // it ended normally, non-zero (RT_ERR_GENERIC) when a stage of the video path could not
  // go on and the transfer must be reported as failed.
  u32 GetVidPathError() const { return m_dwVidPathError.load(); }
  // Transfers whose video ended; for tests.
  u32 GetVideoOverCount() const { return m_dwVideoOverCnt.load(); }
  // Pictures encoded in the transfer in progress (cleared at its end).
  u32 GetEncodedCount() const { return m_dwEncodedCnt.load(); }

 private:
  void Destroy();
  u32 FrameRate() const;
  // Writes every picture the encoder has ready, in order (encode thread).
  void WriteReadyPictures(u8* pbyBuf);
  // The pictures not written yet are coded again from a key frame.
  void RestartAtKeyFrame();

  CRecVidCompWrapper* m_pcVidCompWrapper = nullptr;
  std::unique_ptr<CVidEncoder> m_pcEncoder;
  CMp4Recorder* m_pcMp4Recoder = nullptr;
  std::atomic<IPathEndReport*> m_pcEndReport{nullptr};
  std::atomic<IVidNewFileState*> m_pcNewFile{nullptr};
  tagRecordVidMode m_tCurMode{};  // encode thread only
  TVideoEncParam m_tVideoEncParam{};
  std::atomic<CVidPathStatis*> m_pcStatis{nullptr};
  // Pictures written so far in this transfer.
  std::atomic<u32> m_dwEncodedCnt{0};
  // Encode thread only: the MP4 file (writer's move count) holding the last
  // picture written, where the video ends, and whether a picture was lost.
  u32 m_dwFileNum = 0;
  u32 m_dwEndMs = 0;  // output time where the video written so far ends
  BOOL32 m_bLostPictures = FALSE;
  std::atomic<u32> m_dwVidPathError{0};
  std::atomic<u32> m_dwVideoOverCnt{0};
};

#endif  // RT_VIDEO_RECVIDENCWRAPPPER_H
