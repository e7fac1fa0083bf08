// One fuzz target per source file. Built with libFuzzer (RT_LIBFUZZER) a
// target is the program's LLVMFuzzerTestOneInput; in the normal test suite
// every target registers itself so that its seed corpus and the inputs that
// once crashed it are replayed by tests_fuzz.
#ifndef RT_TESTS_FUZZ_FUZZTARGET_H
#define RT_TESTS_FUZZ_FUZZTARGET_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using FuzzFunction = int (*)(const uint8_t* data, size_t size);

// Targets by name (the directory names under corpus/ and regress/).
inline std::map<std::string, FuzzFunction>& FuzzTargets() {
  static std::map<std::string, FuzzFunction> targets;
  return targets;
}

struct FuzzRegistrar {
  FuzzRegistrar(const char* name, FuzzFunction fn) { FuzzTargets()[name] = fn; }
};

#ifdef RT_LIBFUZZER
#define RT_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define RT_FUZZ_TARGET(name)                                         \
  static int FuzzOne_##name(const uint8_t* data, size_t size);       \
  static FuzzRegistrar g_fuzzRegistrar_##name(#name, &FuzzOne_##name); \
  static int FuzzOne_##name(const uint8_t* data, size_t size)
#endif

#endif  // RT_TESTS_FUZZ_FUZZTARGET_H
