// CVidEncVfw: a Video for Windows codec opened by FOURCC (the last choice of
// CVidEncoder). Each media type has its own state record; H.264 and H.265
// also get a parameter block with an extension list.
#ifndef RT_VIDEO_VIDENCVFW_H
#define RT_VIDEO_VIDENCVFW_H

#include "video/Vfw.h"
#include "video/VidEncBackend.h"
#include "zq_video_api.h"

class CVidEncVfw : public IVidEncBackend {
 public:
  // wEncIndex: the owning encoder's number, for log lines. bSingleSlice:
  // one slice per picture and no thread entry for H.264.
  CVidEncVfw(u16 wEncIndex, BOOL32 bSingleSlice) : m_wEncIndex(wEncIndex), m_bSingleSlice(bSingleSlice) {}
  ~CVidEncVfw() override { Close(); }
  CVidEncVfw(const CVidEncVfw&) = delete;
  CVidEncVfw& operator=(const CVidEncVfw&) = delete;

  u8 Type() const override { return em_Enc_VFW; }
  BOOL32 Open(TVideoEncParam* ptParam) override;
  void Close() override;
  u16 Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) override;

 private:
  BOOL32 SetState(u8 byType);

  const u16 m_wEncIndex;
  const BOOL32 m_bSingleSlice;
  TVideoEncParam m_tParam{};  // the parameters of the last Open
  HIC m_hIC = nullptr;
  BITMAPINFOHEADER m_tOut{};
  BITMAPINFOHEADER m_tIn{};
  u32 m_adwParamBlock[20]{};  // H.264/H.265 parameter block (80 bytes)
  u32 m_adwExtEntry[2][3]{};
  void* m_apExtEntry[2]{};
  TZqExtHeader m_tExtHeader{};
  u32 m_adwState[20]{};
};

#endif  // RT_VIDEO_VIDENCVFW_H
