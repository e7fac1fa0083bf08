// A fresh, empty directory for one test, removed afterwards.
#ifndef RT_TESTS_BASE_TESTDIR_H
#define RT_TESTS_BASE_TESTDIR_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TestDir {
 public:
  TestDir() {
    // Needs a running test for its suite and test names.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs from two checkouts at once apart.
    path_ = std::filesystem::path(testing::TempDir()) / (std::string("rt_") + info->test_suite_name() + "_" +
                                                         info->name() + "_" + std::to_string(getpid()));
    // Clears anything left by an earlier run with the same name and process id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  // Binary mode leaves the bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Counts non-overlapping matches, since each search resumes after the end of the previous one;
  // for example, "aa" in "aaaa" counts 2, not 3.
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

#endif  // RT_TESTS_BASE_TESTDIR_H
