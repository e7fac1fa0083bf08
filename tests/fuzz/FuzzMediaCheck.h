// Checks of a fuzz target's output: the MP4 decoded by FFmpeg, and the
// process's resident memory.
#ifndef RT_TESTS_FUZZ_FUZZMEDIACHECK_H
#define RT_TESTS_FUZZ_FUZZMEDIACHECK_H

#include <fstream>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace fuzzutil {

struct DecodedMp4 {
  bool ok = false;        // opened, and every packet of every stream decoded
  int streams = 0;
  long long frames = 0;   // pictures and audio frames decoded
  double seconds = 0;     // end of the last packet of any stream
  double video_seconds = 0;  // end of the last video packet
};

// Decodes every stream of the file. A decoder error fails it.
inline DecodedMp4 DecodeMp4(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  DecodedMp4 d;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return d;
  std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> fmt_owner(&fmt, avformat_close_input);
  if (avformat_find_stream_info(fmt, nullptr) < 0) return d;
  struct CtxDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  };
  std::unique_ptr<std::unique_ptr<AVCodecContext, CtxDeleter>[]> ctx(
      new std::unique_ptr<AVCodecContext, CtxDeleter>[fmt->nb_streams]);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return d;
    ctx[i].reset(avcodec_alloc_context3(codec));
    if (!ctx[i] || avcodec_parameters_to_context(ctx[i].get(), par) < 0) return d;
    ctx[i]->thread_count = 1;
    if (avcodec_open2(ctx[i].get(), codec, nullptr) < 0) return d;
    ++d.streams;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool failed = false;
  auto drain = [&](unsigned s) {
    while (avcodec_receive_frame(ctx[s].get(), frame) == 0) {
      ++d.frames;
      av_frame_unref(frame);
    }
  };
  while (!failed && av_read_frame(fmt, pkt) == 0) {
    const unsigned s = static_cast<unsigned>(pkt->stream_index);
    if (s >= fmt->nb_streams) {
      av_packet_unref(pkt);
      continue;
    }
    if (pkt->pts != AV_NOPTS_VALUE) {
      const double end = (pkt->pts + pkt->duration) * av_q2d(fmt->streams[s]->time_base);
      if (end > d.seconds) d.seconds = end;
      if (fmt->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && end > d.video_seconds) d.video_seconds = end;
    }
    if (avcodec_send_packet(ctx[s].get(), pkt) < 0) failed = true;
    av_packet_unref(pkt);
    if (!failed) drain(s);
  }
  for (unsigned s = 0; s < fmt->nb_streams && !failed; ++s) {
    avcodec_send_packet(ctx[s].get(), nullptr);
    drain(s);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  d.ok = !failed && d.streams > 0;
  return d;
}

// Resident memory of this process in MiB (0 when unknown).
inline long long ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * 4096 / (1024 * 1024);
}

}  // namespace fuzzutil

#endif  // RT_TESTS_FUZZ_FUZZMEDIACHECK_H
