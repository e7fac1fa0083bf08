// CVidEncHw: the hardware encoder (HwCodecWrapper plug-in), H.264 and H.265.
// Holds one plug-in instance from construction to destruction; Open/Close
// initialise and close its encoder. Pictures go in as NV12.
#ifndef RT_VIDEO_VIDENCHW_H
#define RT_VIDEO_VIDENCHW_H

#include "video/VidEncBackend.h"

class CVidEncHw : public IVidEncBackend {
 public:
  // wEncIndex: the owning encoder's number, for log lines.
  explicit CVidEncHw(u16 wEncIndex);
  ~CVidEncHw() override;
  CVidEncHw(const CVidEncHw&) = delete;
  CVidEncHw& operator=(const CVidEncHw&) = delete;

  u8 Type() const override { return em_Enc_HW; }
  BOOL32 Open(TVideoEncParam* ptParam) override;
  void Close() override;
  u16 Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) override;

 private:
  const u16 m_wEncIndex;
  void* m_pHwCodec = nullptr;  // plug-in instance, owned (HWEnc_DestoryInstance)
  BOOL32 m_bOpen = FALSE;
  u32 m_dwWidth = 0;
  u32 m_dwHeight = 0;
  TRawYuvData m_tNv12{};       // owned NV12 input buffer
};

#endif  // RT_VIDEO_VIDENCHW_H
