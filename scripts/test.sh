#!/usr/bin/env bash
# The whole test run: the include-layering check, set-up, the normal build and the whole suite, then the
# sanitizer runs: AddressSanitizer + UndefinedBehaviorSanitizer over the whole
# suite but its "slow" tests, and ThreadSanitizer over the threaded pipeline
# (recording with the disk monitor, transfer, audio and video paths, faults
# and soak). Any sanitizer report fails the test that met it, and so the run.
# RT_SKIP_SANITIZERS=1 skips the sanitizer runs; RT_FUZZ_SECONDS=N (default 0)
# also builds the libFuzzer targets with clang and runs each for N seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$(date +%s)
stamp() { echo "== $1 ($(( $(date +%s) - t0 )) s)"; }

# Includes run down the layers only (a fraction of a second).
bash scripts/check_includes.sh -q

bash scripts/setup.sh
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j2 -LE live)
# The live recordings are paced by real-time senders through a lossy relay:
# a run the machine's scheduling spoils is recorded again, up to three times.
(cd build && ctest --output-on-failure -L live --repeat until-pass:3)
stamp "normal suite done"

if [ "${RT_SKIP_SANITIZERS:-0}" != 1 ]; then
  # A report stops the program with a failure; leaks are reports too.
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS="suppressions=$PWD/tests/reliability/lsan.supp"
  bash scripts/build.sh build-asan -DRT_SANITIZE=ON -DRT_BUILD_BENCH=OFF
  # The live RTP recording is paced by real-time senders, which an
  # instrumented receiver cannot keep up with: it runs in the normal suite.
  (cd build-asan && ctest --output-on-failure -j2 -LE 'slow|live')
  stamp "ASan/UBSan suite done"

  # Only the test programs of the threaded parts are built and run.
  tsan_programs=(tests_record tests_control tests_transfer tests_audio tests_video tests_reliability)
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/reliability/tsan.supp"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRT_TSAN=ON -DRT_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target "${tsan_programs[@]}"
  (cd build-tsan && ctest --output-on-failure -j2 -L '^(record|control|transfer|audio|video|reliability)$' -LE slow)
  stamp "ThreadSanitizer pipeline tests done"
fi

if [ "${RT_FUZZ_SECONDS:-0}" -gt 0 ] && command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DRT_FUZZ=ON -DRT_BUILD_TESTS=OFF -DRT_BUILD_BENCH=OFF
  for fuzzer in build-fuzz/bin/fuzz_*; do
    name=${fuzzer##*/fuzz_}
    work=build-fuzz/corpus/$name
    mkdir -p "$work"
    "$fuzzer" -max_total_time="$RT_FUZZ_SECONDS" -close_fd_mask=1 -artifact_prefix=build-fuzz/ \
      "$work" "tests/fuzz/corpus/$name"
  done
  stamp "fuzz runs done"
fi
stamp "all tests passed"
