// What telling the H.264 encoder which macroblocks did not change (encode
// input version 2, entry 421) does on a composed meeting: encoder time, bit
// rate and the SSIM of each window against the composed pictures (the
// encoder's own loss), with the transfer's encoder settings, for: no map (as
// today), skipping at once, and skipping from the 2nd (the default) and the
// 4th unchanged picture in a row on. The map is made here by comparing each
// picture with the one before, macroblock by macroblock, as a compositor
// that knows which windows got no new picture would give it; the last row
// (-1) lets the encoder find it itself (entry 421 = ZQ_MB_UNCHANGED_FOUND,
// the default rule), its comparison counted in the encoder's time.
//
// Input: the composed pictures of the meeting benchmark:
//   COMPOSED=1 WORK=/tmp/rt_meeting bash bench/meeting_vs_ffmpeg.sh 20
//   MEETING_DIR=/tmp/rt_meeting build/bin/mbskip_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/LoadDll.h"
#include "zq_video_api.h"

namespace {

const u32 kW = 1920, kH = 1080, kCols = kW / 16, kRows = (kH + 15) / 16;
const size_t kPicture = kW * kH * 3 / 2;

std::string Dir() {
  const char* d = std::getenv("MEETING_DIR");
  return d != nullptr ? d : "/tmp/rt_meeting";
}

std::vector<u8> ReadComposed(u32* pictures) {
  std::ifstream f(Dir() + "/composed.yuv", std::ios::binary | std::ios::ate);
  std::vector<u8> all;
  if (!f) return all;
  all.resize(static_cast<size_t>(f.tellg()) / kPicture * kPicture);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size()));
  *pictures = static_cast<u32>(all.size() / kPicture);
  return all;
}

bool SameBlock(const u8* a, const u8* b, u32 stride, u32 x, u32 y, u32 size, u32 w, u32 h) {
  for (u32 r = y; r < y + size && r < h; ++r) {
    const size_t o = static_cast<size_t>(r) * stride + x;
    if (std::memcmp(a + o, b + o, std::min(size, w - x)) != 0) return false;
  }
  return true;
}

// 1 where the macroblock's pixels equal those of the picture before.
void UnchangedMap(const u8* cur, const u8* prev, std::vector<u8>* map) {
  const size_t luma = static_cast<size_t>(kW) * kH, chroma = luma / 4;
  for (u32 my = 0; my < kRows; ++my) {
    for (u32 mx = 0; mx < kCols; ++mx) {
      const bool same = SameBlock(cur, prev, kW, mx * 16, my * 16, 16, kW, kH) &&
                        SameBlock(cur + luma, prev + luma, kW / 2, mx * 8, my * 8, 8, kW / 2, kH / 2) &&
                        SameBlock(cur + luma + chroma, prev + luma + chroma, kW / 2, mx * 8, my * 8, 8, kW / 2, kH / 2);
      (*map)[my * kCols + mx] = same ? 1 : 0;
    }
  }
}

// Mean SSIM of each of the nine 640x360 windows of out.264 against the
// composed pictures, by ffmpeg.
std::vector<double> WindowSsim(const std::string& stream) {
  std::string g = "[0:v]split=9";
  for (int i = 0; i < 9; ++i) g += "[a" + std::to_string(i) + "]";
  g += ";[1:v]split=9";
  for (int i = 0; i < 9; ++i) g += "[b" + std::to_string(i) + "]";
  for (int i = 0; i < 9; ++i) {
    const std::string crop = "crop=640:360:" + std::to_string(640 * (i % 3)) + ":" + std::to_string(360 * (i / 3));
    const std::string n = std::to_string(i);
    g += ";[a" + n + "]" + crop + "[x" + n + "];[b" + n + "]" + crop + "[y" + n + "];[x" + n + "][y" + n +
         "]ssim=stats_file=" + stream + ".ssim" + n;
  }
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + stream +
                          " -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i " + Dir() + "/composed.yuv -filter_complex '" +
                          g + "' -f null -";
  std::vector<double> out;
  if (std::system(cmd.c_str()) != 0) return out;
  for (int i = 0; i < 9; ++i) {
    std::ifstream f(stream + ".ssim" + std::to_string(i));
    std::string line;
    double sum = 0;
    int n = 0;
    while (std::getline(f, line)) {
      const size_t at = line.find("All:");
      if (at == std::string::npos) continue;
      sum += std::atof(line.c_str() + at + 4);
      ++n;
    }
    out.push_back(n > 0 ? sum / n : 0);
  }
  return out;
}

