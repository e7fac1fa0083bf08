// One hour of a three-port recording (Opus 48 kHz, G.711 mu-law 8 kHz,
// G.722 16 kHz) through the audio transfer wrapper into an MP4 writer.
// Reports the real-time factor (recording time / wall time) as "rtf".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "support/AudioPathTestUtil.h"
#include "AudioBenchPipeline.h"
#include "audio/AudioEnc.h"
#include "base/Globals.h"
#include "base/Platform.h"
#include "recordtransfer/Mp4Recorder.h"

namespace {

constexpr u32 kHourMs = 3600u * 1000u;
constexpr u32 kSourceMs = 60000;  // one minute of each codec, repeated

using Port = audpath::PortFeed;

void BM_AudioPathOneHourThreePorts(benchmark::State& state) {
  if (!audpath::LoadAudioPlugins()) {
    state.SkipWithError("audio plug-ins not found");
    return;
  }
  audpath::ScratchDir dir;
  std::vector<Port> ports = {
      {0, audpath::MakeStream(dir, audpath::Codec::kOpus48k, 500.0, 0.3, kSourceMs)},
      {1, audpath::MakeStream(dir, audpath::Codec::kPcmu8k, 1200.0, 0.3, kSourceMs)},
      {2, audpath::MakeStream(dir, audpath::Codec::kG722_16k, 2600.0, 0.3, kSourceMs)},
  };
  for (const Port& p : ports) {
    if (p.stream.frames.empty()) {
      state.SkipWithError("ffmpeg made no frames");
      return;
    }
  }
  double seconds = 0;
  double cpuSeconds = 0;  // all threads of the process
  for (auto _ : state) {
    CMp4Recorder rec;
    benchpipe::CDoneReport done;
    CRecAudDecWrapper w;
    benchpipe::Open(rec, w, dir.File("bench.mp4"), &done, 0);

    const u64 t0 = plat::MonotonicMicros();
    const std::clock_t c0 = std::clock();
    benchpipe::RunAll(w, ports, kHourMs, done);
    const u64 t1 = plat::MonotonicMicros();
    cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    seconds = (t1 - t0) / 1e6;
    state.SetIterationTime(seconds);
    rec.Start(FALSE);
    w.Destroy();
  }
  state.counters["rtf"] = seconds > 0 ? (kHourMs / 1000.0) / seconds : 0;
  state.counters["wall_s"] = seconds;
  // Recording time per CPU second of all threads: the factor a machine with
  // one free core per pipeline thread would at best approach.
  state.counters["rtf_cpu"] = cpuSeconds > 0 ? (kHourMs / 1000.0) / cpuSeconds : 0;
}

// The AAC encoding of the mix alone (one minute of mode 16 frames): the
// ceiling of the whole path, whose mixing thread spends most of its time here.
void BM_AacEncodeMixOneMinute(benchmark::State& state) {
  if (!audpath::LoadAudioPlugins()) {
    state.SkipWithError("audio plug-ins not found");
    return;
  }
  CAudioEnc enc;
  enc.SetAudioMode(16);
  const std::vector<s16> tone = audtest::MakeTone(700.0, 0.3, 32000, 1, 1024 * 16);
  std::vector<u8> out(36865);
  constexpr u32 kFrames = 60000 / 32;
  u32 warm = 0;  // opens the codec outside the timing
  enc.EncAudData(reinterpret_cast<const u8*>(tone.data()), 2048, out.data(), &warm);
  for (auto _ : state) {
    for (u32 f = 0; f < kFrames; ++f) {
      u32 len = 0;
      enc.EncAudData(reinterpret_cast<const u8*>(tone.data() + (f % 16) * 1024), 2048, out.data(), &len);
      benchmark::DoNotOptimize(len);
    }
  }
  state.counters["rtf"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_AacEncodeMixOneMinute)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_AudioPathOneHourThreePorts)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
