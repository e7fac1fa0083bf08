#!/usr/bin/env bash
# The whole test run: set-up, normal build and tests, then the sanitizer build and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j2)
if [ "${RT_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/build.sh build-asan -DRT_SANITIZE=ON -DRT_BUILD_BENCH=OFF
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$PWD/../scripts/lsan.supp" \
     UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j2 -LE slow)
fi
