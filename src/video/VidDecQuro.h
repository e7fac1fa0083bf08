// CVidDecQuro: the decoder of the video codec library (zqcodec plug-in)
// through CquroVidDecoder.
#ifndef RT_VIDEO_VIDDECQURO_H
#define RT_VIDEO_VIDDECQURO_H

#include "video/QuroVidDecoder.h"
#include "video/VidDecBackend.h"

class CVidDecQuro : public IVidDecBackend {
 public:
  u8 Type() const override { return em_Codec_VU; }
  u32 Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) override;
  void Close() override;
  BOOL32 Decode(const u8* pbySrc, u32 dwSrcSize, u8* pbyOut, BOOL32 bWanted, BOOL32* pbPicture) override;

 private:
  // Size and type the instance was built for; 0, 0, 255 when closed.
  u32 m_dwWidth = 0;
  u32 m_dwHeight = 0;
  u32 m_dwPayload = 255;
  TQuroDecCtrlParam m_tQuroDecCtrlParam{};
  CquroVidDecoder m_cQuroDecoder;
};

#endif  // RT_VIDEO_VIDDECQURO_H
