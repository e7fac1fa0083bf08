// Transfers running at once in one process each own their MP4 file
// switches: three orchestrators, one of them splitting its output into
// several files, give exactly the files a lone run of each gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "base/TestDir.h"
#include "recordtransfer/rt_console.h"
#include "transfer/TransferTestMedia.h"
#include "transfer/TransferWrapper.h"

namespace {

using namespace transtest;
namespace fs = std::filesystem;

// What one output file holds, as ffprobe reads it.
struct FileSummary {
  std::string name;
  size_t pictures = 0;
  size_t audioFrames = 0;
  bool startsWithKey = false;
  double videoEnd = 0;  // s, last picture's time
  double audioEnd = 0;  // s, last audio frame's time
};

struct Job {
  std::string tmp;
  u32 sizeLimit = 0;  // 0: the writer's own
  std::unique_ptr<CTransferWrapper> transfer;
};

std::vector<FileSummary> Summarise(const std::string& dir, const std::string& stem) {
  std::vector<FileSummary> out;
  for (int n = 0; n <= 9; ++n) {
    const std::string name = n == 0 ? stem + ".mp4" : stem + "-" + std::to_string(n) + ".mp4";
    const std::string path = dir + "/" + name;
    if (!fs::exists(path)) continue;
    FileSummary f;
    f.name = name;
    const std::vector<mp4test::ProbePacket> v = mp4test::ProbePackets(path, "v");
    f.pictures = v.size();
    f.startsWithKey = !v.empty() && v[0].key;
    f.videoEnd = v.empty() ? 0 : v.back().pts;
    const std::vector<mp4test::ProbePacket> a = mp4test::ProbePackets(path, "a");
    f.audioFrames = a.size();
    f.audioEnd = a.empty() ? 0 : a.back().pts;
    out.push_back(f);
  }
  return out;
}

std::string Stem(const std::string& tmp) { return fs::path(tmp).stem().string(); }

// Runs the jobs at once into `dir`; true when every one called back.
bool RunTogether(std::vector<Job>& jobs, const std::string& dir) {
  const size_t before = OversEnded();
  std::wstring wdst = plat::Utf8ToWide(dir.c_str());
  for (Job& j : jobs) {
    j.transfer = std::make_unique<CTransferWrapper>();
    j.transfer->SetMp4SizeLimitForTest(j.sizeLimit);
    std::wstring wtmp = plat::Utf8ToWide(j.tmp.c_str());
    if (j.transfer->SetDstFilePath(wtmp.c_str(), &wdst[0]) != 0) return false;
    if (j.transfer->SetRecTransOverCB(OnOverByRecord) != 0) return false;
  }
  for (Job& j : jobs) j.transfer->StartTrans(TRUE, TRUE);
  // A guard against a hang, not a timing check.
  for (int i = 0; i < 120000 && OversEnded() < before + jobs.size(); ++i) plat::SleepMs(5);
  plat::SleepMs(300);
  for (Job& j : jobs) j.transfer.reset();
  return OversEnded() == before + jobs.size();
}

TEST(ConcurrentTransfers, EachGivesTheFilesOfItsLoneRun) {
  initgloble();
  TestDir dir;
  // Different recordings: lengths, tones and picture sizes differ.
  MeetingPlan a = SmallMeeting(2000);
  MeetingPlan b = SmallMeeting(3000);
  b.streams[0].es = EsParams{"h264", 352, 288, 0};
  b.streams[1].es.hz = 660;
  MeetingPlan c = SmallMeeting(4000);
  c.streams[1].es.hz = 880;
  std::vector<Job> jobs(3);
  jobs[0].tmp = RecordMeeting(a, dir.File("alpha"));
  jobs[1].tmp = RecordMeeting(b, dir.File("bravo"));
  jobs[2].tmp = RecordMeeting(c, dir.File("charlie"));

  // Lone runs, one after the other; the third learns its size first and
  // then splits into several files (at least four: each file's first
  // pictures are coded afresh from a key frame, which costs more bits).
  const std::string lone = dir.File("lone");
  fs::create_directories(lone);
  FileSummary whole;
  {
    std::vector<Job> one(1);
    one[0].tmp = jobs[2].tmp;
    ASSERT_TRUE(RunTogether(one, lone));
    const std::vector<FileSummary> unsplit = Summarise(lone, "charlie");
    ASSERT_EQ(1u, unsplit.size());
    whole = unsplit[0];
    const u64 size = fs::file_size(lone + "/charlie.mp4");
    fs::remove(lone + "/charlie.mp4");
    jobs[2].sizeLimit = static_cast<u32>(size / 4);
  }
  std::map<std::string, std::vector<FileSummary>> expected;
  for (Job& j : jobs) {
    std::vector<Job> one(1);
    one[0].tmp = j.tmp;
    one[0].sizeLimit = j.sizeLimit;
    ASSERT_TRUE(RunTogether(one, lone));
    EXPECT_EQ(0u, OverError(j.tmp)) << j.tmp;
    expected[j.tmp] = Summarise(lone, Stem(j.tmp));
  }
  ASSERT_GE(expected[jobs[2].tmp].size(), 3u) << "the third transfer should split";
  // Splitting neither loses nor repeats a picture or an audio frame.
  size_t splitPictures = 0, splitAudio = 0;
  for (const FileSummary& f : expected[jobs[2].tmp]) {
    splitPictures += f.pictures;
    splitAudio += f.audioFrames;
  }
  EXPECT_EQ(whole.pictures, splitPictures);
  EXPECT_EQ(whole.audioFrames, splitAudio);
  ASSERT_EQ(1u, expected[jobs[0].tmp].size());
  ASSERT_EQ(1u, expected[jobs[1].tmp].size());

  // All three at once.
  const std::string together = dir.File("together");
  fs::create_directories(together);
  ASSERT_TRUE(RunTogether(jobs, together)) << "a transfer hung";
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.tmp);
    EXPECT_EQ(0u, OverError(j.tmp));
    const std::vector<FileSummary> want = expected[j.tmp];
    const std::vector<FileSummary> got = Summarise(together, Stem(j.tmp));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].name);
      EXPECT_EQ(want[i].name, got[i].name);
      EXPECT_TRUE(want[i].startsWithKey);
      EXPECT_TRUE(got[i].startsWithKey);
      EXPECT_EQ(want[i].pictures, got[i].pictures);
      EXPECT_EQ(want[i].audioFrames, got[i].audioFrames);
      EXPECT_DOUBLE_EQ(want[i].videoEnd, got[i].videoEnd);
      EXPECT_DOUBLE_EQ(want[i].audioEnd, got[i].audioEnd);
    }
  }
}

}  // namespace
