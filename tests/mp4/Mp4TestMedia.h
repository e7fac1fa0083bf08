// Real encoded media for the MP4 tests (H.264 from libx264 and AAC from
// libavcodec's encoder, both through libavcodec) and an ffprobe/ffmpeg
// reader for checking the files the writer produces.
#ifndef TESTS_MP4_MP4TESTMEDIA_H
#define TESTS_MP4_MP4TESTMEDIA_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include "base/Platform.h"
#include "recordtransfer/Mp4Recorder.h"

namespace mp4test {

using Bytes = std::vector<u8>;

// The codecs' and muxer's chatter would bury the test output.
inline const bool kQuietLibav = (av_log_set_level(AV_LOG_ERROR), true);

struct CodecCtxDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// NAL units of an Annex B buffer: (offset of the header byte, length).
inline std::vector<std::pair<size_t, size_t>> SplitAnnexB(const Bytes& b) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t i = 0;
  auto at_code = [&b](size_t p) { return p + 2 < b.size() && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1; };
  while (i < b.size() && !at_code(i)) ++i;
  while (i < b.size()) {
    size_t start = i + 3;
    size_t j = start;
    while (j < b.size() && !at_code(j)) ++j;
    size_t end = j;
    // a 4-byte code's leading zero belongs to the next code
    while (end > start && j < b.size() && b[end - 1] == 0) --end;
    units.emplace_back(start, end - start);
    i = j;
  }
  return units;
}

// Rebuilds an Annex B buffer without the NAL unit types in `drop`.
inline Bytes DropNalTypes(const Bytes& b, std::initializer_list<int> drop) {
  Bytes out;
  for (auto [off, len] : SplitAnnexB(b)) {
    int type = b[off] & 0x1F;
    bool skip = false;
    for (int d : drop) skip = skip || d == type;
    if (skip) continue;
    static const u8 kCode[] = {0, 0, 0, 1};
    out.insert(out.end(), kCode, kCode + 4);
    out.insert(out.end(), b.begin() + off, b.begin() + off + len);
  }
  return out;
}

inline bool HasNalType(const Bytes& b, int type) {
  for (auto [off, len] : SplitAnnexB(b)) {
    if (len > 0 && (b[off] & 0x1F) == type) return true;
  }
  return false;
}

// H.264 pictures from libx264: no B-frames, one packet per picture, SPS and
// PPS before every IDR. SEI units are left out (the writer refuses them).
class H264Source {
 public:
  H264Source(int width, int height, int fps, int gop, const char* extra_params = nullptr)
      : width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return;
    ctx_.reset(avcodec_alloc_context3(codec));
    ctx_->width = width;
    ctx_->height = height;
    ctx_->time_base = AVRational{1, fps};
    ctx_->framerate = AVRational{fps, 1};
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->gop_size = gop;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
    std::string params = "scenecut=0:keyint=" + std::to_string(gop);
    if (extra_params) params += std::string(":") + extra_params;
    av_opt_set(ctx_->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
      ctx_.reset();
      return;
    }
    frame_.reset(av_frame_alloc());
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    av_frame_get_buffer(frame_.get(), 0);
    pkt_.reset(av_packet_alloc());
  }
  bool ok() const { return ctx_ != nullptr; }

  // Encodes picture `index` (a moving pattern); force_idr makes it an IDR.
  Bytes Encode(int index, bool force_idr = false) {
    av_frame_make_writable(frame_.get());
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        frame_->data[0][y * frame_->linesize[0] + x] =
            static_cast<u8>((x + index * 3) ^ (y + index)) ;
      }
    }
    for (int y = 0; y < height_ / 2; ++y) {
      memset(frame_->data[1] + y * frame_->linesize[1], 128 + (index % 32), width_ / 2);
      memset(frame_->data[2] + y * frame_->linesize[2], 100 + y % 50, width_ / 2);
    }
    frame_->pts = index;
    frame_->pict_type = force_idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    Bytes out;
    if (avcodec_send_frame(ctx_.get(), frame_.get()) < 0) return out;
    while (avcodec_receive_packet(ctx_.get(), pkt_.get()) == 0) {
      out.insert(out.end(), pkt_->data, pkt_->data + pkt_->size);
      av_packet_unref(pkt_.get());
    }
    return DropNalTypes(out, {6, 9});
  }

 private:
  int width_, height_;
  std::unique_ptr<AVCodecContext, CodecCtxDeleter> ctx_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> pkt_;
};

