// Video codec library throughput next to the peer tool on the same input:
//  - composition of four 1280x720 pictures into 1920x1080 (ms per picture;
//    goal under 4 ms);
//  - H.264 decoding of a 1280x720 stream against `ffmpeg -threads 1`
//    (ratio = our pictures/s over ffmpeg's; goal >= 0.9);
//  - H.264 encoding of 1920x1080 at 15 fps, 2048 kbit/s against ffmpeg's
//    libx264 with the same settings (goal >= 0.95).
// The ffmpeg figures come from its own -benchmark report, so process start-up
// is not counted against it. The machine is shared, so both sides are timed
// in alternation, best of three, and also by processor time (utime + stime
// against this process's clock), which load on other processes disturbs less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Globals.h"
#include "base/LoadDll.h"
#include "video/QuroVidDecoder.h"
#include "video/QuroVidEncoder.h"
#include "video/VidCompTool.h"

namespace {

const std::string kDir = "/tmp/rt_videocodec_bench";

bool LoadPlugins() {
  static const bool loaded = g_pcLoadDll->LoadDll(LOAD_DLL_ZQCODEC) && g_pcLoadDll->LoadDll(LOAD_DLL_ZQIMG);
  return loaded;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Times {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of processor time, all threads
};

double Field(const std::string& out, const char* name) {
  const size_t at = out.find(name);
  return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + std::strlen(name));
}

// ffmpeg's own -benchmark report; zeros when missing.
Times FfmpegTimes(const std::string& args) {
  const std::string out = Capture("ffmpeg -hide_banner -nostats -benchmark " + args);
  Times t;
  t.wall = Field(out, "rtime=");
  t.cpu = Field(out, "utime=") + Field(out, "stime=");
  return t;
}

template <typename Fn>
Times TimeOurs(Fn fn) {
  const auto w0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  fn();
  Times t;
  t.cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return t;
}

// Best of three alternating runs of both sides; counters for the reporter.
template <typename Fn>
void CompareWithFfmpeg(benchmark::State& state, double pictures, Fn ours, const std::string& ffmpegArgs) {
  Times best{1e9, 1e9}, peer{1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    Times a = TimeOurs(ours);
    Times b = FfmpegTimes(ffmpegArgs);
    best.wall = std::min(best.wall, a.wall);
    best.cpu = std::min(best.cpu, a.cpu);
    if (b.wall > 0) peer.wall = std::min(peer.wall, b.wall);
    if (b.cpu > 0) peer.cpu = std::min(peer.cpu, b.cpu);
  }
  state.counters["pictures_per_s"] = pictures / best.wall;
  state.counters["ffmpeg_pictures_per_s"] = peer.wall < 1e9 ? pictures / peer.wall : 0;
  state.counters["cpu_ratio"] = peer.cpu < 1e9 && best.cpu > 0 ? peer.cpu / best.cpu : 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Access units of an Annex B stream written with access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAtAud(const std::vector<uint8_t>& es) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1F) == 9) starts.push_back(i);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + starts[k], es.begin() + end);
  }
  return units;
}

