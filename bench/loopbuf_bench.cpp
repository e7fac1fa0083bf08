// Loop-buffer throughput for the audio mixing frame (2048 bytes) and the
// cost of a log call that reaches no port.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/CodecWrapperLog.h"
#include "base/LoopBuf.h"

namespace {

// One put and one get of a block per iteration, through a 1 MiB buffer kept
// half full so blocks straddle the end regularly.
void BM_LoopBufPutGet(benchmark::State& state) {
  const u32 block = static_cast<u32>(state.range(0));
  CLoopBuf buf;
  buf.LoopBuf_init(new u8[0x100000], 0x100000);
  std::vector<u8> in(block, 0x5A), out(block);
  for (u32 filled = 0; filled + block <= 0x80000; filled += block) buf.LoopBuf_put(in.data(), block);
  for (auto _ : state) {
    benchmark::DoNotOptimize(buf.LoopBuf_put(in.data(), block));
    benchmark::DoNotOptimize(buf.LoopBuf_get(out.data(), block));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block * 2);
}
BENCHMARK(BM_LoopBufPutGet)->Arg(2048)->Arg(640);

// Reference: the two copies alone.
void BM_MemcpyPair(benchmark::State& state) {
  const size_t block = static_cast<size_t>(state.range(0));
  std::vector<u8> ring(0x100000), in(block, 0x5A), out(block);
  size_t pos = 0;
  for (auto _ : state) {
    memcpy(ring.data() + pos, in.data(), block);
    memcpy(out.data(), ring.data() + pos, block);
    pos = (pos + block) % (ring.size() - block);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block * 2);
}
BENCHMARK(BM_MemcpyPair)->Arg(2048);

// All ports closed: the call must cost a mask test, no formatting.
void BM_LogDisabled(benchmark::State& state) {
  CCodecWrapperLog& log = GlobalLog();
  const u32 ports = log.PrintPorts();
  log.OpenPtPort(0);
  int value = 42;
  for (auto _ : state) {
    LOG_DEBUG("[Rec]disabled line %d %s\n", value, "text");
    benchmark::ClobberMemory();
  }
  log.OpenPtPort(ports);
}
BENCHMARK(BM_LogDisabled);

// Telnet port only with no console attached: WARN is outside the Telnet mask.
void BM_LogLevelOffTelnetOnly(benchmark::State& state) {
  CCodecWrapperLog& log = GlobalLog();
  const u32 ports = log.PrintPorts();
  log.OpenPtPort(0);
  log.OpenPtPort(LOG_PORT_TELNET);
  int value = 42;
  for (auto _ : state) {
    LOG_WARN("[Rec]warn line %d\n", value);
    benchmark::ClobberMemory();
  }
  log.OpenPtPort(0);
  log.OpenPtPort(ports);
}
BENCHMARK(BM_LogLevelOffTelnetOnly);

}  // namespace

BENCHMARK_MAIN();
