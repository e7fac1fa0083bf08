// The output is a function of the recording alone: the same record file,
// transferred again and again, alone and four at once, while every core is
// kept busy, gives the same MP4 and WAV bytes every time. The recordings are
// made the way meetings make them: a tidy one, a live one (loss, reordered
// arrival, a sender restart) and one whose layout changes every second.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Platform.h"
#include "base/TestDir.h"
#include "recordtransfer/rt_console.h"
#include "recordtransfer/rt_results.h"
#include "transfer/TransferTestMedia.h"
#include "transfer/TransferWrapper.h"

namespace {

using namespace transtest;
namespace fs = std::filesystem;

constexpr u32 kMeetingMs = 3000;
constexpr int kAloneRuns = 6;
constexpr int kTogetherRuns = 4;

// A busy loop on every core while it lives.
class CoreLoad {
 public:
  CoreLoad() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~CoreLoad() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Every file a run left (MP4s in its output folder, the WAV copy beside
// its record file), name -> bytes.
using Files = std::map<std::string, std::string>;

Files Collect(const std::string& outDir, const std::string& tmpDir) {
  Files files;
  for (const std::string& dir : {outDir, tmpDir}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".mp4" || ext == ".wav") files[e.path().filename().string()] = ReadWholeFile(e.path().string());
    }
  }
  return files;
}

// Transfers each record file into the output folder beside it, all at once.
bool RunTogether(const std::vector<std::string>& tmps) {
  const size_t before = OversEnded();
  std::vector<std::unique_ptr<CTransferWrapper>> transfers;
  for (const std::string& tmp : tmps) {
    auto t = std::make_unique<CTransferWrapper>();
    const std::wstring wtmp = plat::Utf8ToWide(tmp.c_str());
    std::wstring wdst = plat::Utf8ToWide((fs::path(tmp).parent_path() / "out").string().c_str());
    if (t->SetDstFilePath(wtmp.c_str(), &wdst[0]) != 0) return false;
    if (t->SetRecTransOverCB(OnOverByRecord) != 0) return false;
    if (t->SaveOneAudToWav(TRUE) != 0) return false;
    transfers.push_back(std::move(t));
  }
  for (auto& t : transfers) t->StartTrans(TRUE, TRUE);
  // A guard against a hang, not a timing check.
  for (int i = 0; i < 120000 && OversEnded() < before + tmps.size(); ++i) plat::SleepMs(5);
  transfers.clear();
  return OversEnded() == before + tmps.size();
}

// One copy of the record file per run, each in its own folder (the WAV
// copy is written beside the record file).
std::string CopyForRun(const std::string& tmp, const std::string& root, int run) {
  const fs::path dir = fs::path(root) / ("run" + std::to_string(run));
  fs::create_directories(dir / "out");
  const fs::path copy = dir / fs::path(tmp).filename();
  fs::copy_file(tmp, copy, fs::copy_options::overwrite_existing);
  return copy.string();
}

// The first frame where two files differ, as ffmpeg decodes them.
std::string FirstDecodedDifference(const std::string& a, const std::string& b) {
  auto hashes = [](const std::string& path) {
    return mp4test::RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f framemd5 -").out;
  };
  const std::string ha = hashes(a), hb = hashes(b);
  std::istringstream sa(ha), sb(hb);
  std::string la, lb;
  while (std::getline(sa, la)) {
    if (!std::getline(sb, lb)) return "second ends before: " + la;
    if (la != lb) return "first: " + la + "\nsecond: " + lb;
  }
  return std::getline(sb, lb) ? "first ends before: " + lb : "decoded frames equal";
}

StreamPlan Video(u32 port, u32 window, u32 w, u32 h) {
  StreamPlan v;
  v.es = EsParams{"h264", w, h, 0};
  v.video = true;
  v.port = port;
  v.window = window;
  v.leaveMs = kMeetingMs;
  v.ssrc = 0x1000 + port;
  return v;
}

StreamPlan Audio(u32 port, const char* codec, double hz) {
  StreamPlan a;
  a.es = EsParams{codec, 0, 0, hz};
  a.port = port;
  a.leaveMs = kMeetingMs;
  a.ssrc = 0x2000 + port;
  return a;
}

MeetingPlan Tidy() {
  MeetingPlan p;
  StreamPlan wav = Audio(0, "alaw", 440);
  wav.wav = true;
  p.streams = {Video(0, 0, 320, 240), Video(1, 1, 176, 144), wav, Audio(1, "mulaw", 660)};
  return p;
}

// As received over a lossy network: frames arrive late and out of order,
// some are lost (video from inside a group of pictures), some arrive cut
// short, and one sender restarts with a new source id in the middle of a
// group.
MeetingPlan Live() {
  MeetingPlan p = Tidy();
  p.arrivalOrder = true;
  for (StreamPlan& s : p.streams) {
    s.delayMs = 40 + 30 * s.port;
    s.jitterMs = s.video ? 60 : 90;
  }
  p.streams[0].lossFromMs = 1200, p.streams[0].lossToMs = 1400;
  p.streams[0].cutFromMs = 2200, p.streams[0].cutToMs = 2400;
  p.streams[1].cutFromMs = 600, p.streams[1].cutToMs = 700;
  p.streams[1].ssrcChangeMs = 1700;
  p.streams[2].lossFromMs = 500, p.streams[2].lossToMs = 620;
  p.streams[3].ssrcChangeMs = 2000;
  return p;
}

// A participant joins every second and two windows swap places in
// between, each a new layout.
MeetingPlan LayoutEverySecond() {
  MeetingPlan p = Tidy();
  p.streams[0].moveAtMs = 1500, p.streams[0].moveToWindow = 1;
  p.streams[1].moveAtMs = 1500, p.streams[1].moveToWindow = 0;
  p.streams[1].joinMs = 1000;
  StreamPlan third = Video(2, 2, 320, 240);
  third.joinMs = 2000;
  p.streams.push_back(third);
  return p;
}

struct Case {
  const char* name;
  MeetingPlan (*plan)();
};

const Case kCases[] = {
    {"tidy", Tidy},
    {"live", Live},
    {"layouts", LayoutEverySecond},
};

TEST(DeterministicOutput, SameBytesOnEveryRunAloneAndTogetherUnderLoad) {
  initgloble();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    const std::string tmp = RecordMeeting(c.plan(), dir.File(c.name));
    const std::string root = dir.File("runs");
    CoreLoad load;
    std::vector<std::string> runTmps;
    for (int r = 0; r < kAloneRuns; ++r) {
      runTmps.push_back(CopyForRun(tmp, root, r));
      ASSERT_TRUE(RunTogether({runTmps.back()})) << "a transfer hung";
    }
    std::vector<std::string> together;
    for (int r = kAloneRuns; r < kAloneRuns + kTogetherRuns; ++r) together.push_back(CopyForRun(tmp, root, r));
    ASSERT_TRUE(RunTogether(together)) << "a transfer hung";
    runTmps.insert(runTmps.end(), together.begin(), together.end());

    auto dirOf = [](const std::string& t) { return fs::path(t).parent_path().string(); };
    const Files first = Collect(dirOf(runTmps[0]) + "/out", dirOf(runTmps[0]));
    // The reference is a real meeting: pictures, sound and the WAV copy.
    const std::string mp4 = dirOf(runTmps[0]) + "/out/" + fs::path(tmp).stem().string() + ".mp4";
    ASSERT_EQ(1u, first.count(fs::path(mp4).filename().string()));
    ASSERT_EQ(1u, first.count(fs::path(tmp).stem().string() + ".wav"));
    EXPECT_GE(mp4test::ProbePackets(mp4, "v").size(), kMeetingMs * 15 / 1000 - 3);
    EXPECT_GE(mp4test::ProbePackets(mp4, "a").size(), kMeetingMs * 32 / 1024 - 3);
    for (size_t r = 0; r < runTmps.size(); ++r) {
      SCOPED_TRACE("run " + std::to_string(r));
      EXPECT_EQ(u32{RT_OK}, OverError(runTmps[r]));
      const Files got = Collect(dirOf(runTmps[r]) + "/out", dirOf(runTmps[r]));
      ASSERT_EQ(first.size(), got.size());
      for (const auto& [name, bytes] : first) {
        ASSERT_EQ(1u, got.count(name)) << name;
        if (got.at(name) == bytes) continue;
        const std::string path = (fs::path(dirOf(runTmps[r])) / (name.size() > 4 && name.substr(name.size() - 4) == ".wav"
                                                                      ? name
                                                                      : "out/" + name))
                                     .string();
        const std::string ref = (fs::path(dirOf(runTmps[0])) / fs::relative(path, dirOf(runTmps[r]))).string();
        ADD_FAILURE() << name << " differs from the first run's\n" << FirstDecodedDifference(ref, path);
      }
    }
  }
}

}  // namespace
