#!/usr/bin/env bash
# Installs what is missing, builds and runs every check:
#   the fuzz smoke runs, clang-format and clang-tidy, the suite in a plain build, and the suite
#   again under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
#   Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs="$(nproc)"

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== Fuzz smoke runs"
  scripts/fuzz-smoke.sh
fi

echo "== Plain build"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build-test -j "$jobs"

echo "== Static checks"
scripts/static-checks.sh build-test

echo "== Suite, plain build"
ctest --test-dir build-test --output-on-failure -j "$jobs"

echo "== Suite under ASan, UBSan and LSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVIK_SANITIZE=ON \
  -DTORVIK_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
