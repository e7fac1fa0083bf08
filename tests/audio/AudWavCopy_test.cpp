// The WAV copy reports a write or close that failed instead of leaving a
// short file behind as if it were whole.
#include "audio/AudWavCopy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "record/RecordFile.h"
#include "recordtransfer/rt_results.h"

namespace {

long long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

TEST(AudWavCopy, AFailedWriteEndsTheCopyAndCloseReportsIt) {
  constexpr u32 kWavHeaderBytes = 44, kChunkBytes = 640;
  struct Case {
    const char* what;
    rlim_t fileLimitBytes;  // RLIM_INFINITY: no limit
    bool whole;
    long long sizeBytes;    // of the file afterwards
  } const kCases[] = {
      {"every write fits", RLIM_INFINITY, true, kWavHeaderBytes + 4 * kChunkBytes},
      {"the third write passes the file size limit", kWavHeaderBytes + 2 * kChunkBytes + 100, false,
       kWavHeaderBytes + 2 * kChunkBytes},
  };
  const std::string path = std::string(::testing::TempDir()) + "wavcopy_" + std::to_string(getpid()) + ".wav";
  const std::wstring wpath(path.begin(), path.end());
  // Past the limit a write fails with EFBIG instead of killing the process.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CRecordFile file;
    CAudWavCopy copy;
    ASSERT_EQ(copy.Save(TRUE, wpath.c_str(), &file, 16000), RT_OK);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = c.fileLimitBytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<u8> pcm(kChunkBytes, 7);
    for (int i = 0; i < 4; ++i) copy.Write(pcm.data(), kChunkBytes);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(copy.IsSaving() == TRUE, c.whole);
    const u16 r = copy.Close();
    if (c.whole) {
      EXPECT_EQ(r, RT_OK);
    } else {
      EXPECT_NE(r, RT_OK);
    }
    EXPECT_EQ(FileSize(path), c.sizeBytes);
    // The next copy starts clean.
    EXPECT_EQ(copy.Close(), RT_OK);
  }
  sigaction(SIGXFSZ, &old, nullptr);
  unlink(path.c_str());
}

}  // namespace
