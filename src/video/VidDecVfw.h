// CVidDecVfw: a Video for Windows codec opened by FOURCC, chosen by the
// stream's payload type.
#ifndef RT_VIDEO_VIDDECVFW_H
#define RT_VIDEO_VIDDECVFW_H

#include "video/Vfw.h"
#include "video/VidDecBackend.h"

class CVidDecVfw : public IVidDecBackend {
 public:
  CVidDecVfw() = default;
  ~CVidDecVfw() override { Close(); }
  CVidDecVfw(const CVidDecVfw&) = delete;
  CVidDecVfw& operator=(const CVidDecVfw&) = delete;

  u8 Type() const override { return em_Codec_VFW; }
  u32 Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) override;
  void Close() override;
  BOOL32 Decode(const u8* pbySrc, u32 dwSrcSize, u8* pbyOut, BOOL32 bWanted, BOOL32* pbPicture) override;

 private:
  TVfwBitmapInfoHeader m_tVfwIn{};
  TVfwBitmapInfoHeader m_tVfwOut{};
  HIC m_hic = nullptr;
};

#endif  // RT_VIDEO_VIDDECVFW_H
