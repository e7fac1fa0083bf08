/*
 * Wraps one libavcodec decoder behind the record-based open/process interface. Open checks the
 * stream size, the output layout and the extension list, then builds the codec context, packet and
 * frame that Process reuses on every call. Process sends the caller's bytes as a borrowed packet
 * and queues any pictures the codec hands back before it accepts input. It then takes at most one
 * picture per call, from that queue first. WritePicture lays the picture out in the caller's
 * single buffer as Y, U and V planes at the configured strides, copying, scaling or converting as
 * the frame's layout needs; the picture and error counters persist across calls.
 */
#include "VuDecoder.h"

#include <cstring>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "VuCommon.h"

namespace zqcodec {

namespace {

// Stream sides accepted by Open, inclusive; both must also be even.
constexpr u32 kMinSide = 16;
constexpr u32 kMaxSide = 4096;

// The full-range variant has the same plane layout, so libyuv can copy or scale it directly.
bool IsI420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

// Open turns AV_CODEC_ID_NONE into ZQ_ERR_VU_CODEC_TYPE.
AVCodecID DecoderIdOfType(u32 codecType) {
  switch (codecType) {
    case VCODEC_H261: return AV_CODEC_ID_H261;
    case VCODEC_H263: return AV_CODEC_ID_H263;  // also reads H.263+ bitstreams
    case VCODEC_H264: return AV_CODEC_ID_H264;
    case VCODEC_MPEG2: return AV_CODEC_ID_MPEG2VIDEO;
    case VCODEC_MPEG4: return AV_CODEC_ID_MPEG4;
    case VCODEC_H265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
  }
}

l32 CVuDecoder::Open(const TVideoUnitDecParam& param) {
  const AVCodecID id = DecoderIdOfType(param.u32DecType);
  if (id == AV_CODEC_ID_NONE) return ZQ_ERR_VU_CODEC_TYPE;
  // For example, 1920x1080 passes, while 1921x1080 or 8x8 fail with ZQ_ERR_DEC_SIZE.
  if (param.u32Width < kMinSide || param.u32Width > kMaxSide || param.u32Height < kMinSide ||
      param.u32Height > kMaxSide || (param.u32Width & 1) || (param.u32Height & 1)) {
    return static_cast<l32>(ZQ_ERR_DEC_SIZE);
  }
  // WritePicture writes w bytes per luma row and w/2 per chroma row, so the strides must hold at
  // least that much.
  if (param.u32YUVType != ZQ_YUV420 || param.u32W < 2 || param.u32H < 2 || param.u32W > kMaxSide ||
      param.u32H > kMaxSide || (param.u32W & 1) || (param.u32H & 1) || param.u32YStride < param.u32W ||
      param.u32UVStride < param.u32W / 2) {
    return ZQ_ERR_VU_PARAM;
  }
  ExtValues ext;
  if (!ParseExtensions(param.u32Reserved, &ext)) return ZQ_ERR_VU_EXT;

  // Everything is built in locals and moved into the members only after avcodec_open2 succeeds, so
  // on any failure the locals free themselves and the members stay as they were.
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return ZQ_ERR_VU_CODEC_TYPE;
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!ctx || !packet || !frame) return ZQ_ERR_VU_NO_MEMORY;
  // One thread per instance: the caller runs one decoder thread per stream.
  // More threads only by request, and then slice threads, which add no delay.
  ctx->thread_count = ext.threads > 1 ? static_cast<int>(ext.threads) : 1;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->width = static_cast<int>(param.u32Width);
  ctx->height = static_cast<int>(param.u32Height);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return ZQ_ERR_VU_OPEN;

