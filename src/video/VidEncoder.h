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

#include "base/SemaphoreCom.h"
#include "video/QuroVidEncoder.h"
#include "video/Vfw.h"
#include "video/VidCompTool.h"
#include "video/VideoTypes.h"

// Encoder types.
enum : u8 {
  em_Enc_None = 0,
  em_Enc_HW = 1,
  em_Enc_VFW = 2,
  em_Enc_VU = 4,
};

const char* VidEncoderTypeName(u8 byType);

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
  // 0 (the output may be empty); 65535 bad input; 65534 no encoder could be
  // opened; 65533 scaling or encoding failed; 65532 no encoder type.
  u16 ResizeAndEncode(TIn420Data* ptIn, TOutPutData* ptOut);

  u16 GetEncoderIndex() const { return m_wEncIndex; }
  // Encoders alive in the process (each holds an index and, where the
  // hardware plug-in loads, a hardware encoder instance).
  static u32 InstanceCount();
  u8 GetEncoderType() const { return m_byEncoderType; }
  // Parameters in force, after the size was fitted to the media type.
  const TVideoEncParam& GetEncParam() const { return m_tVideoEncParam; }

 private:
  BOOL32 InitHwEncoder(TVideoEncParam* ptParam);
  u16 HwEncode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce);
  BOOL32 QuroSetRatio();
  BOOL32 QuroConvert(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce);
  BOOL32 InitSoftEncoder();
  BOOL32 SetVfwState(u8 byType);
  u16 VFWEncode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce);
  void CloseSoftEncoder();
  void CloseHwEncoder();

  u16 m_wEncIndex = 0;
  BOOL32 m_bEncParamChanged = TRUE;
  TVideoEncParam m_tVideoEncParam{};
  BOOL32 m_bUseHwEncoder = TRUE;
  u8 m_byEncoderType = em_Enc_None;
  u32 m_dwKeyFrameCnt = 0;  // printed only

  void* m_pHwCodec = nullptr;
  BOOL32 m_bHwOpen = FALSE;
  TRawYuvData m_tHwNv12{};

  CquroVidEncoder m_cQuroEncoder;
  TQuroEncParam m_tQuroEncParam{};

  struct TEncParamVFW {
    HIC m_hIC = nullptr;
    BITMAPINFOHEADER tOut{};
    BITMAPINFOHEADER tIn{};
    u32 adwParamBlock[20]{};  // H.264/H.265 parameter block (80 bytes)
    u32 adwExtEntry[2][3]{};
    void* apExtEntry[2]{};
    TZqExtHeader tExtHeader{};
    u32 adwState[20]{};
  } m_tEncParamVFW;

  BOOL32 m_bSingleSlice = FALSE;
  CVidCompTool m_cScaler;
  CVidCompTool m_cFilter;
  TRawYuvData m_tScaleBuf{};
  TRawYuvData m_tFilterBuf{};
  // Serialises SetVideoEncParam with encoding.
  CSemaphoreCom m_cLock;
};

#endif  // RT_VIDEO_VIDENCODER_H
