// CVidEncoder: turns one composed I420 picture into one compressed frame.
// Whenever its parameters change it opens, in this order, the hardware
// encoder (H.264/H.265 while allowed), the codec library (CquroVidEncoder),
// then a Video for Windows codec. A picture not of the encoding size is
// scaled first. A hardware failure switches hardware off for good.
//
// Threads: SetVideoEncParam (owner's control thread) and the encoding calls
// (owner's encode thread) are serialised by the encoder lock, which guards
// every member below it.
#ifndef RT_VIDEO_VIDENCODER_H
#define RT_VIDEO_VIDENCODER_H

#include <array>
#include <vector>

#include "base/SemaphoreCom.h"
#include "base/StageResults.h"
#include "video/VidCompTool.h"
#include "video/VidEncBackend.h"
#include "video/VidEncHw.h"
#include "video/VidEncPending.h"
#include "video/VidEncQuro.h"
#include "video/VidEncVfw.h"
#include "video/VideoTypes.h"


class CVidEncoder {
 public:
  CVidEncoder();
  virtual ~CVidEncoder();
  CVidEncoder(const CVidEncoder&) = delete;
  CVidEncoder& operator=(const CVidEncoder&) = delete;

  // RT_OK; RT_ERR_GENERIC size 0; RT_VENC_ERR_NO_CODEC unknown media type;
  // RT_VENC_ERR_ENCODE bit rate 0. An
  // identical record changes nothing.
  virtual u16 SetVideoEncParam(TVideoEncParam* ptVideoEncParam);
  void SetUseHwEncoder(BOOL32 bUse) { m_bUseHwEncoder = bUse; }
  // One picture in, the oldest picture not yet handed out (if any) out:
  // SendPicture then ReceivePicture. RT_OK (the output may be empty) or
  // RT_VENC_ERR_* (base/StageResults.h).
  u16 ResizeAndEncode(TIn420Data* ptIn, TOutPutData* ptOut);

  // ---- Encoding with pictures held back (look-ahead) ----
  // Pictures of look-ahead of the codec library's H.264 encoder (0: none,
  // the default: every picture comes out of the call that takes it in).
  // Takes effect when the encoder is next opened.
  void SetLookAhead(u32 dwPictures);
  // Takes one picture (scaled to the encoding size when needed) with its
  // time stamp. What the encoder hands out waits for ReceivePicture, in the
  // order the pictures came in. RT_OK or RT_VENC_ERR_* (base/StageResults.h) (the picture is lost;
  // RT_VENC_ERR_ENCODE also when a codec that holds nothing back gave nothing for it).
  u16 SendPicture(TIn420Data* ptIn);
  // Copies out the oldest encoded picture with its own time stamp (ptOut's
  // buffer takes VID_ENC_OUT_SIZE bytes) and keeps it pending until
  // DropPicture: a picture that cannot be written yet can still be coded
  // again. FALSE when none is ready.
  BOOL32 PeekPicture(TOutPutData* ptOut);
  // The oldest encoded picture is written: it is no longer pending.
  void DropPicture();
  // PeekPicture then DropPicture.
  BOOL32 ReceivePicture(TOutPutData* ptOut);
  // No picture follows: everything held back becomes ready (a picture sent
  // later starts a fresh stream with a key frame). RT_OK, or
  // RT_VENC_ERR_ENCODE when the codec failed or did not hand out every
  // picture it took (what it held is lost).
  u16 Drain();
  // The next picture handed out must be a key frame (a new file begins):
  // the pictures taken and not handed out are encoded again by a fresh
  // encoder, the first as a key frame; with none, the next picture sent is
  // forced. RT_OK or RT_VENC_ERR_* (base/StageResults.h) (pictures that failed are lost).
  u16 RestartAtKeyFrame();
  // Forgets the pictures taken and not handed out (left from a stream that
  // ended without a drain).
  void DiscardPending();
  // Pictures taken and not yet handed out.
  u32 PendingCount();
  // Tests: pcBackend (borrowed, outlives the encoder; null: none) is
  // opened in place of the three back-ends.
  void UseBackendForTest(IVidEncBackend* pcBackend) { m_pcTestBackend = pcBackend; }

  u16 GetEncoderIndex() const { return m_wEncIndex; }
  // Encoders alive in the process (each holds an index and, where the
  // hardware plug-in loads, a hardware encoder instance).
  static u32 InstanceCount();
  u8 GetEncoderType() const { return m_byEncoderType; }
  // Parameters in force, after the size was fitted to the media type.
  const TVideoEncParam& GetEncParam() const { return m_tVideoEncParam; }

 private:
  // Back-ends in the order of preference.
  std::array<IVidEncBackend*, 3> Backends() { return {&m_cHw, &m_cQuro, &m_cVfw}; }
  // Opens the first back-end that accepts the parameters.
  BOOL32 OpenBackend();
  void CloseAll();
  // Encodes the newest pending raw picture with the open back-end.
  u16 EncodeNewest(BOOL32 bForce);
  void KeepEncoded(const TOutPutData& tOut);
  // Everything the open back-end holds becomes ready.
  u16 DrainBackend();
  // Forgets the pictures taken that the back-end never handed out (it
  // holds none now); logs and returns how many were lost.
  u32 DropNotHandedOut(const char* pchWhen);

  const u16 m_wEncIndex;
  BOOL32 m_bEncParamChanged = TRUE;
  TVideoEncParam m_tVideoEncParam{};
  BOOL32 m_bUseHwEncoder = TRUE;
  u8 m_byEncoderType = em_Enc_None;

  const BOOL32 m_bSingleSlice = FALSE;
  CVidEncHw m_cHw;
  CVidEncQuro m_cQuro;
  CVidEncVfw m_cVfw;
  IVidEncBackend* m_pcBackend = nullptr;  // the open one of the three, or null
  IVidEncBackend* m_pcTestBackend = nullptr;  // borrowed; tests only
  CVidEncPending m_cPending;              // pictures taken, not handed out
  std::vector<u8> m_vecBits;              // a back-end's output, VID_ENC_OUT_SIZE bytes
  BOOL32 m_bForceNext = FALSE;            // the next picture sent is a key frame

  CVidCompTool m_cScaler;
  CVidCompTool m_cFilter;
  TRawYuvData m_tScaleBuf{};
  TRawYuvData m_tFilterBuf{};
  // Serialises SetVideoEncParam with encoding.
  CSemaphoreCom m_cLock;
};

#endif  // RT_VIDEO_VIDENCODER_H
