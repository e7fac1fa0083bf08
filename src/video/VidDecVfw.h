// CVidDecVfw: the Video for Windows fallback decoder. The system codecs it
// would open by FOURCC exist only on Windows, so here it checks its
// arguments and refuses every stream the way a failed codec open does.
#ifndef RT_VIDEO_VIDDECVFW_H
#define RT_VIDEO_VIDDECVFW_H

#include "video/VidDecBackend.h"

class CVidDecVfw : public IVidDecBackend {
 public:
  CVidDecVfw() = default;
  CVidDecVfw(const CVidDecVfw&) = delete;
  CVidDecVfw& operator=(const CVidDecVfw&) = delete;

  u8 Type() const override { return em_Codec_VFW; }
  // VIDDEC_OPEN_REFUSED for a size out of range, a payload without a codec
  // or (every other stream) the codec open that finds nothing;
  // VIDDEC_OPEN_NO_BUFFER without a picture buffer. Never VIDDEC_OPEN_OK.
  u32 Open(u32 dwPayload, u32 dwWidth, u32 dwHeight, u8* pbyOut) override;
  void Close() override {}
  // Never open: FALSE, logged.
  BOOL32 Decode(const u8* pbySrc, u32 dwSrcSize, u8* pbyOut, BOOL32 bWanted, BOOL32* pbPicture) override;
};

#endif  // RT_VIDEO_VIDDECVFW_H
