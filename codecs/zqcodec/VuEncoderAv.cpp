// H.261, H.263, H.263+, MPEG-2, MPEG-4 and H.265 encoding on libavcodec.
#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "VuCommon.h"
#include "VuDecoder.h"  // deleters
#include "VuEncoder.h"

namespace zqcodec {

namespace {

// Plain H.263 knows five picture sizes; others need H.263+ custom formats.
bool IsH263Size(u32 w, u32 h) {
  return (w == 128 && h == 96) || (w == 176 && h == 144) || (w == 352 && h == 288) || (w == 704 && h == 576) ||
         (w == 1408 && h == 1152);
}

// Gives a libavcodec encoder name, or null for H.264 (OpenVuEncoder sends it to x264) and for
// unknown types.
const char* EncoderName(const TVideoUnitEncParam& p) {
  switch (p.u32EncType) {
    case VCODEC_H261: return "h261";
    case VCODEC_H263:
      // For example, 640x480 gives "h263p", and 352x288 with PacketMode 0 gives "h263".
      return (p.u32PacketMode == 1 || !IsH263Size(p.u32Width, p.u32Height)) ? "h263p" : "h263";
    case VCODEC_MPEG2: return "mpeg2video";
    case VCODEC_MPEG4: return "mpeg4";
    case VCODEC_H265: return "libx265";
    default: return nullptr;
  }
}

class CAvEncoder : public CVuEncoder {
 public:
  // Configures the context and a frame that owns no pixels; Encode points that frame at the
  // caller's planes on each call.
  l32 Open(const TVideoUnitEncParam& p, const ExtValues& ext) {
    const char* name = EncoderName(p);
    if (name == nullptr) return ZQ_ERR_VU_CODEC_TYPE;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) return ZQ_ERR_VU_CODEC_TYPE;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) return ZQ_ERR_VU_NO_MEMORY;
    // Rate 0 means 25. The time base is one tick per picture, matching the pts that Encode counts
    // up by one.
    const int fps = p.u32MaxFrameRate != 0 ? static_cast<int>(p.u32MaxFrameRate) : 25;
    ctx->width = static_cast<int>(p.u32Width);
    ctx->height = static_cast<int>(p.u32Height);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->bit_rate = p.u32MaxBitRate;
    ctx->max_b_frames = 0;
    // No picture delay: MPEG-2 otherwise holds each picture until the next,
    // and the flag also tells decoders to show pictures at once.
    if (p.u32EncType == VCODEC_MPEG2) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // IDRInterval 0 leaves libavcodec a GOP of 600 pictures, and Encode then forces key pictures
    // only on request and for the first one.
    ctx->gop_size = p.u32IDRInterval != 0 ? static_cast<int>(p.u32IDRInterval) : 600;
    ctx->thread_count = ext.threads > 1 ? static_cast<int>(ext.threads) : 1;
    const bool mpegLike = p.u32EncType != VCODEC_H265;
    // Applies only when either bound is given. For example, MinQP 0 with MaxQP 40 gives 1..31, and
    // MinQP 10 with MaxQP 0 gives 10..31.
    if (mpegLike && (p.u32MinQP != 0 || p.u32MaxQP != 0)) {
      // The MPEG-style codecs quantise in 1..31.
      ctx->qmin = std::clamp<int>(static_cast<int>(p.u32MinQP), 1, 31);
      ctx->qmax = std::clamp<int>(p.u32MaxQP != 0 ? static_cast<int>(p.u32MaxQP) : 31, ctx->qmin, 31);
    }
    // The x265 options go into the private context, so they must be set before avcodec_open2.
    if (p.u32EncType == VCODEC_H265) {
      av_opt_set(ctx->priv_data, "preset", PresetOfQuality(p.u32Quality), 0);
      av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
      av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
      char params[192];
      // A slice value of 0x10000 or more carries a slice count in its upper 16 bits, so 0x40000
      // asks for 4 slices; smaller values give one slice. pools follows the thread count.
      int len = std::snprintf(params, sizeof(params),
                              "log-level=error:bframes=0:scenecut=0:repeat-headers=1:pools=%d:slices=%u",
                              ctx->thread_count, ext.slice >= 0x10000 ? ext.slice >> 16 : 1u);
      if (p.u32MinQP != 0 || p.u32MaxQP != 0) {
        const u32 qmin = std::min<u32>(p.u32MinQP, 51);
        const u32 qmax = p.u32MaxQP != 0 ? std::clamp<u32>(p.u32MaxQP, qmin, 51) : 51;
        // Appended at len, after the base options. For example, MinQP 60 with MaxQP 0 gives
        // qpmin=51:qpmax=51.
        std::snprintf(params + len, sizeof(params) - static_cast<size_t>(len), ":qpmin=%u:qpmax=%u", qmin, qmax);
      }
      av_opt_set(ctx->priv_data, "x265-params", params, 0);
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return ZQ_ERR_VU_OPEN;
    // Only the layout is fixed here; Encode sets the data pointers each call.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = ctx->width;
    frame->height = ctx->height;
    // Strides and plane height default to the coded size; InHeight lets the planes sit in a taller
    // buffer, which moves where U and V start.
    m_yStride = static_cast<int>(p.u32InYStride != 0 ? p.u32InYStride : p.u32Width);
    m_uvStride = static_cast<int>(p.u32InUVStride != 0 ? p.u32InUVStride : p.u32Width / 2);
    m_inHeight = static_cast<int>(p.u32InHeight != 0 ? p.u32InHeight : p.u32Height);
    m_dwIdrInterval = p.u32IDRInterval;
    m_ctx = std::move(ctx);
    m_frame = std::move(frame);
    m_packet = std::move(packet);
    return 0;
  }

