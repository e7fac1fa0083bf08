// The video side of a transfer alone: a four-stream recording (two 1280x720
// and two 640x360 H.264 streams at 25 fps, made by the ffmpeg program) goes
// through the decode manager, the compositor and the encode wrapper into an
// MP4 writer. Printed next to it: the same machine's libx264 speed for the
// path's own 1920x1080 output pictures at the path's encoder settings (the
// bound: the video side cannot be faster than its encoder). Goal: >= 0.8.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/LoadDll.h"
#include "base/Platform.h"
#include "recordtransfer/Mp4Recorder.h"
#include "support/SinkHarness.h"
#include "video/RecVidCompWrapper.h"
#include "video/RecVidDecWrapper.h"
#include "video/RecVidEncWrappper.h"
#include "video/VidEncoder.h"

namespace {

// Length of each generated input stream in seconds; at 25 fps this gives 300 pictures per stream.
constexpr u32 kSeconds = 12;  // of recording; the 60 s takes minutes here
constexpr u32 kFps = 25;
const char* kDir = "/tmp/rt_videopath_bench";

// One input stream, split into one byte vector per picture, together with its picture size.
struct Stream {
  std::vector<std::vector<u8>> pictures;
  u32 w, h;
};

std::vector<u8> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits an Annex B H.264 stream into pictures with libavcodec's parser. The codec context is only
// there because av_parser_parse2 requires one; nothing is decoded.
std::vector<std::vector<u8>> SplitH264(const std::vector<u8>& es) {
  std::vector<std::vector<u8>> pics;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  const u8* data = es.data();
  int left = static_cast<int>(es.size());
  for (;;) {
    u8* out = nullptr;
    int size = 0;
    // Once all input is consumed, passing null data with length 0 makes the parser flush the
    // picture it is still holding.
    const int used = av_parser_parse2(parser, ctx, &out, &size, left > 0 ? data : nullptr, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (size > 0) pics.emplace_back(out, out + size);
    // After the input runs out, the loop continues until a flush call yields nothing, so the last
    // picture is not lost.
    if (left == 0) {
      if (size == 0) break;
      continue;
    }
    data += used;
    left -= used;
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return pics;
}

// Builds the four input streams once and caches them in a static. If an ffmpeg run fails, the
// streams made so far are returned; BM_VideoPath then sees fewer than four and skips.
const std::vector<Stream>& Streams() {
  static std::vector<Stream> streams;
  if (!streams.empty()) return streams;
  std::system((std::string("mkdir -p ") + kDir).c_str());
  const u32 sizes[4][2] = {{1280, 720}, {1280, 720}, {640, 360}, {640, 360}};
  for (int i = 0; i < 4; ++i) {
    const std::string file = std::string(kDir) + "/in" + std::to_string(i) + ".h264";
    // Each hue shift (0, 90, 180, 270) makes the streams look different. `-g 50` with scenecut off
    // places key frames exactly every 50 pictures, which RunPath relies on when it sets bKeyFrame.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=" +
                            std::to_string(sizes[i][0]) + "x" + std::to_string(sizes[i][1]) +
                            ":r=25:d=" + std::to_string(kSeconds) +
                            " -vf hue=h=" + std::to_string(i * 90) +
                            " -c:v libx264 -preset veryfast -bf 0 -g 50 -x264-params scenecut=0 -pix_fmt yuv420p -f h264 " +
                            file;
    if (std::system(cmd.c_str()) != 0) return streams;
    streams.push_back({SplitH264(ReadAll(file)), sizes[i][0], sizes[i][1]});
  }
  return streams;
}

// Mode record for the decode manager: a 1920x1080 canvas with n streams, starting and ending at
// the given time in milliseconds.
tagRecordVidMode Layout(u32 start, u32 n) {
  tagRecordVidMode m{};
  m.dwVer = 1;
  m.dwSize = 292;
  m.dwStartTime = start;
  m.dwEndTime = start;
  m.dwMode = 1;
  m.dwLayoutType = 1;
  m.dwStreamNum = n;
  m.dwWidth = 1920;
  m.dwHeight = 1080;
  return m;
}

std::string OutPath() { return std::string(kDir) + "/out.mp4"; }

// One transfer's video side; returns the output pictures.
u32 RunPath(const std::vector<Stream>& streams) {
  // Sets up one chain: decode wrapper, then compositor, then encode wrapper, then the sink
  // harness, then the MP4 writer. The writer is created and started before any wrapper is given
  // it.
  auto mp4 = std::make_unique<CMp4Recorder>();
  std::string path = OutPath();
  if (mp4->Create(&path[0]) != 0) return 0;
  mp4->SetVidParam(1920, 1080, 15);
  mp4->Start(TRUE);
  auto sink = std::make_unique<CSinkHarness>(mp4.get());
  auto dec = std::make_unique<CRecVidDecWrapper>();
  auto comp = std::make_unique<CRecVidCompWrapper>();
  auto enc = std::make_unique<CRecVidEncWrappper>();
  dec->InitRecVidDecWrapper();
  comp->InitRecVidCompWrapper(dec.get(), mp4.get());
  enc->InitRecVidEncWrapper(comp.get(), &sink->video);
  dec->SetDstFrameRate(15);
  dec->StartVideoDec(TRUE);
  enc->SetVidEncParam(1080, 1920, VID_PT_H264, 15);
  enc->StartVidEnc(TRUE);
  comp->SetVidCompParam(1080, 1920, VID_PT_H264, 15);
  comp->StartVidComp(TRUE);
  tagRecordVidMode m = Layout(0, 4);
  u32 rate = 15;
  dec->SetNextMode(&m, &rate, FALSE, FALSE, FALSE);
  // The shortest stream sets the picture count, so index i exists in all four streams.
  size_t n = streams[0].pictures.size();
  for (const Stream& s : streams) n = std::min(n, s.pictures.size());
  u32 last = 0;
  for (size_t i = 0; i < n; ++i) {
    // Timestamps are in milliseconds; for example, picture 10 gets 10 * 1000 / 25 = 400.
    last = static_cast<u32>(i * 1000 / kFps);
    for (u32 p = 0; p < streams.size(); ++p) {
      TMCFRAMEHDR h{};
      h.dwVer = 1;
      h.dwSize = 108;
      h.dwDecPort = p;
      h.bVideo = TRUE;
      h.dwPayloadType = VID_PT_H264;
      h.dwFrameID = static_cast<u32>(i + 1);
      h.dwReserved1 = 100 + p;
      h.pData = const_cast<u8*>(streams[p].pictures[i].data());
      h.dwDataLen = static_cast<u32>(streams[p].pictures[i].size());
      h.dwTimeStamp = last;
      // Key-frame flag matches the `-g 50 scenecut=0` encoding, so pictures 0, 50, 100 and so on
      // are marked.
      h.bKeyFrame = (i % 50 == 0);
      h.dwWidth = streams[p].w;
      h.dwHeight = streams[p].h;
      h.dwLayoutType = 1;
      h.dwPosition = p;
      dec->SetDecInData(&h);
    }
  }
  // Switches to a zero-stream mode at the last timestamp, then retries every 1 ms for as long as
  // SetNextMode returns 1.
  m = Layout(last, 0);
  while (dec->SetNextMode(&m, &rate, FALSE, TRUE, FALSE) == 1) plat::SleepMs(1);
  sink->WaitEnds(FALSE, 1, 0xFFFFFFFFu / 2);
  // The writer is stopped first, and the wrappers are then destroyed in the reverse of their
  // creation order.
  mp4->Start(FALSE);
  enc.reset();
  comp.reset();
  dec.reset();
  // Output pictures are counted from the packets actually written to the MP4. If ffprobe cannot
  // run or prints no number, the count is 0.
  const std::string count = std::string("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                        "stream=nb_read_packets -of csv=p=0 ") + OutPath();
  FILE* f = popen(count.c_str(), "r");
  u32 pictures = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%u", &pictures) != 1) pictures = 0;
    pclose(f);
  }
  return pictures;
}

// Filled in by the two benchmarks and read by main to print the ratio.
double g_dPathFps = 0;
double g_dBoundFps = 0;

// Measures wall time per iteration with manual timing. The rate is the last run's picture count
// times the iteration count over the total seconds; for example, 180 pictures in 4.5 s gives 40
// pictures/s.
void BM_VideoPath(benchmark::State& state) {
  const auto& streams = Streams();
  if (streams.size() != 4) {
    state.SkipWithError("could not make the input streams");
    return;
  }
  u32 pictures = 0;
  double seconds = 0;
  for (auto _ : state) {
    const u64 t0 = plat::MonotonicMicros();
    pictures = RunPath(streams);
    const double s = (plat::MonotonicMicros() - t0) / 1e6;
    seconds += s;
    state.SetIterationTime(s);
  }
  g_dPathFps = pictures * state.iterations() / seconds;
  state.counters["pictures_per_s"] = g_dPathFps;
  state.counters["pictures"] = pictures;
}
// Registered before BM_X264Bound1080p, which reads the out.mp4 this benchmark writes.
BENCHMARK(BM_VideoPath)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// libx264 through the path's own encoder class and settings, on the path's
// own output pictures (decoded from the MP4 by the ffmpeg program).
void BM_X264Bound1080p(benchmark::State& state) {
  // Decodes the path's MP4 back to raw 1920x1080 YUV 4:2:0 so the same pictures can be fed to the
  // encoder.
  const std::string raw = std::string(kDir) + "/out.yuv";
  std::system(("ffmpeg -hide_banner -loglevel error -y -i " + OutPath() + " -f rawvideo -pix_fmt yuv420p " + raw)
                  .c_str());
  const std::vector<u8> all = ReadAll(raw);
  const size_t sz = 1920 * 1080 * 3 / 2;
  if (all.size() < sz) {
    state.SkipWithError("no output of the video path to encode");
    return;
  }
  // Only whole pictures are counted; a trailing partial picture is ignored.
  const size_t pictures = all.size() / sz;
  std::vector<u8> out(VID_ENC_OUT_SIZE);
  double seconds = 0;
  for (auto _ : state) {
    // A fresh encoder is built each iteration with the hardware encoder turned off, using the same
    // settings as the path's encoder: 2048 kbit/s, QP 20..50, IDR every 150, 15 fps.
    CVidEncoder enc;
    enc.SetUseHwEncoder(FALSE);
    TVideoEncParam p{};
    p.m_byEncType = VID_PT_H264;
    p.m_wIDRInterval = 150;
    p.m_byMaxQP = 50;
    p.m_byMinQP = 20;
    p.m_wBitRate = 2048;
    p.m_wWidth = 1920;
    p.m_wHeight = 1080;
    p.m_byFrameRate = 15;
    p.m_byLevelPreset = 1;
    enc.SetVideoEncParam(&p);
    // The clock starts after encoder setup, so only the encoding calls are timed.
    const u64 t0 = plat::MonotonicMicros();
    for (size_t i = 0; i < pictures; ++i) {
      TVidEncInData rec{};
      rec.dwWidth = 1920;
      rec.dwHeight = 1080;
      rec.pDataY = rec.pBufRealAddress = const_cast<u8*>(all.data() + i * sz);
      rec.dwStrideY = 1920;
      TIn420Data in{&rec, i == 0, static_cast<u32>(i)};
      TOutPutData o{out.data(), 0, FALSE, 0};
      enc.ResizeAndEncode(&in, &o);
    }
    const double s = (plat::MonotonicMicros() - t0) / 1e6;
    seconds += s;
    state.SetIterationTime(s);
  }
  g_dBoundFps = pictures * state.iterations() / seconds;
  state.counters["pictures_per_s"] = g_dBoundFps;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pictures * sz));
}
BENCHMARK(BM_X264Bound1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The codec plug-ins are loaded before any benchmark runs; their results are not checked, and a
// missing plug-in shows up as a skipped or empty benchmark. The ratio line is printed only when
// the bound benchmark produced a rate.
int main(int argc, char** argv) {
  g_pcLoadDll->LoadDll(LOAD_DLL_ZQCODEC);
  g_pcLoadDll->LoadDll(LOAD_DLL_ZQIMG);
  g_pcLoadDll->LoadDll(LOAD_DLL_HWCODEC);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_dBoundFps > 0) {
    std::printf("video path: %.1f pictures/s; libx264 1920x1080 bound: %.1f pictures/s; ratio %.2f (goal >= 0.80)\n",
                g_dPathFps, g_dBoundFps, g_dPathFps / g_dBoundFps);
  }
  return 0;
}
