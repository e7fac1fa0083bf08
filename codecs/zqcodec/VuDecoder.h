// One decoder instance over libavcodec: one compressed picture in, at most
// one I420 picture of the configured output size out.
#ifndef ZQCODEC_VUDECODER_H
#define ZQCODEC_VUDECODER_H

#include <deque>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "zq_video_api.h"

namespace zqcodec {

struct AvCodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// libavcodec decoder id of a codec type; AV_CODEC_ID_NONE when unsupported.
AVCodecID DecoderIdOfType(u32 codecType);

class CVuDecoder {
 public:
  // Checks the record and opens the codec; 0 or an error code.
  l32 Open(const TVideoUnitDecParam& param);
  // 0 a picture was written, 1 no picture, else an error code.
  l32 Process(const TVideoUnitDecInput& in, TVideoUnitDecOutput* out);
  u32 Pictures() const { return m_dwPictures; }
  u32 Errors() const { return m_dwErrors; }

 private:
  l32 WritePicture(const AVFrame* frame, u8* dst);

  TVideoUnitDecParam m_tParam{};
  CodecContextPtr m_ctx;
  PacketPtr m_packet;
  FramePtr m_frame;
  std::deque<FramePtr> m_pending;  // pictures the codec gave back early
  SwsPtr m_sws;
  u32 m_dwPictures = 0;
  u32 m_dwErrors = 0;
};

}  // namespace zqcodec

#endif  // ZQCODEC_VUDECODER_H
