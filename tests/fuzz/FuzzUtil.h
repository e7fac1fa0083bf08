// Helpers of the fuzz targets: a scratch file per target and process, and a
// quiet logger.
#ifndef RT_TESTS_FUZZ_FUZZUTIL_H
#define RT_TESTS_FUZZ_FUZZUTIL_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"
#include "recordtransfer/rt_console.h"

namespace fuzzutil {

// A directory of this process for scratch files (tmpfs when there is one).
inline std::string ScratchDir() {
  static const std::string dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("rt_fuzz_" + std::to_string(plat::CurrentThreadId()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// Writes the bytes to ScratchDir()/name; returns the path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  plat::FileHandle f = plat::FileOpen(path, plat::OpenMode::kCreate);
  if (f != plat::kNoFile) {
    if (size > 0) plat::FileWrite(f, data, size);
    plat::FileClose(f);
  }
  return path;
}

// Millions of runs: keep the log off standard output, unless
// RT_FUZZ_VERBOSE is set (to follow one input).
inline void QuietLog() {
  static bool done = (plat::GetEnv("RT_FUZZ_VERBOSE") == nullptr ? GlobalLog().ClosePtPort(LOG_PORT_STDOUT) : void(),
                      true);
  (void)done;
}

}  // namespace fuzzutil

#endif  // RT_TESTS_FUZZ_FUZZUTIL_H
