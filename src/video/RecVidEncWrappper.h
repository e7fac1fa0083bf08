// CRecVidEncWrappper: the transfer's video encode stage. Its thread
// ("videoEncW") takes each composed picture from the compositor (stamped with
// its output time by the decode manager's step), hands it to an owned CVidEncoder
// (which may hold pictures back for its look-ahead) and gives the picture
// back; every picture the encoder hands out goes to the out link with its
// time and key flag. The first picture of a transfer is a key frame, and so
// is the next picture after the consumer asks for one (a new output file
// begins): the consumer answers each picture before the next is handed over.
// At the end of the pictures the encoder is drained and the end of the
// stream follows them on the out link.
//
// Threads: the orchestrator's threads call the setters; "videoEncW" runs the
// loop and is the out link's only producer.
#ifndef RT_VIDEO_RECVIDENCWRAPPPER_H
#define RT_VIDEO_RECVIDENCWRAPPPER_H

#include <atomic>
#include <memory>

#include "base/MediaLink.h"
#include "base/StageTask.h"
#include "recordtransfer/rt_records.h"
#include "video/VidEncoder.h"
#include "video/VidPathStatis.h"
#include "video/VideoTypes.h"

class CRecVidCompWrapper;

// Pictures of look-ahead of the transfer's H.264 encoder: as sharp as 10 in
// the measurements, for 45 MB less (README, Performance).
const u32 kTransferLookAhead = 5;

class CRecVidEncWrappper : public CStageTask {
 public:
  CRecVidEncWrappper();
  ~CRecVidEncWrappper() override;

  // pcOutLink: where the encoded pictures and the end of the stream go
  // (borrowed, outlives this stage). RT_OK; RT_ERR_NO_OBJECT a null
  // argument or no encoder; RT_ERR_GENERIC the thread did not start.
  u16 InitRecVidEncWrapper(CRecVidCompWrapper* pcVidCompWrapper, CMediaLink* pcOutLink);
  // RT_OK; RT_ERR_GENERIC before Init or refused by the encoder.
  // wBitrateKbps and wKeyFrameInterval (pictures) 0 keep what is set.
  u16 SetVidEncParam(u16 wHeight, u16 wWidth, u8 byMediaType, u8 byFrameRate, u16 wBitrateKbps = 0,
                     u16 wKeyFrameInterval = 0);
  u16 StartVidEnc(BOOL32 bStart);
  // The transfer's video statistics (borrowed; set before StartVidEnc).
  // This stage counts into it and prints and clears it when the video ends.
  void SetStatis(CVidPathStatis* pcStatis) { m_pcStatis = pcStatis; }

  void RealTaskProcess(u32 nTaskId) override;

  // After the video of a transfer is over (its end of stream was handed
  // on): RT_OK when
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
  // Hands on every picture the encoder has ready, in order (encode thread).
  void WriteReadyPictures(u8* pbyBuf);
  // Pushes one picture and waits for the consumer's answer, noting a key
  // frame asked for. False when the link or the thread stopped.
  bool HandOver(TMediaBuffer&& tPicture);
  // Pushes the end of the stream. False when the link or the thread stopped.
  bool PushEnd();
  bool IsRunning() const;
  // The pictures not written yet are coded again from a key frame.
  void RestartAtKeyFrame();

  CRecVidCompWrapper* m_pcVidCompWrapper = nullptr;
  std::unique_ptr<CVidEncoder> m_pcEncoder;
  CMediaLink* m_pcOutLink = nullptr;  // borrowed
  tagRecordVidMode m_tCurMode{};  // encode thread only
  TVideoEncParam m_tVideoEncParam{};
  std::atomic<CVidPathStatis*> m_pcStatis{nullptr};
  // Pictures written so far in this transfer.
  std::atomic<u32> m_dwEncodedCnt{0};
  // Encode thread only: the consumer asked for a key frame and no picture
  // was handed over since; a picture was lost.
  BOOL32 m_bKeyDue = FALSE;
  BOOL32 m_bLostPictures = FALSE;
  std::atomic<u32> m_dwVidPathError{0};
  std::atomic<u32> m_dwVideoOverCnt{0};
};

#endif  // RT_VIDEO_RECVIDENCWRAPPPER_H
