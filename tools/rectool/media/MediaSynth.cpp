/*
 * Generates test media by drawing or computing raw frames, encoding them with an FFmpeg encoder
 * chosen by name, and appending each packet as a SessionPacket timed from startMs. Video and audio
 * share one loop: fill a frame, send it, drain every ready packet through a sink lambda, and after
 * the last frame send null so the encoder flushes what it still holds. Context, frame and packet
 * are freed by the deleters on every return.
 */
#include "media/MediaSynth.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace {

struct CodecCtxDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecCtxPtr = std::unique_ptr<AVCodecContext, CodecCtxDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof(buf));
  return buf;
}

// Receives every packet the encoder has ready.
bool Drain(AVCodecContext* ctx, AVPacket* pkt, const std::function<void(AVPacket*)>& sink, std::string* error) {
  while (true) {
    int rc = avcodec_receive_packet(ctx, pkt);
    // EAGAIN means the encoder wants another frame and EOF that the flush is done; both end the
    // drain without error.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      *error = "encoder failed: " + AvError(rc);
      return false;
    }
    sink(pkt);
    av_packet_unref(pkt);
  }
}

void DrawPattern(AVFrame* f, const SynthVideoParams& s, u32 index) {
  int w = f->width, h = f->height;
  for (int y = 0; y < h; ++y) std::memset(f->data[0] + y * f->linesize[0], s.y, w);
  for (int y = 0; y < h / 2; ++y) {
    std::memset(f->data[1] + y * f->linesize[1], s.u, w / 2);
    std::memset(f->data[2] + y * f->linesize[2], s.v, w / 2);
  }
  // A white box that bounces left to right, and a bar that counts seconds.
  int box = std::max(8, h / 5) & ~1;
  int span = std::max(1, w - box);
  int pos = static_cast<int>((index * 6) % (2 * span));
  int x0 = (pos < span ? pos : 2 * span - pos) & ~1;
  int y0 = ((h - box) / 2) & ~1;
  for (int y = y0; y < y0 + box; ++y) std::memset(f->data[0] + y * f->linesize[0] + x0, 235, box);
  for (int y = y0 / 2; y < (y0 + box) / 2; ++y) {
    std::memset(f->data[1] + y * f->linesize[1] + x0 / 2, 128, box / 2);
    std::memset(f->data[2] + y * f->linesize[2] + x0 / 2, 128, box / 2);
  }
  int seconds = static_cast<int>(index / std::max<u32>(1, s.fps));
  // The dark bar grows by w/12 per second and restarts every 10 seconds: at width 320, second 3
  // gives 8 + 3 * 26 = 86 pixels.
  int bar = std::min(w, 8 + (seconds % 10) * (w / 12));
  for (int y = h - 8; y < h - 2; ++y) std::memset(f->data[0] + y * f->linesize[0], 16, bar);
}

}  // namespace

bool SynthVideo(const SynthVideoParams& s, size_t stream, std::vector<SessionPacket>* out, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(s.codec.c_str());
  if (codec == nullptr) {
    *error = "no encoder " + s.codec;
    return false;
  }
  CodecCtxPtr ctx(avcodec_alloc_context3(codec));
  ctx->width = static_cast<int>(s.width);
  ctx->height = static_cast<int>(s.height);
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, static_cast<int>(s.fps)};
  ctx->framerate = AVRational{static_cast<int>(s.fps), 1};
  // A key picture every two seconds and no B-frames, so packets leave in presentation order; the
  // rate is two bits per pixel, 153600 bit/s at 320x240.
  ctx->gop_size = static_cast<int>(s.fps * 2);
  ctx->max_b_frames = 0;
  ctx->bit_rate = static_cast<int64_t>(s.width) * s.height * 2;
  AVDictionary* opts = nullptr;
  if (s.codec == "libx264") {
    av_dict_set(&opts, "preset", "veryfast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
  }
  int rc = avcodec_open2(ctx.get(), codec, &opts);
  av_dict_free(&opts);
  if (rc < 0) {
    *error = "cannot open encoder " + s.codec + ": " + AvError(rc);
    return false;
  }
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = ctx->width;
  frame->height = ctx->height;
  if (av_frame_get_buffer(frame.get(), 32) < 0) {
    *error = "out of memory";
    return false;
  }
  PacketPtr pkt(av_packet_alloc());
  auto sink = [&](AVPacket* p) {
    SessionPacket sp;
    sp.stream = stream;
    // The time base is 1/fps, so pts is the picture index: at 15 fps, pts 45 gives startMs + 3000.
    sp.timeMs = s.startMs + static_cast<u32>(p->pts * 1000 / s.fps);
    sp.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    sp.width = s.width;
    sp.height = s.height;
    sp.data.assign(p->data, p->data + p->size);
    out->push_back(std::move(sp));
  };
  u32 count = (s.endMs - s.startMs) * s.fps / 1000;
  for (u32 i = 0; i < count; ++i) {
    av_frame_make_writable(frame.get());
    DrawPattern(frame.get(), s, i);
    frame->pts = i;
    if ((rc = avcodec_send_frame(ctx.get(), frame.get())) < 0) {
      *error = "encoder refused a picture: " + AvError(rc);
      return false;
    }
    if (!Drain(ctx.get(), pkt.get(), sink, error)) return false;
  }
  // Null starts the flush; the last Drain collects the packets the encoder still held.
  avcodec_send_frame(ctx.get(), nullptr);
  return Drain(ctx.get(), pkt.get(), sink, error);
}