void Compose4x720pInto1080p(benchmark::State& state) {
  if (!LoadPlugins()) {
    state.SkipWithError("plug-ins not loaded");
    return;
  }
  std::vector<std::vector<u8>> pics(4, std::vector<u8>(1280 * 720 * 3 / 2));
  for (size_t k = 0; k < 4; ++k) {
    for (size_t i = 0; i < pics[k].size(); ++i) pics[k][i] = static_cast<u8>(i * (k + 3) >> 4);
  }
  u8* src[4] = {pics[0].data(), pics[1].data(), pics[2].data(), pics[3].data()};
  u32 w[4] = {1280, 1280, 1280, 1280}, h[4] = {720, 720, 720, 720};
  std::vector<u8> out(1920 * 1080 * 3 / 2);
  CVidCompTool tool;
  for (auto _ : state) {
    u8* r = tool.MultiMergeZoom(src, w, h, w, out.data(), 1920, 1080, 1920, 0, 20400, 4);
    benchmark::DoNotOptimize(r);
  }
  state.counters["ms_per_picture"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3, benchmark::Counter::kIsRate |
                                                                            benchmark::Counter::kInvert);
}
BENCHMARK(Compose4x720pInto1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeH264At720p(benchmark::State& state) {
  if (!LoadPlugins()) {
    state.SkipWithError("plug-ins not loaded");
    return;
  }
  std::system(("mkdir -p " + kDir).c_str());
  const std::string es = kDir + "/dec720.h264";
  const int frames = 300;
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " + std::to_string(frames) +
                   " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 2500k -bf 0 -x264-params aud=1 " + es)
                      .c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  const auto units = SplitAtAud(ReadAll(es));
  std::vector<u8> out(1280 * 720 * 3 / 2);
  auto decodeAll = [&] {
    CquroVidDecoder dec;
    TQuroDecCtrlParam p = {VCODEC_H264, 0, 1280, 720, 0, 0, 420};
    dec.Create(&p);
    for (const auto& u : units) {
      TQuroDecStream s{};
      s.pByteInStream = const_cast<u8*>(u.data());
      s.dwStreamLen = static_cast<u32>(u.size());
      s.dwWidth = 1280;
      s.dwHeight = 720;
      s.pbyOutYuv = out.data();
      dec.Decode(&s);
    }
  };
  for (auto _ : state) decodeAll();
  CompareWithFfmpeg(state, frames, decodeAll, "-threads 1 -i " + es + " -f null -");
}
BENCHMARK(DecodeH264At720p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void EncodeH264At1080p(benchmark::State& state) {
  if (!LoadPlugins()) {
    state.SkipWithError("plug-ins not loaded");
    return;
  }
  std::system(("mkdir -p " + kDir).c_str());
  const std::string raw = kDir + "/enc1080.yuv";
  const int frames = 30;
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=15 -frames:v " +
                   std::to_string(frames) + " -vf noise=alls=8:allf=t -pix_fmt yuv420p -f rawvideo " + raw)
                      .c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  std::vector<u8> yuv = ReadAll(raw);
  const size_t picBytes = 1920 * 1080 * 3 / 2;
  std::vector<u8> out(512000 * 4);
  // The settings of the transfer: 1920x1080, 15 fps, 2048 kbit/s, QP 20..50,
  // IDR every 150, Quality 2048 (x264 "faster"), zero latency, no B-frames.
  TQuroEncParam p{};
  p.EncType = VCODEC_H264;
  p.Width = 1920;
  p.Height = 1080;
  p.FrmRate = 15;
  p.BitRate = 2048;
  p.MaxQP = 50;
  p.MinQP = 20;
  p.IDRInterval = 150;
  p.Quality = 2048;
  double pictures = 0;
  double bytes = 0;
  const int loops = 3;
  auto encodeAll = [&] {
    CquroVidEncoder enc;
    enc.Create(&p);
    pictures = bytes = 0;
    for (int l = 0; l < loops; ++l) {
      for (int i = 0; i < frames; ++i) {
        TQuroEncFrame f{};
        f.pByteInYuv = yuv.data() + i * picBytes;
        f.pbyOutBuf = out.data();
        f.dwOutSize = static_cast<u32>(out.size());
        if (enc.Encode(&f) == QURO_OK) {
          pictures += 1;
          bytes += f.dwOutSize;
        }
      }
    }
  };
  for (auto _ : state) encodeAll();
  const u32 threads = g_dwProcessorNum.load() > 1 ? std::min<u32>(g_dwProcessorNum.load(), 4) : 1;
  CompareWithFfmpeg(state, frames * loops, encodeAll,
                    "-stream_loop " + std::to_string(loops - 1) + " -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 15 -i " +
                        raw +
                        " -c:v libx264 -preset faster -tune zerolatency -bf 0 -b:v 2048k -maxrate 2048k -bufsize 2048k "
                        "-qmin 20 -qmax 50 -g 150 -threads " + std::to_string(threads) + " -f null -");
  // Bit rate of the stream at 15 fps (target 2048 x 1024 bit/s).
  if (pictures > 0) state.counters["kbit_per_s"] = bytes * 8 / (pictures / 15.0) / 1024.0;
}
BENCHMARK(EncodeH264At1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Prints the ratios after the table.
int main(int argc, char** argv) {
  // The library reads the processor count at start-up; do the same here.
  g_dwProcessorNum = std::max(1u, std::thread::hardware_concurrency());
  benchmark::Initialize(&argc, argv);
  class RatioReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        auto ours = r.counters.find("pictures_per_s");
        auto peer = r.counters.find("ffmpeg_pictures_per_s");
        if (ours != r.counters.end() && peer != r.counters.end() && peer->second.value > 0) {
          auto cpu = r.counters.find("cpu_ratio");
          std::printf("%-24s ours %.1f pictures/s, ffmpeg %.1f pictures/s, ratio %.2f (processor time ratio %.2f)\n",
                      r.run_name.str().c_str(), ours->second.value, peer->second.value,
                      ours->second.value / peer->second.value, cpu != r.counters.end() ? cpu->second.value : 0.0);
        }
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
