// Helpers of the fault and soak tests: process resource counts, the one
// transfer-over callback of the process, a transfer driven to its end and
// the write-fault seam of the platform layer.
#ifndef RT_TESTS_RELIABILITY_RELIABILITYUTIL_H
#define RT_TESTS_RELIABILITY_RELIABILITYUTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "base/Platform.h"
#include "recordtransfer/ZovRecordTransfer.h"
#include "recordtransfer/rt_console.h"
#include "transfer/TransferTestMedia.h"

namespace reltest {

namespace fs = std::filesystem;

inline size_t EntriesIn(const char* dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}
inline size_t OpenDescriptors() { return EntriesIn("/proc/self/fd"); }
inline size_t Threads() { return EntriesIn("/proc/self/task"); }

// True when a descriptor of this process refers to `path`.
inline bool IsOpen(const std::string& path) {
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(path, ec);
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    const fs::path target = fs::read_symlink(it->path(), ec2);
    if (!ec2 && target == want) return true;
  }
  return false;
}

// The transfer-over callback carries no user data: one record per process.
struct OverLog {
  std::atomic<int> count{0};
  std::atomic<u32> lastError{0xFFFFFFFF};
  std::mutex mutex;
  std::string lastDst;  // MP4 path of the last callback (UTF-8)
  std::string Dst() {
    std::lock_guard<std::mutex> lock(mutex);
    return lastDst;
  }
};
inline OverLog& Over() {
  static OverLog log;
  return log;
}
inline void OnOver(wchar_t*, wchar_t* pwcDst, u32, u32 dwErrorId) {
  {
    std::lock_guard<std::mutex> lock(Over().mutex);
    Over().lastDst = pwcDst != nullptr ? plat::WideToUtf8(pwcDst) : std::string();
  }
  Over().lastError = dwErrorId;
  ++Over().count;
}

// Waits (a guard against a hang, not a timing check) until the callback
// count reaches `target`; false if it never does.
inline bool WaitForOver(int target, u32 max_ms = 120000,
                        const std::function<void()>& poll = nullptr) {
  for (u32 waited = 0; Over().count < target && waited < max_ms; waited += 2) {
    if (poll) poll();
    plat::SleepMs(2);
  }
  return Over().count >= target;
}

// After the callback the read thread still finishes its reset; a second
// callback would come within it.
inline void SettleAfterOver() { plat::SleepMs(300); }

// The codec libraries are started by the loaded library; a test program
// starts them itself.
inline void StartLibraryOnce() {
  static bool started = (initgloble(), true);
  (void)started;
}

// A short recording (H.264 + G.711, the library's own recorder), made once.
inline std::string ShortRecording() {
  static const std::string path = [] {
    const std::string dir = (fs::path(testing::TempDir()) / ("rt_reliability_media_" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    const std::string base = dir + "/short";
    if (fs::exists(base + ".tmp") && fs::file_size(base + ".tmp") > 1000) return base + ".tmp";
    return transtest::RecordMeeting(transtest::SmallMeeting(1000), base);
  }();
  return path;
}

// Prepares and starts one transfer of `tmp` into `dst_dir`; the result of
// the first refusing call, or 0.
inline u16 BeginTransfer(CZovRecordTransfer& facade, const std::string& tmp, const std::string& dst_dir) {
  std::wstring wtmp = plat::Utf8ToWide(tmp.c_str());
  std::wstring wdst = plat::Utf8ToWide(dst_dir.c_str());
  u16 r = facade.SetDstFilePath(wtmp.c_str(), &wdst[0]);
  if (r != 0) return r;
  r = facade.SetRecTransOverCB(OnOver);
  if (r != 0) return r;
  return facade.StartRecTrans(TRUE, TRUE);
}

// Write faults for the life of the object: `fault` decides per write.
class WriteFaults {
 public:
  explicit WriteFaults(plat::WriteFaultSource fault) { plat::SetWriteFaultSource(std::move(fault)); }
  ~WriteFaults() { plat::SetWriteFaultSource(nullptr); }
  WriteFaults(const WriteFaults&) = delete;
  WriteFaults& operator=(const WriteFaults&) = delete;
};

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace reltest

#endif  // RT_TESTS_RELIABILITY_RELIABILITYUTIL_H
