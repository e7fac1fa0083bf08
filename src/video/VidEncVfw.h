// CVidEncVfw: the Video for Windows encoder, the last choice of CVidEncoder.
// The system codecs it would open by FOURCC exist only on Windows, so here
// it refuses every media type the way a failed codec open does.
#ifndef RT_VIDEO_VIDENCVFW_H
#define RT_VIDEO_VIDENCVFW_H

#include "video/VidEncBackend.h"

class CVidEncVfw : public IVidEncBackend {
 public:
  // wEncIndex: the owning encoder's number, for log lines. The slice choice
  // only shaped the codec's parameters.
  CVidEncVfw(u16 wEncIndex, BOOL32 /*bSingleSlice*/) : m_wEncIndex(wEncIndex) {}
  CVidEncVfw(const CVidEncVfw&) = delete;
  CVidEncVfw& operator=(const CVidEncVfw&) = delete;

  u8 Type() const override { return em_Enc_VFW; }
  // FALSE, logged: an unknown media type, or the codec open that finds none.
  BOOL32 Open(TVideoEncParam* ptParam) override;
  void Close() override {}
  // Never open: RT_ERR_GENERIC, logged.
  u16 Encode(u8* pbyPic, TOutPutData* ptOut, BOOL32 bForce) override;

 private:
  const u16 m_wEncIndex;
};

#endif  // RT_VIDEO_VIDENCVFW_H
