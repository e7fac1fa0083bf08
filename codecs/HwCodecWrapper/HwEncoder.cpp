#include "HwEncoder.h"

#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace hwcodec {

s32 CHwEncoder::Close() {
  avcodec_free_context(&m_ctx);
  av_buffer_unref(&m_device);
  av_frame_free(&m_sw);
  av_frame_free(&m_hw);
  av_packet_free(&m_pkt);
  m_pts = 0;
  m_bIdr = false;
  return 0;
}

s32 CHwEncoder::Init(const TVideoEncParam& p) {
  Close();
  // Type 106 selects h264_vaapi and 108 selects hevc_vaapi; any other type is refused.
  const char* name = p.m_byEncType == 106 ? "h264_vaapi" : (p.m_byEncType == 108 ? "hevc_vaapi" : nullptr);
  if (name == nullptr || p.m_wWidth == 0 || p.m_wHeight == 0 || p.m_wBitRate == 0) return ZQ_ERR_HW_PARAM;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) return ZQ_ERR_HW_NO_DEVICE;
  if (av_hwdevice_ctx_create(&m_device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    m_device = nullptr;
    return ZQ_ERR_HW_NO_DEVICE;
  }
  m_ctx = avcodec_alloc_context3(codec);
  m_sw = av_frame_alloc();
  m_hw = av_frame_alloc();
  m_pkt = av_packet_alloc();
  if (m_ctx == nullptr || m_sw == nullptr || m_hw == nullptr || m_pkt == nullptr) {
    Close();
    return ZQ_ERR_HW_OPEN;
  }
  const int fps = p.m_byFrameRate != 0 ? p.m_byFrameRate : 15;
  m_ctx->width = p.m_wWidth;
  m_ctx->height = p.m_wHeight;
  m_ctx->time_base = AVRational{1, fps};
  m_ctx->framerate = AVRational{fps, 1};
  m_ctx->pix_fmt = AV_PIX_FMT_VAAPI;
  // Bit rates arrive in kbit/s; for example, 2048 becomes 2048000 bit/s.
  m_ctx->bit_rate = static_cast<int64_t>(p.m_wBitRate) * 1000;
  if (p.m_wMaxBitRate != 0) m_ctx->rc_max_rate = static_cast<int64_t>(p.m_wMaxBitRate) * 1000;
  m_ctx->gop_size = p.m_wIDRInterval != 0 ? p.m_wIDRInterval : 150;
  m_ctx->max_b_frames = 0;
  if (p.m_byMinQP != 0) m_ctx->qmin = p.m_byMinQP;
  if (p.m_byMaxQP != 0) m_ctx->qmax = p.m_byMaxQP;

  // On failure before the assignment below, the frames reference is unreferenced here, because the
  // codec context does not own it yet.
  AVBufferRef* frames = av_hwframe_ctx_alloc(m_device);
  if (frames == nullptr) {
    Close();
    return ZQ_ERR_HW_OPEN;
  }
  AVHWFramesContext* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = p.m_wWidth;
  fc->height = p.m_wHeight;
  fc->initial_pool_size = 8;
  if (av_hwframe_ctx_init(frames) < 0) {
    av_buffer_unref(&frames);
    Close();
    return ZQ_ERR_HW_OPEN;
  }
  m_ctx->hw_frames_ctx = frames;  // the context owns the reference now
  if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
    Close();
    return ZQ_ERR_HW_OPEN;
  }
  m_sw->format = AV_PIX_FMT_NV12;
  m_sw->width = p.m_wWidth;
  m_sw->height = p.m_wHeight;
  return 0;
}

s32 CHwEncoder::Encode(u8* out, u32* outSize, BOOL32* key, const TRawYuvData& nv12) {
  if (m_ctx == nullptr) return ZQ_ERR_HW_NOT_OPEN;
  if (nv12.pY == nullptr || nv12.dwWidth != static_cast<u32>(m_ctx->width) ||
      nv12.dwHeight != static_cast<u32>(m_ctx->height)) {
    return ZQ_ERR_HW_PARAM;
  }
  // A zero *outSize means a capacity of 512000 bytes.
  const u32 capacity = *outSize != 0 ? *outSize : 512000;
  *outSize = 0;
  *key = FALSE;
  m_sw->data[0] = nv12.pY;
  // Without a separate chroma pointer, the UV plane is taken to follow Y directly; at 1920x1080
  // that is 2073600 bytes after pY.
  m_sw->data[1] = nv12.pU != nullptr ? nv12.pU : nv12.pY + static_cast<size_t>(nv12.dwWidth) * nv12.dwHeight;
  m_sw->linesize[0] = static_cast<int>(nv12.dwYStride != 0 ? nv12.dwYStride : nv12.dwWidth);
  m_sw->linesize[1] = static_cast<int>(nv12.dwYStride != 0 ? nv12.dwYStride : nv12.dwWidth);
  av_frame_unref(m_hw);
  if (av_hwframe_get_buffer(m_ctx->hw_frames_ctx, m_hw, 0) < 0) return ZQ_ERR_HW_ENCODE;
  if (av_hwframe_transfer_data(m_hw, m_sw, 0) < 0) return ZQ_ERR_HW_ENCODE;
  m_hw->pts = m_pts++;
  // A pending IDR request applies only to this picture, because the flag is cleared right away.
  m_hw->pict_type = m_bIdr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m_bIdr = false;
  if (avcodec_send_frame(m_ctx, m_hw) < 0) return ZQ_ERR_HW_ENCODE;
  int ret = avcodec_receive_packet(m_ctx, m_pkt);
  // When the encoder holds the picture without producing a packet, the call returns 0 with
  // *outSize left at 0.
  if (ret == AVERROR(EAGAIN)) return 0;  // an empty frame
  if (ret < 0) return ZQ_ERR_HW_ENCODE;
  // An oversized packet is dropped rather than truncated.
  if (static_cast<u32>(m_pkt->size) > capacity) {
    av_packet_unref(m_pkt);
    return ZQ_ERR_HW_BUFFER;
  }
  std::memcpy(out, m_pkt->data, static_cast<size_t>(m_pkt->size));
  *outSize = static_cast<u32>(m_pkt->size);
  *key = (m_pkt->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE;
  av_packet_unref(m_pkt);
  return 0;
}

}  // namespace hwcodec
