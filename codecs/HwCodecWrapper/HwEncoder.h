// Hardware H.264/H.265 encoding through libavcodec's VA-API encoders. Without
// a VA device Init fails and the caller falls back to software.
#ifndef HWCODECWRAPPER_HWENCODER_H
#define HWCODECWRAPPER_HWENCODER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include "zq_video_api.h"

namespace hwcodec {

class CHwEncoder {
 public:
  ~CHwEncoder() { Close(); }
  s32 Init(const TVideoEncParam& param);
  s32 Encode(u8* out, u32* outSize, BOOL32* key, const TRawYuvData& nv12);
  s32 Close();
  void RequestIdr() { m_bIdr = true; }

 private:
  AVCodecContext* m_ctx = nullptr;
  AVBufferRef* m_device = nullptr;
  AVFrame* m_sw = nullptr;
  AVFrame* m_hw = nullptr;
  AVPacket* m_pkt = nullptr;
  s64 m_pts = 0;
  bool m_bIdr = false;
};

}  // namespace hwcodec

#endif  // HWCODECWRAPPER_HWENCODER_H
