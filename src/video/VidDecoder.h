// CVidDecoder: decodes one video stream of a recording on its own thread
// ("videoDec"). The decode manager copies each compressed frame into the
// decoder's input pool and announces, per layout period, into which output
// pool the wanted pictures go. Pictures that are not wanted are still decoded
// (the reference chain stays intact) into a private buffer and dropped.
//
// Threads: SetDecInData and SetNextMode run on the transfer read thread; the
// rest runs on the decoder's own thread. They meet only in the pools (locked)
// and in plain flags.
#ifndef RT_VIDEO_VIDDECODER_H
#define RT_VIDEO_VIDDECODER_H

#include <atomic>
#include <memory>

#include "base/DataListExt.h"
#include "base/PipelineProgress.h"
#include "base/TaskCreate.h"
#include <array>

#include "video/VidDecBackend.h"
#include "video/VidDecQuro.h"
#include "video/VidDecVfw.h"
#include "video/VidPictureQueue.h"
#include "video/VideoTypes.h"

// Layout-period status announced to a decoder.
enum : u32 {
  emDecStatus_Idle = 0,
  emDecStatus_Decoding = 1,
};

// More decode failures than this force a rebuild of the codec.
#define VID_DEC_MAX_ERRORS 20u

const char* VidPayloadName(u32 dwPayloadType);

class CVidDecoder : public CTaskCreate {
 public:
  CVidDecoder();
  ~CVidDecoder() override;

  // Allocates the buffers and starts the thread; once only.
  // RT_OK; RT_ERR_NO_OBJECT an allocation failed; RT_ERR_GENERIC the
  // thread did not start.
  u32 InitialVidDecoder(u32 dwIndex);
  // Read thread: copies one compressed frame into a free input entry,
  // waiting while none is free. RT_OK; RT_ERR_NO_OBJECT null argument or no
  // input pool; RT_ERR_GENERIC no entry, frame larger than an input buffer, or the decoder
  // stopped, failed or was aborted while waiting, or no stage of the
  // transfer moved for the stall limit (the video path is then aborted).
  u32 SetDecInData(TVidDecInData* ptVidDataStream);
  // Read thread: announces the next layout period. The announcement takes
  // effect with the next frame handed in whose dwModeStart is set.
  // emDecStatus 0: idle, 1: decoding into pcNextOutList. RT_OK;
  // RT_ERR_GENERIC bad status.
  u32 SetNextMode(CVidPictureQueue* pcNextOutList, u32 dwIndex, u32 emDecStatus, BOOL32 bSetIndex);

  void RealTaskProcess(u32 nTaskId) override;

  // A flag shared by the whole video path: once set, every wait of this
  // decoder ends. The decoder sets it itself when its thread cannot go on.
  void SetAbortFlag(std::atomic<BOOL32>* pbAbort) { m_pbAbort = pbAbort; }
  // The transfer's progress (borrowed, may be null): counted into, and the
  // bound of every wait here.
  void SetProgress(CPipelineProgress* pcProgress) { m_pcProgress = pcProgress; }
  // The thread stopped because it could not obtain an output record.
  BOOL32 IsFailed() const { return m_bFailed; }
  u32 GetDecIndex() const { return m_dwDecIndex; }
  u32 GetInputCount() const { return m_dwInputCnt; }
  u8 GetDecoderType() const { return m_byDecoderType; }
  // Frames the codec failed on; for diagnostics and tests.
  u32 GetDecodeErrorCount() const { return m_dwTotalDecErrors; }

 private:
  BOOL32 Aborted() const { return m_pbAbort != nullptr && m_pbAbort->load(); }
  BOOL32 ShouldStop(u32 nTaskId) const;
  u16 GetDecOutPtr(BOOL32 bForComposition, u32 dwCompSeq, u32 nTaskId);
  BOOL32 DecodeJudge(TVidDecInData* ptIn);
  s32 DecodeManage(TVidDecInData* ptIn, TVidDecOutData* ptOut);
  // Back-ends in the order they are tried at a rebuild.
  std::array<IVidDecBackend*, 2> Backends() { return {&m_cQuro, &m_cVfw}; }
  void CloseBackends();

  std::atomic<BOOL32> m_bInit{FALSE};
  std::atomic<BOOL32> m_bActive{FALSE};
  std::atomic<BOOL32> m_bNextModePending{FALSE};
  u32 m_dwCurStatus = emDecStatus_Idle;
  std::atomic<u32> m_dwNextStatus{emDecStatus_Idle};
  std::atomic<u32> m_dwInputCnt{0};
  u32 m_dwDecIndex = 0;
  u32 m_dwLastFrameID = 0;
  u32 m_dwLastSSRC = 0;
  u32 m_dwHwErrorCnt = 0;  // no hardware decoding here; printed only
  std::atomic<u8> m_byDecoderType{em_Codec_None};
  BOOL32 m_bRecvParamChanged = FALSE;
  u8 m_byStreamPayload = 255;
  u16 m_wStreamWidth = 0;
  // Picture size the stream's own headers stated last, for which payload and
  // under which declared size.
  u32 m_dwDeclaredWidth = 0;
  u32 m_dwDeclaredHeight = 0;
  u32 m_dwBitstreamWidth = 0;
  u32 m_dwBitstreamHeight = 0;
  u32 m_dwBitstreamPayload = 0;
  u16 m_wStreamHeight = 0;
  BOOL32 m_bWaitForPicture = TRUE;
  u8* m_lpOut = nullptr;
  u8* m_lpOutNotComp = nullptr;
  TVidDecOutData* m_ptOut = nullptr;
  TVidDecOutData* m_ptOutNotComp = nullptr;
  CVidDecQuro m_cQuro;
  CVidDecVfw m_cVfw;  // Video for Windows fallback
  IVidDecBackend* m_pcBackend = nullptr;  // the open one, or null

  TVidDecInData m_atVidDecInData[VID_POOL_RECORDS]{};
  std::unique_ptr<u8[]> m_apInBuf[VID_POOL_RECORDS];
  // Output pool and status bound to an input entry whose dwModeStart was
  // set while an announcement was pending; written by the read thread
  // before the entry is queued, read by the decoder thread after.
  CVidPictureQueue* m_apEntryPool[VID_POOL_RECORDS]{};
  u32 m_adwEntryStatus[VID_POOL_RECORDS]{};
  BOOL32 m_abEntryBound[VID_POOL_RECORDS]{};
  std::unique_ptr<CDataListExt> m_pcDecInDataList;
  CVidPictureQueue* m_pcDecOutDataList = nullptr;  // owned by the decode manager
  CVidPictureQueue* m_pcNextOutList = nullptr;     // read thread only
  std::unique_ptr<u8[]> m_pOutNotCompBuf;
  std::unique_ptr<TVidDecOutData> m_pOutNotCompRec;

  std::atomic<BOOL32>* m_pbAbort = nullptr;
  std::atomic<CPipelineProgress*> m_pcProgress{nullptr};
  std::atomic<BOOL32> m_bFailed{FALSE};
  std::atomic<u32> m_dwTotalDecErrors{0};
};

#endif  // RT_VIDEO_VIDDECODER_H
