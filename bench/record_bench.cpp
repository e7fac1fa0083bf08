// Recording throughput: SetData of interleaved frames (16 video ports of
// 40 KB, 16 audio ports of 1 KB) into a record file, next to plain write()
// of the same bytes in the same run. Prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "record/ZqRecord.h"

// Counts operator new calls, to show that a frame costs no allocation (the
// few counted come once per file: its flush helper thread).
static std::atomic<u64> g_allocs{0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  ++g_allocs;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

constexpr u32 kPorts = 16;
constexpr u32 kVideoBytes = 40 * 1024;
constexpr u32 kAudioBytes = 1024;
constexpr u32 kFramesPerRound = 2 * kPorts;
constexpr u64 kRoundBytes = kPorts * (108 + kVideoBytes) + kPorts * (108 + kAudioBytes);
// Start a fresh file after this much, so the run needs little disk.
constexpr u64 kBytesPerFile = 256ull << 20;

std::string BenchDir() {
  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/rt_record_bench";
  plat::MakeDirectory(dir);
  return dir;
}

struct Frames {
  std::vector<u8> video = std::vector<u8>(kVideoBytes, 0x3C);
  std::vector<u8> audio = std::vector<u8>(kAudioBytes, 0x5A);
  TMCFRAMEHDR frames[kFramesPerRound];

  Frames() {
    for (u32 i = 0; i < kFramesPerRound; ++i) {
      TMCFRAMEHDR& f = frames[i];
      std::memset(&f, 0, sizeof(f));
      const bool video = i % 2 == 0;
      f.dwVer = 1;
      f.dwSize = 108;
      f.dwDecPort = i / 2;
      f.bVideo = video;
      f.dwPayloadType = video ? 106 : 97;
      f.pData = video ? video_data() : audio.data();
      f.dwDataLen = video ? kVideoBytes : kAudioBytes;
      f.bKeyFrame = 1;
      f.dwWidth = video ? 1920 : 0;
      f.dwHeight = video ? 1080 : 16;
    }
  }
  u8* video_data() { return video.data(); }
  // Next round: ids and time stamps move on.
  void Advance(u32 round) {
    for (TMCFRAMEHDR& f : frames) {
      f.dwFrameID = round + 1;
      f.dwTimeStamp = round * 40;
    }
  }
};

void StartRecording(CZqRecord& rec, const std::wstring& base) {
  TMcFileHdr hdr;
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.dwVer = 1;
  hdr.dwSize = 156;
  if (rec.SetParam(hdr, base.c_str()) != 0 || rec.Start(TRUE) != 0) std::abort();
}

void BM_RecorderSetData(benchmark::State& state) {
  CCodecWrapperLog& log = GlobalLog();
  const u32 ports = log.PrintPorts();
  log.OpenPtPort(0);  // file switches log; keep the console out of the figure
  const std::wstring base = plat::Utf8ToWide((BenchDir() + "/rec").c_str());
  CZqRecord rec;
  Frames frames;
  StartRecording(rec, base);
  u64 in_file = 0;
  u32 round = 0;
  u64 allocs_before = 0;
  for (auto _ : state) {
    if (round == 1) allocs_before = g_allocs.load();  // the first round sizes the buffers
    frames.Advance(round++);
    for (TMCFRAMEHDR& f : frames.frames) {
      if (rec.SetData(&f) != 0) state.SkipWithError("SetData failed");
    }
    in_file += kRoundBytes;
    if (in_file >= kBytesPerFile) {
      state.PauseTiming();
      const u64 allocs = g_allocs.load();
      StartRecording(rec, base);  // not a per-frame cost
      allocs_before += g_allocs.load() - allocs;
      in_file = 0;
      state.ResumeTiming();
    }
  }
  rec.Start(FALSE);
  log.OpenPtPort(ports);
  const double frames_done = static_cast<double>(state.iterations()) * kFramesPerRound;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRoundBytes));
  state.counters["frames/s"] = benchmark::Counter(frames_done, benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      round > 1 ? static_cast<double>(g_allocs.load() - allocs_before) / ((round - 1) * kFramesPerRound) : 0;
  plat::FileDelete(BenchDir() + "/rec.tmp");
}
BENCHMARK(BM_RecorderSetData)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();

// Reference: one write() per frame of the same bytes (header and payload
// laid out contiguously beforehand). state.range(0) != 0 adds what the
// recorder's flush policy does: fdatasync after every 5 MiB, so that
// comparison is between equally durable writers.
void BM_PlainWrite(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const std::string path = BenchDir() + "/plain.bin";
  std::vector<std::vector<u8>> blobs;
  for (u32 i = 0; i < kFramesPerRound; ++i) {
    const u32 len = i % 2 == 0 ? kVideoBytes : kAudioBytes;
    blobs.emplace_back(108 + len, static_cast<u8>(i));
  }
  plat::FileHandle file = plat::FileOpen(path, plat::OpenMode::kCreate);
  u64 in_file = 0, unsynced = 0;
  for (auto _ : state) {
    for (const auto& b : blobs) {
      if (plat::FileWrite(file, b.data(), b.size()) != static_cast<long long>(b.size())) {
        state.SkipWithError("write failed");
      }
      unsynced += b.size();
      if (sync && unsynced > 0x500000) {
        plat::FileFlush(file);
        unsynced = 0;
      }
    }
    in_file += kRoundBytes;
    if (in_file >= kBytesPerFile) {
      state.PauseTiming();
      plat::FileClose(file);
      file = plat::FileOpen(path, plat::OpenMode::kCreate);
      in_file = 0;
      state.ResumeTiming();
    }
  }
  plat::FileClose(file);
  plat::FileDelete(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRoundBytes));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerRound, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainWrite)->ArgName("fdatasync")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();

// Keeps each run's throughput for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      // The median when repeated, else the single run.
      std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      if (r.run_type == Run::RT_Iteration ? mbps_.count(name) == 0 : r.aggregate_name == "median") {
        mbps_[name] = it->second.value / (1 << 20);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    auto rec = mbps_.find("BM_RecorderSetData");
    if (rec == mbps_.end()) return;
    for (const char* ref : {"BM_PlainWrite/fdatasync:0", "BM_PlainWrite/fdatasync:1"}) {
      auto raw = mbps_.find(ref);
      if (raw == mbps_.end() || raw->second <= 0) continue;
      std::printf("SetData %.0f MB/s vs %s %.0f MB/s: ratio %.2f\n", rec->second, ref, raw->second,
                  rec->second / raw->second);
    }
  }

 private:
  std::map<std::string, double> mbps_;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine is shared: by default repeat both, interleaved, and compare
  // medians. Flags on the command line still override these.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps, interleave, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