// mode: 0 no map (entry 421 off), -1 the encoder finds it, else u32SkipFrom
// of the map given.
void EncodeMeeting(benchmark::State& state) {
  const bool found = state.range(0) < 0;
  const u32 skipFrom = found ? 0 : static_cast<u32>(state.range(0));
  u32 pictures = 0;
  const std::vector<u8> all = ReadComposed(&pictures);
  if (pictures < 2 || !g_pcLoadDll->LoadDll(LOAD_DLL_ZQCODEC)) {
    state.SkipWithError(("needs " + Dir() + "/composed.yuv (see the head of mbskip_bench.cpp)").c_str());
    return;
  }
  auto open = g_pcLoadDll->Entry<PFN_VideoUnitEncoderOpen>(LOAD_DLL_ZQCODEC, VU_EncoderOpen);
  auto process = g_pcLoadDll->Entry<PFN_VideoUnitEncoderProcess>(LOAD_DLL_ZQCODEC, VU_EncoderProcess);
  auto close = g_pcLoadDll->Entry<PFN_VideoUnitEncoderClose>(LOAD_DLL_ZQCODEC, VU_EncoderClose);
  const std::string stream = Dir() + "/mbskip" + (found ? std::string("found") : std::to_string(skipFrom)) + ".264";
  // The maps first: the time below is the encoder's alone.
  std::vector<std::vector<u8>> maps(pictures, std::vector<u8>(kCols * kRows, 0));
  double marked = 0;
  const auto m0 = std::chrono::steady_clock::now();
  for (u32 n = 1; n < pictures; ++n) {
    UnchangedMap(all.data() + n * kPicture, all.data() + (n - 1) * kPicture, &maps[n]);
    for (u8 b : maps[n]) marked += b;
  }
  const double mapSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
  for (auto _ : state) {
    // The transfer's encoder: Level_2, 2048 kbit/s, QP 20..50, a key frame
    // every 150 pictures, look-ahead 5, two threads.
    TVideoUnitEncParam ep;
    std::memset(&ep, 0, sizeof(ep));
    ep.u32EncType = VCODEC_H264;
    ep.u32Width = ep.u32InWidth = ep.u32InYStride = kW;
    ep.u32Height = ep.u32InHeight = kH;
    ep.u32InUVStride = kW / 2;
    ep.u32MaxFrameRate = ep.u32MinFrameRate = 15;
    ep.u32MaxBitRate = ep.u32MinBitRate = 2048 * 1024;
    ep.u32MinQP = 20;
    ep.u32MaxQP = 50;
    ep.u32IDRInterval = 150;
    ep.u32Quality = 512;
    ep.u32InFormat = 420;
    TZqExtValue look{ZQ_EXT_LOOKAHEAD, 5, 0};
    TZqExt303 threads{ZQ_EXT_NUM_THREADS, 2, {}};
    TZqExtValue mb{ZQ_EXT_MB_UNCHANGED, found ? ZQ_MB_UNCHANGED_FOUND : ZQ_MB_UNCHANGED_GIVEN, 0};
    void* entries[] = {&look, &threads, &mb};
    TZqExtHeader hdr{ZQ_EXT_MAGIC, skipFrom != 0 || found ? 3u : 2u, entries};
    ep.u32Reserved = &hdr;
    void* enc = nullptr;
    if (open(&enc, &ep, 1) != 0) {
      state.SkipWithError("encoder open failed");
      return;
    }
    std::vector<u8> buf(8 << 20);
    std::FILE* out = std::fopen(stream.c_str(), "wb");
    double bytes = 0;
    const std::clock_t c0 = std::clock();
    const auto w0 = std::chrono::steady_clock::now();
    for (u32 n = 0; n <= pictures; ++n) {
      TVideoUnitEncInputV2 in;
      std::memset(&in, 0, sizeof(in));
      if (n < pictures) {
        const u8* cur = all.data() + n * kPicture;
        in.tIn.pu8YUV = cur;
        if (skipFrom != 0 && n > 0) {
          in.tIn.au32Reserved[0] = ZQ_ENC_INPUT_V2;
          in.pu8MbUnchanged = maps[n].data();
          in.u32MbCols = kCols;
          in.u32MbRows = kRows;
          in.u32SkipFrom = skipFrom;
        }
      } else {
        in.tIn.u32Flush = 1;
      }
      for (;;) {
        TVideoUnitEncOutput eout;
        std::memset(&eout, 0, sizeof(eout));
        eout.pu8BitStream = buf.data();
        eout.u32BitStreamLen = static_cast<u32>(buf.size());
        if (process(enc, &in.tIn, &eout) != 0) {
          state.SkipWithError("encoding failed");
          break;
        }
        if (eout.u32BitStreamLen != 0 && out != nullptr) std::fwrite(buf.data(), 1, eout.u32BitStreamLen, out);
        bytes += eout.u32BitStreamLen;
        if (n < pictures || eout.u32BitStreamLen == 0) break;
      }
    }
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    close(enc);
    if (out != nullptr) std::fclose(out);
    state.counters["cpu_s"] = cpu;
    state.counters["wall_s"] = wall;
    state.counters["kbit_per_s"] = bytes * 8 / (pictures / 15.0) / 1000.0;
    state.counters["map_ms_per_picture"] = mapSeconds * 1000 / pictures;
    state.counters["unchanged_share"] = marked / (static_cast<double>(pictures - 1) * kCols * kRows);
  }
  const std::vector<double> ssim = WindowSsim(stream);
  for (size_t i = 0; i < ssim.size(); ++i) state.counters["ssim_w" + std::to_string(i)] = ssim[i];
}
BENCHMARK(EncodeMeeting)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(-1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
