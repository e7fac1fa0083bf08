// CRecVidCompWrapper: the composition thread ("videoComp"). For every output
// step it takes one picture set from the decode manager, picks per window the
// decoded picture, the static picture or black, merges them into one picture
// of the layout's size and queues it for the encode wrapper, which takes it
// with GetEncInData and gives it back with ReturnEncInData.
//
// Threads: the compositor thread runs RealTaskProcess; the encode thread
// calls GetEncInData/ReturnEncInData; the orchestrator's threads call the
// setters. The output pool carries records between compositor and encoder.
#ifndef RT_VIDEO_RECVIDCOMPWRAPPER_H
#define RT_VIDEO_RECVIDCOMPWRAPPER_H

#include <atomic>
#include <memory>
#include <mutex>

#include "base/DataListExt.h"
#include "base/PipelineProgress.h"
#include "base/StageTask.h"
#include "recordtransfer/rt_records.h"
#include "video/CaptionPainter.h"
#include "video/VidCompTool.h"
#include "video/VidPathStatis.h"
#include "video/VideoTypes.h"

class CRecVidDecWrapper;
class CMp4Recorder;

// The black picture shown for a window without a picture.
#define VID_BLACK_WIDTH 1280u
#define VID_BLACK_HEIGHT 720u

class CRecVidCompWrapper : public CStageTask {
 public:
  CRecVidCompWrapper();
  ~CRecVidCompWrapper() override;

  // Once only (again: RT_OK). RT_ERR_NO_OBJECT a null argument or no memory;
  // RT_ERR_GENERIC the thread did not start.
  u32 InitRecVidCompWrapper(CRecVidDecWrapper* pcRecVidDecWrapper, CMp4Recorder* pcMp4Recoder);
  // Output description (the transfer passes 1080, 1920, 106, 15); the
  // composed size itself comes from each layout. RT_ERR_GENERIC before Init.
  u32 SetVidCompParam(u16 wHeight, u16 wWidth, u8 byPayloadType, u8 byFrameRate);
  u32 StartVidComp(BOOL32 bStart);
  // Path of a 24-bit BMP shown in windows without a picture. RT_ERR_GENERIC
  // for a null path or one of 261 characters or more (bSetStaticPic is cleared).
  u32 SetStaticPicBmp(const wchar_t* pStaticBmpPath, BOOL32 bSetStaticPic, BOOL32 bReloadStaticPic);

  // Encode thread: the next composed picture, oldest first, with the
  // compositor's layout; after the last picture of a transfer, once, *pbEnd
  // set and no record. Waits in 1 ms steps; the wait ends with RT_ERR_GENERIC when
  // pbRunning (the caller's running flag) is cleared.
  u32 GetEncInData(TVidEncInData** pptEncInData, tagRecordVidMode* ptMode, BOOL32* pbEnd,
                   const std::atomic<BOOL32>* pbRunning = nullptr);
  u32 ReturnEncInData(TVidEncInData* ptEncInData);
  // Names drawn as captions on the windows, by port (empty: no captions);
  // any thread, in force from the next composed picture.
  void SetCaptionNames(const std::vector<std::string>& astrNames) { m_cCaptions.SetNames(astrNames); }
  // The transfer's video statistics (borrowed; set before StartVidComp).
  void SetStatis(CVidPathStatis* pcStatis) { m_pcStatis = pcStatis; }
  // The transfer's progress (borrowed; set before StartVidComp): counted
  // into, and the bound of every wait here.
  void SetProgress(CPipelineProgress* pcProgress) { m_pcProgress = pcProgress; }
  // Non-zero when the last transfer's video ended because a stage of the
  // path could not go on; read by the encode wrapper at the end.
  u32 GetVidPathError() const { return m_dwVidPathError.load(); }

  void RealTaskProcess(u32 nTaskId) override;

 private:
  void Destroy();
  BOOL32 ProcessDecStaticPic(TRawYuvData* ptStatic);
  // Composes one step's pictures; the result carries the step's output time.
  void ComposeOne(TVidDecOutData** apDec, u32 nTaskId, u32 dwPtsMs);
  // What fills a window without a picture: the static picture when one is
  // set and readable, else black. Caller holds m_mtxStatic.
  void FillerPicture(u8** ppbySrc, u32* pdwW, u32* pdwH, u32* pdwStride);
  void FinishVideo(BOOL32 bFailed);

  CRecVidDecWrapper* m_pcRecVidDec = nullptr;
  CVidCompTool m_cCompTool;
  CCaptionPainter m_cCaptions;
  u8 m_byPayloadType = 0;
  u8 m_byFrameRate = 0;
  u16 m_wWidth = 0;
  u16 m_wHeight = 0;
  CMp4Recorder* m_pcMp4Recoder = nullptr;
  TVidEncInData m_atVidEncInData[VID_POOL_RECORDS]{};
  std::unique_ptr<u8[]> m_apEncBuf[VID_POOL_RECORDS];
  CDataListExt m_cEncInDataList;
  std::atomic<BOOL32> m_bEnd{FALSE};
  // Guards m_tCompMode: written by the compositor, copied by the encode thread.
  std::mutex m_mtxMode;
  tagRecordVidMode m_tCompMode{};

  // Guards the static picture settings and record.
  std::mutex m_mtxStatic;
  std::unique_ptr<wchar_t[]> m_pwcStaticBmpPath;
  BOOL32 m_bReloadStaticPic = FALSE;
  BOOL32 m_bSetStaticPic = FALSE;
  TRawYuvData m_tStaticPic{};

  std::unique_ptr<u8[]> m_pBlackPic;  // compositor thread
  std::atomic<CVidPathStatis*> m_pcStatis{nullptr};
  std::atomic<CPipelineProgress*> m_pcProgress{nullptr};
  std::atomic<u32> m_dwVidPathError{0};
};

#endif  // RT_VIDEO_RECVIDCOMPWRAPPER_H