// Raw AAC-LC frames (32 ms, 1024 samples at 32000 Hz mono) from libavcodec's
// "aac" encoder; the first frame carries its 1024 samples of priming.
class AacSource {
 public:
  AacSource() {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return;
    ctx_.reset(avcodec_alloc_context3(codec));
    ctx_->sample_rate = 32000;
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    ctx_->bit_rate = 48000;
    ctx_->time_base = AVRational{1, 32000};
    if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
      ctx_.reset();
      return;
    }
    frame_.reset(av_frame_alloc());
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = ctx_->frame_size;
    frame_->sample_rate = 32000;
    av_channel_layout_default(&frame_->ch_layout, 1);
    av_frame_get_buffer(frame_.get(), 0);
    pkt_.reset(av_packet_alloc());
  }
  bool ok() const { return ctx_ != nullptr; }
  int priming() const { return ctx_ ? ctx_->initial_padding : 0; }

  // Feeds one frame of tone; returns the AAC frames that came out.
  std::vector<Bytes> Encode() {
    av_frame_make_writable(frame_.get());
    float* s = reinterpret_cast<float*>(frame_->data[0]);
    for (int i = 0; i < frame_->nb_samples; ++i, ++n_) {
      s[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * n_ / 32000.0);
    }
    frame_->pts = n_ - frame_->nb_samples;
    return Drain(frame_.get());
  }
  std::vector<Bytes> Flush() { return Drain(nullptr); }

 private:
  std::vector<Bytes> Drain(AVFrame* f) {
    std::vector<Bytes> out;
    if (avcodec_send_frame(ctx_.get(), f) < 0) return out;
    while (avcodec_receive_packet(ctx_.get(), pkt_.get()) == 0) {
      out.emplace_back(pkt_->data, pkt_->data + pkt_->size);
      av_packet_unref(pkt_.get());
    }
    return out;
  }
  long long n_ = 0;
  std::unique_ptr<AVCodecContext, CodecCtxDeleter> ctx_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> pkt_;
};

// Output of a shell command (stdout and stderr) and its exit status.
struct CommandResult {
  std::string out;
  int status = -1;
};
inline CommandResult RunCommand(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

// ffprobe's "flat" output as key -> value ("streams.stream.0.codec_name").
using ProbeMap = std::map<std::string, std::string>;
inline ProbeMap Probe(const std::string& path) {
  ProbeMap m;
  CommandResult r = RunCommand("ffprobe -v error -count_packets -show_streams -show_format -of flat '" +
                               path + "'");
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t eol = r.out.find('\n', pos);
    if (eol == std::string::npos) eol = r.out.size();
    std::string line = r.out.substr(pos, eol - pos);
    pos = eol + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    m[line.substr(0, eq)] = v;
  }
  return m;
}

// Per packet of one stream ("v" or "a"): size and key flag, in order.
struct ProbePacket {
  int size = 0;
  bool key = false;
  double pts = 0;
};
inline std::vector<ProbePacket> ProbePackets(const std::string& path, const char* stream) {
  std::vector<ProbePacket> pk;
  CommandResult r = RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                               " -show_entries packet=size,flags,pts_time -of csv=p=0 '" + path + "'");
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t eol = r.out.find('\n', pos);
    if (eol == std::string::npos) eol = r.out.size();
    std::string line = r.out.substr(pos, eol - pos);
    pos = eol + 1;
    double t = 0;
    int size = 0;
    char flags[16] = {0};
    if (sscanf(line.c_str(), "%lf,%d,%15s", &t, &size, flags) == 3) {
      pk.push_back(ProbePacket{size, flags[0] == 'K', t});
    }
  }
  return pk;
}

// Everything `ffmpeg -v error` says while decoding the whole file.
inline std::string DecodeErrors(const std::string& path) {
  return RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null -").out;
}

const int kWidth = 320;
const int kHeight = 240;
const int kFps = 15;

// A fresh directory per test under /tmp.
inline std::string TestDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = "/tmp/rt_mp4_test_" + std::to_string(plat::CurrentThreadId());
  plat::MakeDirectory(base);
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string dir = base + "/" + name;
  plat::MakeDirectory(dir);
  for (const std::string& f : plat::ListRegularFiles(dir)) plat::FileDelete(dir + "/" + f);
  return dir;
}

// Create, the transfer's track parameters, Start(1).
inline void OpenForTransfer(CMp4Recorder& rec, const std::string& path) {
  std::vector<char> p(path.begin(), path.end());
  p.push_back('\0');
  ASSERT_EQ(0, rec.Create(p.data()));
  ASSERT_EQ(0, rec.SetVidParam(kWidth, kHeight, kFps));
  ASSERT_EQ(0, rec.SetAudParam(32000, 1, 32, 1024));
  ASSERT_EQ(0, rec.Start(TRUE));
}

// Interleaves `pictures` pictures with the audio of the same time span, as
// the transfer's two threads do; returns the counts handed in.
// Removes the files a passing test left (a failing test keeps them).
inline void CleanDir(const std::string& dir) {
  if (::testing::Test::HasFailure()) return;
  for (const std::string& f : plat::ListRegularFiles(dir)) plat::FileDelete(dir + "/" + f);
}

struct ClipCounts {
  int pictures = 0;
  int audio_frames = 0;
  std::vector<int> idr_pictures;
};
inline ClipCounts WriteClip(CMp4Recorder& rec, int pictures, int gop) {
  mp4test::H264Source video(kWidth, kHeight, kFps, gop);
  mp4test::AacSource audio;
  EXPECT_TRUE(video.ok() && audio.ok());
  ClipCounts c;
  long long audio_ms = 0;
  for (int i = 0; i < pictures; ++i) {
    Bytes pic = video.Encode(i);
    if (mp4test::HasNalType(pic, 5)) c.idr_pictures.push_back(i);
    EXPECT_EQ(0, rec.SetVidData(pic.data(), static_cast<u32>(pic.size()))) << "picture " << i;
    ++c.pictures;
    while (audio_ms < (i + 1) * 1000LL / kFps) {
      for (Bytes& f : audio.Encode()) {
        EXPECT_EQ(0, rec.SetAudData(f.data(), static_cast<u32>(f.size())));
        ++c.audio_frames;
      }
      audio_ms += 32;
    }
  }
  return c;
}

}  // namespace mp4test

#endif  // TESTS_MP4_MP4TESTMEDIA_H
