// Replays every fuzz target's seed corpus and its regression inputs (inputs
// that once crashed or hung a target): each must run to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "base/TestDir.h"

namespace {

namespace fs = std::filesystem;

// Collects the target's files from corpus/ and regress/ under the source tree and skips a
// directory that does not exist. Sorting gives a stable order, because directory iteration order
// is unspecified.
std::vector<std::string> InputsOf(const std::string& target) {
  std::vector<std::string> files;
  for (const char* kind : {"corpus", "regress"}) {
    const fs::path dir = fs::path(RT_SOURCE_DIR) / "tests" / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, EveryKeptInputRuns) {
  // A name here counts only if its RT_FUZZ_TARGET registered it. Otherwise the lookup fails the
  // test.
  const auto it = FuzzTargets().find(GetParam());
  ASSERT_NE(it, FuzzTargets().end());
  const std::vector<std::string> inputs = InputsOf(GetParam());
  // EXPECT rather than ASSERT: an empty corpus is reported, and the loop below simply does
  // nothing.
  EXPECT_FALSE(inputs.empty()) << "no seed corpus for " << GetParam();
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadWholeFile(path);
    // Every target returns 0. A crash or trap inside one ends the whole test program.
    EXPECT_EQ(it->second(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

// Each target name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values("record_file", "annexb", "opus_red", "bmp", "console_line",
                                           "transfer_frames"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The targets' scratch files go with the program.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(fuzzutil::ScratchDir(), ec);
  }
};
// gtest takes ownership of the environment. The constant exists only so the registration runs
// during static initialisation.
const ::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace
