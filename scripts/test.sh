#!/usr/bin/env bash
# Installs what is missing, builds and runs every check:
#   the fuzz smoke runs; the standard C++ libraries optimised with -Werror under GCC and for
#   Windows with mingw-w64 (a settings file replaced under Wine); the whole tree with -Werror
#   in a plain GCC build and in a Clang build under AddressSanitizer, UndefinedBehaviorSanitizer
#   and LeakSanitizer; clang-format and clang-tidy; the suite in both builds; the serial
#   facility's suites against the portable facility (Qt Serial Port only).
# Stages that do not wait for each other run side by side, each with its output in
# build-logs/STAGE.log, shown when it ends (a build's only when it fails). Ends with each
# stage's time and CTest's summaries.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs="$(nproc)"
logs=build-logs
export jobs logs
rm -rf "$logs"
mkdir -p "$logs"

started_at=$SECONDS

# stage NAME SHOW COMMAND...: runs COMMAND with its output in $logs/NAME.log and records the
# stage's start, end, processor time and status; SHOW=always prints the log when the stage
# ends, SHOW=failure only when it fails. One stage's printout never mixes with another's.
stage() {
  local name=$1 show=$2 start end cpu status=0
  shift 2
  start=$((SECONDS - started_at))
  flock "$logs/.print" echo "== $name: started at ${start} s"
  # A shell of its own, so that set -e holds inside the stage (the stage's caller tests it);
  # its end writes the processor time of what it waited for (user and system, from times).
  STAGE_TIMES="$logs/$name.times" bash -euo pipefail -c 'trap "times >\"\$STAGE_TIMES\"" EXIT
    "$@"' "$name" "$@" >"$logs/$name.log" 2>&1 || status=$?
  end=$((SECONDS - started_at))
  cpu=$(awk -F'[ ms]+' 'NR == 2 { printf "%.0f", $1 * 60 + $2 + $3 * 60 + $4 }' \
    "$logs/$name.times" 2>/dev/null || echo -)
  echo "$name $start $end ${cpu:--} $status" >>"$logs/stages"
  {
    flock 9
    if [ "$show" = always ] || [ "$status" -ne 0 ]; then
      echo "== $name"
      cat "$logs/$name.log"
    fi
    echo "== $name: $([ "$status" -eq 0 ] && echo ok || echo "FAILED ($status)") in $((end - start)) s"
  } 9>"$logs/.print"
  return "$status"
}

# skipped NAME WHY: a stage that cannot run because one it needs failed.
skipped() {
  echo "$1 - - - skipped" >>"$logs/stages"
  flock "$logs/.print" echo "== $1: skipped ($2)"
}

# The suites take turns: each is paced by real time, not by the processors, and two at once
# would share Xvfb displays and the like. A suite takes the durations of the suites before it
# (CTest's cost data), so that its longest tests start first.
suite() {
  local build=$1
  shift
  {
    flock 9
    if [ -f build-test/Testing/Temporary/CTestCostData.txt ] && [ "$build" != build-test ]; then
      mkdir -p "$build/Testing/Temporary"
      cp build-test/Testing/Temporary/CTestCostData.txt "$build/Testing/Temporary/"
    fi
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
  } 9>"$logs/.suite"
}

configure_and_build() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja "$@"
  nice -n 5 cmake --build "$build" -j "$jobs" "${build_targets[@]}"
}

# The builds of the suites share precompiled Qt headers between their suites (clang-tidy
# compiles every file on its own includes) and link with lld, a quarter of the time of GNU ld.
# The GCC builds have no debugging information: nothing here reads it, and it is a seventh of
# their compile time. The sanitizer build keeps the line tables, for the file and line in its
# reports.
configure_and_build_suites() {
  local build=$1
  shift
  configure_and_build "$build" -DCMAKE_BUILD_TYPE=Debug -DTORVIK_PRECOMPILED_HEADERS=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_CXX_FLAGS=-Werror "$@"
}

plain_build() {
  build_targets=()
  configure_and_build_suites build-test -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_CXX_COMPILER=g++
}

portable_build() {
  build_targets=(--target torvik_portable_suites)
  configure_and_build_suites build-portable -DCMAKE_CXX_FLAGS_DEBUG=-g0 \
    -DCMAKE_CXX_COMPILER=g++ -DTORVIK_PORTABLE_SERIAL=ON -DTORVIK_BUILD_BENCH=OFF
}

