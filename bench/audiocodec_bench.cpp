// Audio codec library and resampler throughput: one minute of each mode
// decoded and converted to the mixing format (32 kHz mono), and one minute
// of the transfer's AAC-LC mono encoding. The "x_realtime" counter is
// seconds of audio per second of processing (real-time factor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "audio/AudCodec.h"
#include "audio/AudioCommon.h"
#include "audio/ZovPcmResampler.h"
#include "base/LoadDll.h"

namespace {

// Length of every test signal; Signal and both benchmarks derive their sample and frame counts
// from it. For example, 32000 Hz gives 1,920,000 samples per channel.
constexpr double kSeconds = 60.0;
using Packets = std::vector<std::vector<u8>>;

bool LoadPlugins() {
  // The function-local static runs the loads once per process, and later calls return that first
  // result, so a failed load is never retried. The && skips the second load when the first one
  // fails.
  static const bool loaded = g_pcLoadDll->LoadDll(LOAD_DLL_AUDCODEC) && g_pcLoadDll->LoadDll(LOAD_DLL_AUDPROC);
  return loaded;
}

// One minute of speech-band test signal in the mode's PCM format: two
// tones and a little noise, alike in every channel.
std::vector<s16> Signal(const TPcmHead& head) {
  const u32 samples = static_cast<u32>(head.dwSampleRate * kSeconds);
  // Samples are interleaved, with each sample's channels stored next to each other.
  std::vector<s16> pcm(static_cast<size_t>(samples) * head.dwChannels);
  u32 noise = 12345;
  for (u32 i = 0; i < samples; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so this generator step is well defined for every
    // input.
    noise = noise * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / head.dwSampleRate;
    // The noise term lies in [-1, 1), so |v| is at most 0.25 + 0.15 + 0.02 = 0.42. Scaled by
    // 32767, v therefore always fits in an s16.
    const double v = 0.25 * std::sin(2 * M_PI * 440 * t) + 0.15 * std::sin(2 * M_PI * 1330 * t) +
                     0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
    for (u32 c = 0; c < head.dwChannels; ++c) pcm[static_cast<size_t>(i) * head.dwChannels + c] = static_cast<s16>(v * 32767);
  }
  return pcm;
}

// One minute of the mode's frames from our encoder, made once per mode.
const Packets& EncodedMinute(u8 mode) {
  // Cached packets last for the whole process. Inserting into a std::map never invalidates
  // existing references, so returned references stay valid.
  static std::map<u8, Packets> cache;
  auto it = cache.find(mode);
  if (it != cache.end()) return it->second;
  // The empty entry is inserted before encoding starts. If dllSetRatio fails, the empty vector
  // stays cached and is returned on later calls; callers report that as "no frames encoded".
  Packets& packets = cache[mode];
  TPcmHead head{};
  GetPcmHeadFromMode(mode, &head);
  const std::vector<s16> pcm = Signal(head);
  CAudCodec enc;
  BOOL32 recreated = FALSE;
  if (!enc.dllSetRatio(mode, TRUE, &recreated)) return packets;
  const u32 frame_bytes = GetPcmFrameBytes(mode);
  const u8* src = reinterpret_cast<const u8*>(pcm.data());
  // Offsets are in bytes over the s16 buffer, which holds two bytes per sample. A tail shorter
  // than frame_bytes is dropped.
  for (size_t off = 0; off + frame_bytes <= pcm.size() * 2; off += frame_bytes) {
    u8* des = nullptr;
    s32 len = 0;
    // Only results equal to 1 with a positive length are kept. Their bytes are copied out of des
    // into the cache.
    if (enc.dllConvert(src + off, static_cast<s32>(frame_bytes), &des, &len) == 1 && len > 0) {
      packets.emplace_back(des, des + len);
    }
  }
  return packets;
}

void BM_DecodeAndResampleOneMinute(benchmark::State& state) {
  const u8 mode = static_cast<u8>(state.range(0));
  state.SetLabel(GetAudioModeName(mode));
  if (!LoadPlugins()) {
    state.SkipWithError("codec plug-ins not found");
    return;
  }
  // Encoding happens outside the timed loop and is shared by every run of the same mode.
  const Packets& packets = EncodedMinute(mode);
  if (packets.empty()) {
    state.SkipWithError("no frames encoded");
    return;
  }
  TPcmHead head{};
  GetPcmHeadFromMode(mode, &head);
  // As the audio decoder sets it up: AAC PCM comes out as two channels.
  TAudResampParam param{};
  param.dwInSampleRate = head.dwSampleRate;
  param.dwInChannel = IsAacAudioMode(mode) ? ZQAUD_AAC_OUT_CHANNELS : head.dwChannels;
  param.dwInBytesPerSample = 2;
  param.dwOutSampleRate = 32000;
  param.dwOutChannel = 1;
  param.dwOutBytesPerSample = 2;
  param.dwFrameSize = head.dwSamplesPerFrame;
  param.pchName = "bench_";
  std::vector<u8> out(20000);
  size_t bytes = 0;
  for (auto _ : state) {
    // Decoder and resampler are built inside the loop, so each timed iteration includes opening
    // them.
    CAudCodec dec;
    CZovPcmResampler res;
    BOOL32 recreated = FALSE;
    if (!dec.dllSetRatio(mode, FALSE, &recreated) || res.SetParam(&param) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (const auto& p : packets) {
      u8* pcm = nullptr;
      s32 len = 0;
      if (dec.dllConvert(p.data(), static_cast<s32>(p.size()), &pcm, &len) != 1) {
        state.SkipWithError("decode failed");
        return;
      }
      u32 out_len = 0;
      res.ProcessAudioPcm(pcm, static_cast<u32>(len), out.data(), &out_len);
      // Sums compressed input bytes over all iterations, so the bytes rate is measured in encoded
      // bytes.
      bytes += p.size();
      benchmark::DoNotOptimize(out_len);
    }
  }
  // Audio length is frame count times frame duration in ms. For example, 1875 frames of 32 ms give
  // 60 s. kIsRate then divides the total by elapsed time, giving the real-time factor.
  const double seconds = static_cast<double>(packets.size()) * head.nTimeLen / 1000.0;
  state.counters["x_realtime"] = benchmark::Counter(seconds * state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeAndResampleOneMinute)
    ->ArgName("mode")
    ->Arg(4)->Arg(5)->Arg(6)->Arg(10)->Arg(11)->Arg(13)->Arg(14)->Arg(16)->Arg(24)
    ->Unit(benchmark::kMillisecond);

void BM_EncodeAacLcMonoOneMinute(benchmark::State& state) {
  if (!LoadPlugins()) {
    state.SkipWithError("codec plug-ins not found");
    return;
  }
  const u8 mode = AUDIO_MODE_AACLC_32K_MO;
  TPcmHead head{};
  GetPcmHeadFromMode(mode, &head);
  const std::vector<s16> pcm = Signal(head);
  const u32 frame_bytes = GetPcmFrameBytes(mode);
  const u8* src = reinterpret_cast<const u8*>(pcm.data());
  size_t frames = 0;
  for (auto _ : state) {
    CAudCodec enc;
    BOOL32 recreated = FALSE;
    if (!enc.dllSetRatio(mode, TRUE, &recreated)) {
      state.SkipWithError("open failed");
      return;
    }
    for (size_t off = 0; off + frame_bytes <= pcm.size() * 2; off += frame_bytes) {
      u8* des = nullptr;
      s32 len = 0;
      // The result is ignored, so frames counts every input frame fed, whether or not output came
      // back.
      enc.dllConvert(src + off, static_cast<s32>(frame_bytes), &des, &len);
      benchmark::DoNotOptimize(len);
      ++frames;
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) * head.nTimeLen / 1000.0, benchmark::Counter::kIsRate);
  // The processed bytes reported here are PCM input bytes, not encoded output.
  state.SetBytesProcessed(static_cast<int64_t>(frames * frame_bytes));
}
BENCHMARK(BM_EncodeAacLcMonoOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
