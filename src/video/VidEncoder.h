// CVidEncoder: turns one composed I420 picture into one compressed frame.
// Whenever its parameters change it opens, in this order, the hardware
// encoder (H.264/H.265 while allowed), the codec library (CquroVidEncoder),
// then a Video for Windows codec. A picture not of the encoding size is
// scaled first. A hardware failure switches hardware off for good.
//
// Threads: SetVideoEncParam (owner's control thread) and ResizeAndEncode
// (owner's encode thread) are serialised by the encoder lock.
#ifndef RT_VIDEO_VIDENCODER_H
#define RT_VIDEO_VIDENCODER_H

#include <array>

#include "base/SemaphoreCom.h"
#include "video/VidCompTool.h"
#include "video/VidEncBackend.h"
#include "video/VidEncHw.h"
#include "video/VidEncQuro.h"
#include "video/VidEncVfw.h"
#include "video/VideoTypes.h"

// Results of SetVideoEncParam besides 0.
enum : u16 {
  VIDENC_PARAM_ERR_SIZE = 65535,  // width or height 0
  VIDENC_PARAM_ERR_TYPE = 65534,  // unknown media type
  VIDENC_PARAM_ERR_RATE = 65533,  // bit rate 0
};

class CVidEncoder {
 public:
  CVidEncoder();
  virtual ~CVidEncoder();
  CVidEncoder(const CVidEncoder&) = delete;
  CVidEncoder& operator=(const CVidEncoder&) = delete;

  // 0; 65535 size 0; 65534 unknown media type; 65533 bit rate 0. An
  // identical record changes nothing.
  virtual u16 SetVideoEncParam(TVideoEncParam* ptVideoEncParam);
  void SetUseHwEncoder(BOOL32 bUse) { m_bUseHwEncoder = bUse; }
  // VIDENC_OK (the output may be empty) or VIDENC_ERR_* (VidEncBackend.h).
  u16 ResizeAndEncode(TIn420Data* ptIn, TOutPutData* ptOut);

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

  CVidCompTool m_cScaler;
  CVidCompTool m_cFilter;
  TRawYuvData m_tScaleBuf{};
  TRawYuvData m_tFilterBuf{};
  // Serialises SetVideoEncParam with encoding.
  CSemaphoreCom m_cLock;
};

#endif  // RT_VIDEO_VIDENCODER_H