  m_tParam = param;
  m_tParam.u32Reserved = nullptr;  // the caller's list need not outlive Open
  m_ctx = std::move(ctx);
  m_packet = std::move(packet);
  m_frame = std::move(frame);
  return 0;
}

// The planes lie end to end in dst: with w=352, h=288, ys=352 and uvs=176, U starts at 101376 and
// V at 126720.
l32 CVuDecoder::WritePicture(const AVFrame* f, u8* dst) {
  const int w = static_cast<int>(m_tParam.u32W);
  const int h = static_cast<int>(m_tParam.u32H);
  const int ys = static_cast<int>(m_tParam.u32YStride);
  const int uvs = static_cast<int>(m_tParam.u32UVStride);
  u8* dy = dst;
  u8* du = dy + static_cast<size_t>(ys) * h;
  u8* dv = du + static_cast<size_t>(uvs) * (h / 2);
  // Same layout and same size: a plain plane copy with no filtering.
  if (IsI420(f->format) && f->width == w && f->height == h) {
    libyuv::I420Copy(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], dy, ys, du,
                     uvs, dv, uvs, w, h);
    return 0;
  }
  if (IsI420(f->format)) {
    // ImgQuality 1 selects box filtering; any other value selects bilinear.
    const libyuv::FilterMode mode = m_tParam.u32ImgQuality == 1 ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    int r = libyuv::I420Scale(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                              f->width, f->height, dy, ys, du, uvs, dv, uvs, w, h, mode);
    return r == 0 ? 0 : ZQ_ERR_VU_CONVERT;
  }
  // Other layouts (4:2:2, 10 bit, ...): convert and scale in one pass.
  SwsContext* sws = sws_getCachedContext(m_sws.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                         w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // sws_getCachedContext reuses the released context when its parameters match, or frees it and
  // makes a new one; reset takes whatever comes back, including null.
  m_sws.reset(sws);
  if (sws == nullptr) return ZQ_ERR_VU_CONVERT;
  u8* planes[4] = {dy, du, dv, nullptr};
  int strides[4] = {ys, uvs, uvs, 0};
  return sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides) > 0 ? 0 : ZQ_ERR_VU_CONVERT;
}

l32 CVuDecoder::Process(const TVideoUnitDecInput& in, TVideoUnitDecOutput* out) {
  // Null or empty input is refused before the codec is touched.
  if (in.pu8BitStream == nullptr || in.u32BitStreamLen == 0) return ZQ_ERR_VU_PARAM;
  // The packet borrows the caller's bytes; libavcodec copies what it keeps
  // because the packet is not reference counted.
  av_packet_unref(m_packet.get());
  m_packet->data = const_cast<u8*>(in.pu8BitStream);
  m_packet->size = static_cast<int>(in.u32BitStreamLen);

  int ret = avcodec_send_packet(m_ctx.get(), m_packet.get());
  // EAGAIN means output must be read first. Each retry moves one picture into m_pending, and later
  // calls hand these out one at a time. If receiving fails, the loop ends with ret still EAGAIN,
  // which the check below does not count as a decode error.
  while (ret == AVERROR(EAGAIN)) {
    // The codec holds pictures we have not taken: queue them, then retry.
    FramePtr early(av_frame_alloc());
    if (!early) return ZQ_ERR_VU_NO_MEMORY;
    if (avcodec_receive_frame(m_ctx.get(), early.get()) < 0) break;
    m_pending.push_back(std::move(early));
    ret = avcodec_send_packet(m_ctx.get(), m_packet.get());
  }
  // Cleared so that the packet keeps no pointer into the caller's buffer once this call returns.
  m_packet->data = nullptr;
  m_packet->size = 0;
  if (ret < 0 && ret != AVERROR(EAGAIN)) {
    ++m_dwErrors;
    return ZQ_ERR_VU_DECODE;
  }

  AVFrame* pic = nullptr;
  // A queued picture goes first, so pictures leave in the order the codec gave them. It is popped
  // only at the end, after WritePicture has read it.
  if (!m_pending.empty()) {
    pic = m_pending.front().get();
  } else {
    av_frame_unref(m_frame.get());
    ret = avcodec_receive_frame(m_ctx.get(), m_frame.get());
    // The packet was taken but completes no picture yet, so this returns 1 rather than an error.
    if (ret == AVERROR(EAGAIN)) return 1;
    if (ret < 0) {
      ++m_dwErrors;
      return ZQ_ERR_VU_DECODE;
    }
    pic = m_frame.get();
  }
  ++m_dwPictures;
  // Stays 1 when out or its buffer is null, so the caller gets "no picture" although one was
  // decoded.
  l32 result = 1;
  if (in.u32NoOutput != 0) {
    // Decoded for the reference chain only: the picture is not copied out.
    result = 0;
  } else if (out != nullptr && out->pu8YUV != nullptr) {
    result = WritePicture(pic, out->pu8YUV);
  }
  if (result == 0 && out != nullptr) {
    out->u32Width = m_tParam.u32W;
    out->u32Height = m_tParam.u32H;
    out->u32FrameType = pic->key_frame ? 1 : 0;
    // The running count, for example 1 for the first picture decoded.
    out->u32Extra = m_dwPictures;
  }
  // Popping frees the queued frame through FramePtr.
  if (!m_pending.empty()) m_pending.pop_front();
  return result;
}

}  // namespace zqcodec
