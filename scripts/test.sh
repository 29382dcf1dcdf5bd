#!/usr/bin/env bash
# Installs what is missing, builds and runs every check:
#   the fuzz smoke runs, the standard C++ libraries with -Werror under GCC and Clang and for
#   Windows with mingw-w64 (a settings file replaced under Wine),
#   clang-format and clang-tidy, the suite in a plain build, the serial facility's suites
#   against the portable facility (Qt Serial Port only), and the suite again under
#   AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
#   Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs="$(nproc)"

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== Fuzz smoke runs"
  scripts/fuzz-smoke.sh
fi

# The libraries without Qt, warnings as errors under both compilers; optimised, since some of
# GCC's warnings (uninitialised values, overflows) only come with the optimiser's analysis.
qt_free_targets=(torvik_protocol torvik_settings)
for compiler in gcc:g++ clang:clang++; do
  echo "== ${qt_free_targets[*]} with -Werror, ${compiler%%:*}"
  cmake -S . -B "build-werror-${compiler%%:*}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTORVIK_QT_FREE_ONLY=ON -DCMAKE_CXX_COMPILER="${compiler##*:}" -DCMAKE_CXX_FLAGS=-Werror
  cmake --build "build-werror-${compiler%%:*}" -j "$jobs" --target "${qt_free_targets[@]}"
done

# The same two libraries for Windows, built with mingw-w64, and a program built the same way that
# replaces a settings file through the Win32 writer, run under Wine in a fresh, headless prefix.
echo "== ${qt_free_targets[*]} for Windows (mingw-w64), checked under Wine"
cmake -S . -B build-mingw -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVIK_QT_FREE_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_CXX_FLAGS=-Werror
cmake --build build-mingw -j "$jobs" --target "${qt_free_targets[@]}" settings_replace_check
wine_dir="$(mktemp -d)"
(
  export WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  started=$SECONDS
  if ! timeout 600 wine wineboot --init >"$wine_dir/wineboot.log" 2>&1; then
    cat "$wine_dir/wineboot.log"
    exit 1
  fi
  mkdir "$wine_dir/files"
  timeout 120 wine build-mingw/tests/standalone/settings_replace_check.exe \
    "Z:$(tr / '\\' <<<"$wine_dir/files")"
  wineserver -k || true
  echo "Wine stage: $((SECONDS - started)) s with a fresh prefix"
)
rm -rf "$wine_dir"

echo "== Plain build"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build-test -j "$jobs"

echo "== Static checks"
scripts/static-checks.sh build-test

echo "== Suite, plain build"
ctest --test-dir build-test --output-on-failure -j "$jobs"

echo "== Suites labelled 'portable' against the portable serial facility"
cmake -S . -B build-portable -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVIK_PORTABLE_SERIAL=ON \
  -DTORVIK_BUILD_BENCH=OFF
cmake --build build-portable -j "$jobs" --target torvik_portable_suites
ctest --test-dir build-portable -L portable --output-on-failure -j "$jobs"

echo "== Suite under ASan, UBSan and LSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVIK_SANITIZE=ON \
  -DTORVIK_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
