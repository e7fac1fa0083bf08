// Drift of the audio timeline over one hour of a four-party recording
// (Opus 20 ms, G.711 30 ms, AAC 32 ms, G.722 36 ms frames) through the audio
// transfer wrapper into an MP4 writer. Every port plays a tone burst at
// known recording times; ffmpeg decodes the MP4 around the first and the
// last bursts, and the change of (onset - recording time) from the first
// hour's minute to its last is the drift. Reported as "drift_ms_per_hour"
// (the largest over the ports) and printed per port.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/AudioPathTestUtil.h"
#include "support/AvOnsets.h"
#include "AudioBenchPipeline.h"
#include "base/Platform.h"

namespace {

constexpr u32 kHourMs = 3600u * 1000u;
constexpr u32 kLoopMs = 57600;  // 40 steps: a whole number of frames of every codec
constexpr u32 kBurstMs = 100;

struct PortPlan {
  audpath::Codec codec;
  const char* name;
  u32 burstMs;  // within each loop
};
const PortPlan kPorts[] = {
    {audpath::Codec::kOpus48k, "opus 20 ms", 10000},
    {audpath::Codec::kPcma8k, "g711 30 ms", 20000},
    {audpath::Codec::kAac32k, "aac  32 ms", 30000},
    {audpath::Codec::kG722_16k, "g722 36 ms", 40000},
};

// Onset of the burst expected at `ms` of the recording, in the MP4 (seconds).
// Near the start the file is decoded from its beginning, so the figure does
// not depend on how ffmpeg seeks into the AAC track (its priming).
double OnsetNear(const std::string& mp4, u32 ms) {
  const double at = ms / 1000.0;
  const double from = at < 120 ? 0.0 : at - 0.5;
  const std::vector<s16> pcm = avonsets::DecodeSound(mp4, 32000, from, at + 0.5 - from);
  return from + avonsets::SoundOnset(pcm, 32000, at - 0.5 - from, at + 0.5 - from, 0.1);
}

void BM_AvSyncDriftOneHourFourParties(benchmark::State& state) {
  if (!audpath::LoadAudioPlugins()) {
    state.SkipWithError("audio plug-ins not found");
    return;
  }
  audpath::ScratchDir dir;
  std::vector<audpath::PortFeed> ports;
  for (u32 i = 0; i < 4; ++i) {
    audpath::PortFeed p;
    p.port = i;
    p.stream = audpath::MakeStreamFromPcm(
        dir, kPorts[i].codec, audpath::BurstPcm(kPorts[i].codec, kLoopMs, {kPorts[i].burstMs}, kBurstMs, 0.8));
    // The encoders' priming and padding add packets: a loop is its first frames.
    const size_t loopFrames = p.stream.frameMs ? kLoopMs / p.stream.frameMs : 0;
    if (loopFrames == 0 || p.stream.frames.size() < loopFrames) {
      state.SkipWithError("ffmpeg made no whole loop of frames");
      return;
    }
    p.stream.frames.resize(loopFrames);
    ports.push_back(std::move(p));
  }
  const std::string mp4 = dir.File("drift.mp4");
  double worst = 0;
  for (auto _ : state) {
    CMp4Recorder rec;
    benchpipe::CDoneReport done;
    CRecAudDecWrapper w;
    // As the transfer does: the AAC encoder's priming is trimmed.
    benchpipe::Open(rec, w, mp4, &done, 1024);
    const u64 t0 = plat::MonotonicMicros();
    benchpipe::RunAll(w, ports, kHourMs, done);
    state.SetIterationTime((plat::MonotonicMicros() - t0) / 1e6);
    rec.Start(FALSE);
    w.Destroy();

    // The first loop is past the 50 muted frames of every port.
    const u32 lastLoop = (kHourMs - 1000) / kLoopMs - 1;
    worst = 0;
    for (const PortPlan& p : kPorts) {
      const u32 first = kLoopMs + p.burstMs, last = lastLoop * kLoopMs + p.burstMs;
      const double a = OnsetNear(mp4, first) - first / 1000.0;
      const double b = OnsetNear(mp4, last) - last / 1000.0;
      const double drift = (b - a) * 1000.0 * kHourMs / (last - first);
      std::printf("[drift] %s: onset - recording time %+.2f ms at %u s, %+.2f ms at %u s: %+.3f ms per hour\n", p.name,
                  a * 1000, first / 1000, b * 1000, last / 1000, drift);
      worst = std::isnan(drift) ? NAN : std::max(worst, std::fabs(drift));
    }
  }
  state.counters["drift_ms_per_hour"] = worst;
}

BENCHMARK(BM_AvSyncDriftOneHourFourParties)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
