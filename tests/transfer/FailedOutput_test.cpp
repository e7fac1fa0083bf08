/*
 * Exercises the two static helpers of CFailedOutput on files made by the ffmpeg program.
 * KeepIfPlayable is given an MP4 (whole, truncated, empty or missing) and must keep it only if it
 * plays, deleting it otherwise and returning which it did. ReportFullDisk is given a path while
 * the free-space query in plat is replaced by a hook, so the full/not-full boundary at
 * kFullBelowBytes can be checked without a real disk.
 */
#include "transfer/FailedOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/Platform.h"
#include "base/TestDir.h"
#include "mp4/Mp4TestMedia.h"
#include "recordtransfer/rt_results.h"

namespace {

namespace fs = std::filesystem;

// A one-second MP4 made by the ffmpeg program; `keep_bytes` cuts it.
std::string MakeMp4(const TestDir& dir, const std::string& name, const char* what, long long keep_bytes = -1) {
  const std::string path = dir.File(name);
  // Anything other than "audio" gives a 160x96, 15 fps libx264 test pattern, so every video case
  // shares one source.
  const std::string src = std::string(what) == "audio" ? "-f lavfi -i sine=frequency=440:duration=1 -c:a aac"
                                                       : "-f lavfi -i testsrc=size=160x96:rate=15:duration=1 -c:v libx264";
  EXPECT_EQ(mp4test::RunCommand("ffmpeg -nostdin -v error -y " + src + " '" + path + "'").status, 0);
  // A negative keep_bytes leaves the file whole; zero or more truncates it to exactly that many
  // bytes, which is how the unplayable cases are made.
  if (keep_bytes >= 0) fs::resize_file(path, static_cast<uintmax_t>(keep_bytes));
  return path;
}

TEST(FailedOutput, APlayableFileIsKeptAndAnUnplayableOneDeleted) {
  TestDir dir;
  struct Case {
    const char* name;
    const char* what;
    long long keep_bytes;
    bool kept;
  } const kCases[] = {
      {"whole video", "video", -1, true},
      {"whole audio", "audio", -1, true},
      {"header only", "video", 282, false},
      {"cut before the index", "video", 2000, false},
      {"empty", "video", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeMp4(dir, std::string(c.name) + ".mp4", c.what, c.keep_bytes);
    // Every case passes the same error id, so only the file's playability decides whether it is
    // kept, and the file must exist afterwards exactly when the call returns true.
    EXPECT_EQ(CFailedOutput::KeepIfPlayable(path, RT_TRANS_ERR_DATA), c.kept);
    EXPECT_EQ(fs::exists(path), c.kept);
  }
  // A path that does not exist is reported as not kept.
  EXPECT_FALSE(CFailedOutput::KeepIfPlayable(dir.File("missing.mp4"), 401));
}

TEST(FailedOutput, AFullDiskIsReportedAsSuch) {
  TestDir dir;
  struct Case {
    u64 free_bytes;
    bool full;
  } const kCases[] = {{0, true}, {CFailedOutput::kFullBelowBytes - 1, true}, {CFailedOutput::kFullBelowBytes, false},
                      {u64(50) << 30, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.free_bytes);
    // The hook captures c by reference, so it is replaced on every iteration and cleared after the
    // loop, before any later query could use a dead c.
    plat::SetFreeSpaceSource([&](const std::string&, u64* free) {
      *free = c.free_bytes;
      return 0;
    });
    EXPECT_EQ(CFailedOutput::ReportFullDisk(dir.File("out.mp4")), c.full);
  }
  plat::SetFreeSpaceSource(nullptr);
}

}  // namespace