bool SynthAudio(const SynthAudioParams& s, size_t stream, std::vector<SessionPacket>* out, std::string* error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(s.codec.c_str());
  if (codec == nullptr) {
    *error = "no encoder " + s.codec;
    return false;
  }
  CodecCtxPtr ctx(avcodec_alloc_context3(codec));
  ctx->sample_rate = static_cast<int>(s.sampleRate);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->time_base = AVRational{1, static_cast<int>(s.sampleRate)};
  // The requested frame size is only a suggestion; encoders with a fixed frame size set their own
  // at open, and that value is used below.
  ctx->frame_size = static_cast<int>(s.frameSamples);
  if (s.codec == "libopus") ctx->bit_rate = 32000;
  int rc = avcodec_open2(ctx.get(), codec, nullptr);
  if (rc < 0) {
    *error = "cannot open encoder " + s.codec + ": " + AvError(rc);
    return false;
  }
  u32 frameSamples = ctx->frame_size > 0 ? static_cast<u32>(ctx->frame_size) : s.frameSamples;
  FramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_S16;
  frame->nb_samples = static_cast<int>(frameSamples);
  av_channel_layout_default(&frame->ch_layout, 1);
  frame->sample_rate = ctx->sample_rate;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    *error = "out of memory";
    return false;
  }
  PacketPtr pkt(av_packet_alloc());
  // 240 samples at 8000 Hz give 30 ms per packet.
  u32 durationMs = frameSamples * 1000 / s.sampleRate;
  auto sink = [&](AVPacket* p) {
    SessionPacket sp;
    sp.stream = stream;
    // A packet time below zero, as an encoder's leading delay can give, is counted as startMs.
    int64_t pts = p->pts < 0 ? 0 : p->pts;
    sp.timeMs = s.startMs + static_cast<u32>(pts * 1000 / s.sampleRate);
    sp.durationMs = durationMs;
    sp.data.assign(p->data, p->data + p->size);
    out->push_back(std::move(sp));
  };
  // Only whole frames are encoded: 10000 ms at 8000 Hz is 80000 samples, 333 frames of 240, and
  // the last 80 samples are not sent.
  u64 total = static_cast<u64>(s.endMs - s.startMs) * s.sampleRate / 1000;
  u64 n = 0;
  const double twoPi = 6.283185307179586;
  while (n + frameSamples <= total) {
    av_frame_make_writable(frame.get());
    auto* pcm = reinterpret_cast<int16_t*>(frame->data[0]);
    for (u32 i = 0; i < frameSamples; ++i, ++n) {
      u32 tMs = static_cast<u32>(n * 1000 / s.sampleRate) + s.startMs;
      // The tone sounds where the time within the period lies in [speakOnMs, speakOffMs): with
      // period 4000, on 1000 and off 2500, 5200 ms has phase 1200 and sounds; period 0 means
      // always.
      bool speaking = s.speakPeriodMs == 0 ||
                      ((tMs % s.speakPeriodMs) >= s.speakOnMs && (tMs % s.speakPeriodMs) < s.speakOffMs);
      double v = speaking ? 0.35 * std::sin(twoPi * s.toneHz * static_cast<double>(n) / s.sampleRate) : 0.0;
      pcm[i] = static_cast<int16_t>(v * 32767.0);
    }
    // n has already passed this frame, so its pts is the index of the frame's first sample, in the
    // 1/sampleRate time base.
    frame->pts = static_cast<int64_t>(n - frameSamples);
    if ((rc = avcodec_send_frame(ctx.get(), frame.get())) < 0) {
      *error = "encoder refused audio: " + AvError(rc);
      return false;
    }
    if (!Drain(ctx.get(), pkt.get(), sink, error)) return false;
  }
  avcodec_send_frame(ctx.get(), nullptr);
  return Drain(ctx.get(), pkt.get(), sink, error);
}
