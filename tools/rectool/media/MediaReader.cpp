/*
 * Turns one stream of a media file into SessionPackets as a live host would receive them. The file
 * is demuxed with FFmpeg and the chosen stream is mapped through CodecMap. Each packet is timed
 * and appended to the caller's vector: video passes whole, through an Annex B filter for H.264 and
 * H.265; sample-codec audio is regrouped into fixed-size frames; other audio passes packet by
 * packet. The deleters release the format context, filter and packet on every return path.
 */
#include "media/MediaReader.h"

#include "media/CodecMap.h"
#include "media/PictureClock.h"

#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

struct InputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct BsfDeleter {
  void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof(buf));
  return buf;
}

}  // namespace

bool ReadMediaStream(const std::string& path, bool video, u32 offsetMs, size_t streamIndex, SessionStream* stream,
                     std::vector<SessionPacket>* out, std::string* error, double rateFps) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = path + ": cannot open: " + AvError(rc);
    return false;
  }
  std::unique_ptr<AVFormatContext, InputDeleter> in(raw);
  if ((rc = avformat_find_stream_info(in.get(), nullptr)) < 0) {
    *error = path + ": unreadable media: " + AvError(rc);
    return false;
  }
  // FFmpeg's best stream of the kind is taken; packets of every other stream are dropped in the
  // read loop.
  int si = av_find_best_stream(in.get(), video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (si < 0) {
    *error = path + (video ? ": no video stream" : ": no audio stream");
    return false;
  }
  AVStream* st = in->streams[si];
  const AVCodecParameters* par = st->codecpar;
  AudioMapping am{};
  std::unique_ptr<AVBSFContext, BsfDeleter> bsf;
  if (video) {
    stream->payloadType = VideoPayloadType(par->codec_id);
    if (stream->payloadType == 0) {
      *error = path + ": unsupported video codec " + avcodec_get_name(par->codec_id);
      return false;
    }
    // MP4 and Matroska carry H.264/H.265 length-prefixed; the wire carries Annex B.
    const char* filter = par->codec_id == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                         : par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                             : nullptr;
    if (filter != nullptr) {
      AVBSFContext* b = nullptr;
      if (av_bsf_alloc(av_bsf_get_by_name(filter), &b) < 0) {
        *error = "no bitstream filter " + std::string(filter);
        return false;
      }
      bsf.reset(b);
      // The filter reads the length-prefix size and parameter sets from the copied codec
      // parameters, so these and the time base must be in place before av_bsf_init.
      avcodec_parameters_copy(b->par_in, par);
      b->time_base_in = st->time_base;
      if ((rc = av_bsf_init(b)) < 0) {
        *error = path + ": " + AvError(rc);
        return false;
      }
    }
  } else {
    std::string why;
    if (!MapAudio(par->codec_id, par->sample_rate, par->ch_layout.nb_channels, &am, &why)) {
      *error = path + ": " + why;
      return false;
    }
    stream->payloadType = am.payloadType;
    stream->audioMode = am.mode;
  }

  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  int64_t firstTs = AV_NOPTS_VALUE;
  std::vector<u8> pending;   // sample codecs: bytes not yet cut into a frame
  u64 framesCut = 0;
  u64 videoPictures = 0;
  // A raw file's demuxer (named after its codec) invents times at a guessed
  // rate; H.263 and H.261 carry their own clock in every picture header.
  std::unique_ptr<PictureClock> clock;
  // The picture clock is used only when no fixed rate was asked and the demuxer is the raw one
  // named after the codec; a container's own times are kept otherwise.
  if (video && rateFps <= 0 && (par->codec_id == AV_CODEC_ID_H263 || par->codec_id == AV_CODEC_ID_H261) &&
      std::strcmp(in->iformat->name, avcodec_get_name(par->codec_id)) == 0)
    clock.reset(new PictureClock(par->codec_id == AV_CODEC_ID_H263 ? PictureClock::Syntax::kH263
                                                                    : PictureClock::Syntax::kH261));
  double lastClockMs = 0;
  // Times are relative to the first timestamp seen, shifted by offsetMs: with time base 1/90000
  // and first ts 9000, ts 189000 gives offsetMs + 2000; a ts before the first clamps to offsetMs.
  auto toMs = [&](int64_t ts) -> u32 {
    if (firstTs == AV_NOPTS_VALUE) firstTs = ts;
    int64_t ms = av_rescale_q(ts - firstTs, st->time_base, AVRational{1, 1000});
    return offsetMs + static_cast<u32>(ms < 0 ? 0 : ms);
  };
  auto emitVideo = [&](AVPacket* p) {
    SessionPacket sp;
    sp.stream = streamIndex;
    // Pictures are emitted in decoding order, and DTS follows that order.
    int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    double clockMs = 0;
    if (rateFps > 0) {
      // A fixed rate counts pictures: at 15 fps the picture with videoPictures 30 lands at
      // offsetMs + 2000.
      sp.timeMs = offsetMs + static_cast<u32>(videoPictures * 1000.0 / rateFps);
    } else if (clock) {
      // A picture without a readable header keeps the previous one's time.
      if (clock->PictureMs(p->data, static_cast<size_t>(p->size), &clockMs)) lastClockMs = clockMs;
      sp.timeMs = offsetMs + static_cast<u32>(lastClockMs + 0.5);
    } else if (ts == AV_NOPTS_VALUE) {
      // Raw elementary streams carry no time: count pictures at the stream's rate.
      AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      // With no usable rate the fallback is 25 fps, so picture 50 lands at offsetMs + 2000.
      double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
      sp.timeMs = offsetMs + static_cast<u32>(videoPictures * 1000.0 / fps);
    } else {
      sp.timeMs = toMs(ts);
    }
    ++videoPictures;
    sp.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    sp.width = static_cast<u32>(par->width);
    sp.height = static_cast<u32>(par->height);
    sp.data.assign(p->data, p->data + p->size);
    out->push_back(std::move(sp));
  };
  while ((rc = av_read_frame(in.get(), pkt.get())) >= 0) {
    if (pkt->stream_index != si || pkt->size <= 0) {
      av_packet_unref(pkt.get());
      continue;
    }
    if (video) {
      if (bsf) {
        // A packet the filter refuses is dropped; the inner loop then takes every filtered output
        // into the same pkt until the filter asks for more input.
        if (av_bsf_send_packet(bsf.get(), pkt.get()) < 0) {
          av_packet_unref(pkt.get());
          continue;
        }
        while (av_bsf_receive_packet(bsf.get(), pkt.get()) == 0) {
          emitVideo(pkt.get());
          av_packet_unref(pkt.get());
        }
      } else {
        emitVideo(pkt.get());
      }
    } else if (am.frameBytes != 0) {
      // This only fixes firstTs; cut frames are timed by their count, not by the container.
      if (firstTs == AV_NOPTS_VALUE) toMs(pkt->pts == AV_NOPTS_VALUE ? 0 : pkt->pts);
      pending.insert(pending.end(), pkt->data, pkt->data + pkt->size);
      size_t at = 0;
      // Whole frames are cut from the accumulated bytes: frameBytes 240 and 1000 pending bytes,
      // with framesCut at 0, give four frames at offsetMs + 0, 30, 60 and 90 and leave 40 bytes
      // for the next packet.
      while (pending.size() - at >= am.frameBytes) {
        SessionPacket sp;
        sp.stream = streamIndex;
        sp.timeMs = offsetMs + static_cast<u32>(framesCut * am.frameMs);
        sp.durationMs = am.frameMs;
        sp.data.assign(pending.begin() + static_cast<long>(at), pending.begin() + static_cast<long>(at + am.frameBytes));
        out->push_back(std::move(sp));
        at += am.frameBytes;
        ++framesCut;
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    } else {
      SessionPacket sp;
      sp.stream = streamIndex;
      sp.timeMs = toMs(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts);
      // Container duration in milliseconds when known, else the mode's frame duration.
      int64_t dur = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000}) : am.frameMs;
      sp.durationMs = static_cast<u32>(dur);
      const u8* d = pkt->data;
      int n = pkt->size;
      // Raw AAC frames travel without their ADTS header.
      if (par->codec_id == AV_CODEC_ID_AAC && n > 7 && d[0] == 0xFF && (d[1] & 0xF6) == 0xF0) {
        int hdr = (d[1] & 1) ? 7 : 9;
        d += hdr;
        n -= hdr;
      }
      sp.data.assign(d, d + n);
      out->push_back(std::move(sp));
    }
    av_packet_unref(pkt.get());
  }
  if (out->empty()) {
    *error = path + ": no packets";
    return false;
  }
  return true;
}
