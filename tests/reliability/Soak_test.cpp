// Many transfers in a row through one facade: descriptors, threads and
// (under LeakSanitizer) heap blocks must not grow from one round to the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TestDir.h"
#include "reliability/ReliabilityUtil.h"

// Present only in sanitizer builds with leak checking.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using namespace reltest;

// Runs `rounds` transfers of the short recording; checks resources after a
// first round (which creates the pipeline and its threads) and at the end.
void Soak(int rounds) {
  StartLibraryOnce();
  TestDir dir;
  const std::string out = dir.File("out");
  fs::create_directories(out);
  const std::string tmp = ShortRecording();
  CZovRecordTransfer facade;
  ASSERT_EQ(facade.Init(), 0);

  // Descriptors and threads after each round. The pipeline (with its
  // threads) is made at the first transfer and recreated after every twelfth,
  // so round i must match round i - 12, and no round may exceed the first.
  std::vector<size_t> fds, threads;
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE("transfer " + std::to_string(i + 1));
    const int before = Over().count;
    ASSERT_EQ(BeginTransfer(facade, tmp, out), 0);
    ASSERT_TRUE(WaitForOver(before + 1)) << "hung";
    SettleAfterOver();
    ASSERT_EQ(Over().count, before + 1);
    ASSERT_EQ(Over().lastError, 0u);
    plat::FileDelete(Over().Dst());
    fds.push_back(OpenDescriptors());
    threads.push_back(Threads());
    EXPECT_LE(fds[i], fds[0]);
    EXPECT_LE(threads[i], threads[0]);
    if (i >= 12) {
      EXPECT_EQ(fds[i], fds[i - 12]);
      EXPECT_EQ(threads[i], threads[i - 12]);
    }
  }
  if (__lsan_do_recoverable_leak_check != nullptr) {
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "heap blocks leaked (see the report above)";
  }
}

TEST(Soak, TwelveTransfersThroughOneFacade) { Soak(12); }

// Long: labelled "slow" and left out of the sanitizer run (tests/CMakeLists.txt).
TEST(Soak, DISABLED_HundredTransfersThroughOneFacade) { Soak(100); }

}  // namespace