# Clang here, GCC in the plain build: the whole tree is built with -Werror under both.
asan_build() {
  build_targets=()
  configure_and_build_suites build-asan -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DCMAKE_CXX_COMPILER=clang++ -DTORVIK_SANITIZE=ON -DTORVIK_BUILD_BENCH=OFF
}

asan_suite() {
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    suite build-asan
}

# The libraries without Qt, optimised, since some of GCC's warnings (uninitialised values,
# overflows) only come with the optimiser's analysis. Clang's come without it: the sanitizer
# build has them.
qt_free_gcc() {
  build_targets=(--target torvik_protocol torvik_settings)
  configure_and_build build-werror-gcc -DCMAKE_BUILD_TYPE=Release -DTORVIK_QT_FREE_ONLY=ON \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-Werror
}

# The same two libraries for Windows, built with mingw-w64, and a program built the same way
# that replaces a settings file through the Win32 writer, run under Wine in a fresh, headless
# prefix.
windows() (
  build_targets=(--target torvik_protocol torvik_settings settings_replace_check)
  configure_and_build build-mingw -DCMAKE_BUILD_TYPE=Release -DTORVIK_QT_FREE_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_CXX_FLAGS=-Werror
  local wine_dir
  wine_dir="$(mktemp -d)"
  # A subshell of its own: its end removes the prefix.
  trap "rm -rf '$wine_dir'" EXIT
  export WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  local started=$SECONDS
  if ! timeout 600 wine wineboot --init >"$wine_dir/wineboot.log" 2>&1; then
    cat "$wine_dir/wineboot.log"
    return 1
  fi
  mkdir "$wine_dir/files"
  timeout 120 wine build-mingw/tests/standalone/settings_replace_check.exe \
    "Z:$(tr / '\\' <<<"$wine_dir/files")"
  wineserver -k || true
  echo "Wine stage: $((SECONDS - started)) s with a fresh prefix"
)

export -f configure_and_build configure_and_build_suites plain_build portable_build asan_build \
  suite asan_suite qt_free_gcc windows

# Three lanes beside the plain build's: the fuzzers take one processor for their timed runs
# while the builds share the rest; clang-tidy, the longest stage, takes whatever processor time
# the others leave.
(
  if [ -x scripts/fuzz-smoke.sh ]; then
    stage fuzz-smoke always scripts/fuzz-smoke.sh || true
  fi
  stage werror-gcc failure qt_free_gcc || true
  stage windows always windows || true
) &
small_lane=$!

(
  if stage asan-build failure asan_build; then
    stage asan-suite always asan_suite || true
  else
    skipped asan-suite "asan-build failed"
  fi
) &
asan_lane=$!

if stage plain-build failure plain_build; then
  stage static-checks always nice -n 19 scripts/static-checks.sh build-test &
  static_lane=$!
  (
    if stage portable-build failure portable_build; then
      stage portable-suite always suite build-portable -L portable || true
    else
      skipped portable-suite "portable-build failed"
    fi
  ) &
  portable_lane=$!
  stage plain-suite always suite build-test || true
  wait "$static_lane" || true
  wait "$portable_lane" || true
else
  for name in static-checks plain-suite portable-build portable-suite; do
    skipped "$name" "plain-build failed"
  done
fi
wait "$small_lane" "$asan_lane" || true

echo
echo "== Stages (seconds since the start; $jobs processors; processor seconds, user and system)"
printf '%-16s %6s %6s %8s %8s  %s\n' stage start end seconds cpu result
failed=0
while read -r name start end cpu status; do
  if [ "$status" = skipped ]; then
    result=skipped
    failed=1
  elif [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED ($status)"
    failed=1
  fi
  seconds=-
  [ "$start" = - ] || seconds=$((end - start))
  printf '%-16s %6s %6s %8s %8s  %s\n' "$name" "$start" "$end" "$seconds" "$cpu" "$result"
done <"$logs/stages"
echo "total: $((SECONDS - started_at)) s, $(awk '$4 != "-" { s += $4 } END { print s + 0 }' \
  "$logs/stages") processor seconds"

# CTest's summary of each suite, the last lines of the run.
for name in plain-suite portable-suite asan-suite; do
  echo
  echo "== $name"
  sed -n '/tests passed, /,$p' "$logs/$name.log" 2>/dev/null || true
done
exit "$failed"