  l32 Encode(const TVideoUnitEncInput& in, TVideoUnitEncOutput* out) override {
    u8* y = const_cast<u8*>(in.pu8YUV);
    // U starts ys*inHeight bytes after Y, and V starts uvs*(inHeight/2) bytes after U.
    u8* u = y + static_cast<size_t>(m_yStride) * m_inHeight;
    u8* v = u + static_cast<size_t>(m_uvStride) * (m_inHeight / 2);
    AVFrame* f = m_frame.get();
    f->data[0] = y;
    f->data[1] = u;
    f->data[2] = v;
    f->linesize[0] = m_yStride;
    f->linesize[1] = m_uvStride;
    f->linesize[2] = m_uvStride;
    f->pts = m_pts++;
    // With IDRInterval 3, m_dwSinceKey runs 1, 2, 3 and then resets, so the first, fourth and
    // seventh pictures are key.
    const bool key = in.u32KeyRequest != 0 || m_dwPictures == 0 ||
                     (m_dwIdrInterval != 0 && m_dwSinceKey >= m_dwIdrInterval);
    // AV_PICTURE_TYPE_NONE leaves the type of every other picture to the encoder.
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->key_frame = key ? 1 : 0;
    int ret = avcodec_send_frame(m_ctx.get(), f);
    if (ret < 0) return ZQ_ERR_VU_ENCODE;
    ++m_dwPictures;
    m_dwSinceKey = key ? 1 : m_dwSinceKey + 1;
    out->u32FrameType = 0;
    out->u32Held = 0;
    // u32BitStreamLen holds the buffer capacity on entry and the written length on return.
    const u32 capacity = out->u32BitStreamLen;
    out->u32BitStreamLen = 0;
    ret = avcodec_receive_packet(m_ctx.get(), m_packet.get());
    // No packet is ready yet; the call succeeds with empty output.
    if (ret == AVERROR(EAGAIN)) return 0;
    if (ret < 0) return ZQ_ERR_VU_ENCODE;
    const u32 size = static_cast<u32>(m_packet->size);
    if (size > capacity) {
      // The oversized packet is released, so the next call starts with an empty packet.
      av_packet_unref(m_packet.get());
      return ZQ_ERR_VU_BUFFER;
    }
    std::memcpy(out->pu8BitStream, m_packet->data, size);
    out->u32BitStreamLen = size;
    out->u32FrameType = (m_packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    m_dwBytes += size;
    av_packet_unref(m_packet.get());
    return 0;
  }

 private:
  CodecContextPtr m_ctx;
  FramePtr m_frame;
  PacketPtr m_packet;
  int m_yStride = 0, m_uvStride = 0, m_inHeight = 0;
  s64 m_pts = 0;
  u32 m_dwIdrInterval = 0;
  u32 m_dwSinceKey = 0;
};

}  // namespace

// Returns null with *pError set when Open fails.
std::unique_ptr<CVuEncoder> OpenAvEncoder(const TVideoUnitEncParam& param, const ExtValues& ext, l32* pError) {
  std::unique_ptr<CAvEncoder> enc(new CAvEncoder());
  *pError = enc->Open(param, ext);
  if (*pError != 0) return nullptr;
  return enc;
}

// Defined with the x264 encoder.
std::unique_ptr<CVuEncoder> OpenX264Encoder(const TVideoUnitEncParam& param, const ExtValues& ext, l32* pError);

std::unique_ptr<CVuEncoder> OpenVuEncoder(const TVideoUnitEncParam& param, l32* pError) {
  *pError = 0;
  // These checks run for both backends before any codec is opened.
  if (param.u32Width < 16 || param.u32Height < 16 || param.u32Width > 4096 || param.u32Height > 4096 ||
      (param.u32Width & 1) || (param.u32Height & 1)) {
    *pError = ZQ_ERR_VU_PARAM;
    return nullptr;
  }
  if (param.u32InYStride != 0 && param.u32InYStride < param.u32Width) {
    *pError = ZQ_ERR_VU_PARAM;
    return nullptr;
  }
  ExtValues ext;
  if (!ParseExtensions(param.u32Reserved, &ext)) {
    *pError = ZQ_ERR_VU_EXT;
    return nullptr;
  }
  // H.264 goes to x264 and every other type goes to libavcodec, where unknown types fail with
  // ZQ_ERR_VU_CODEC_TYPE.
  if (param.u32EncType == VCODEC_H264) return OpenX264Encoder(param, ext, pError);
  return OpenAvEncoder(param, ext, pError);
}

}  // namespace zqcodec
