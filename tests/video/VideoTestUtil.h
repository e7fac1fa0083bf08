// Helpers for video tests: streams made by the ffmpeg program, split into
// pictures by libavcodec's parsers, reference decodes and PSNR.
#ifndef RT_TESTS_VIDEO_VIDEOTESTUTIL_H
#define RT_TESTS_VIDEO_VIDEOTESTUTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/LoadDll.h"

namespace vtest {

// Builds an empty directory for the running test under gtest's temporary directory, named from the
// suite and test names with every '#' turned into '_'. Anything left there from an earlier run is
// removed before the directory is recreated. It needs a running test, because it reads
// current_test_info.
inline std::string TestTempDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path p = std::filesystem::path(testing::TempDir()) /
                            (std::string("rtv_") + info->test_suite_name() + "_" + info->name());
  std::string s = p.string();
  for (char& c : s) {
    if (c == '#') c = '_';
  }
  std::filesystem::remove_all(s);
  std::filesystem::create_directories(s);
  return s;
}

inline int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Collects the command's standard output until end of file. If popen fails the result is an empty
// string, and the command's exit status is never returned.
inline std::string RunOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Splits an elementary stream into pictures with libavcodec's parser.
inline std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es, AVCodecID id) {
  std::vector<std::vector<uint8_t>> pictures;
  AVCodecParserContext* parser = av_parser_init(id);
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (parser == nullptr || ctx == nullptr) return pictures;
  const uint8_t* data = es.data();
  int left = static_cast<int>(es.size());
  // Each pass feeds the unread bytes. Once left reaches zero, null data is passed to flush the
  // parser, and flush calls repeat until one yields no picture.
  for (;;) {
    uint8_t* out = nullptr;
    int outSize = 0;
    int used = av_parser_parse2(parser, ctx, &out, &outSize, left > 0 ? data : nullptr, left, AV_NOPTS_VALUE,
                                AV_NOPTS_VALUE, 0);
    if (outSize > 0) pictures.emplace_back(out, out + outSize);
    if (left == 0) {
      if (outSize == 0) break;
      continue;
    }
    // Skips past what the parser consumed; the rest is fed again on the next pass.
    data += used;
    left -= used;
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return pictures;
}

// PSNR of two 8-bit buffers (inf when identical).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  // Identical buffers, and also n == 0, give infinity, which avoids dividing by zero. For example,
  // n = 4 with every byte off by 1 gives se = 4 and 10·log10(65025·4/4) ≈ 48.13 dB.
  if (se == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// Loads the video plug-ins once for the test program.
inline void LoadVideoPlugins() {
  g_pcLoadDll->LoadDll(LOAD_DLL_ZQCODEC);
  g_pcLoadDll->LoadDll(LOAD_DLL_ZQIMG);
  g_pcLoadDll->LoadDll(LOAD_DLL_HWCODEC);
}

// Swaps g_pcLoadDll for a loader of fakes while in scope.
class ScopedLoader {
 public:
  // Saves the current global loader and installs the borrowed one; the destructor puts the saved
  // one back, so nested scopes unwind in reverse order.
  explicit ScopedLoader(CLoadDll* loader) : saved_(g_pcLoadDll) { g_pcLoadDll = loader; }
  ~ScopedLoader() { g_pcLoadDll = saved_; }

 private:
  CLoadDll* saved_;
};

}  // namespace vtest

#endif  // RT_TESTS_VIDEO_VIDEOTESTUTIL_H
