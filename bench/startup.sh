#!/usr/bin/env bash
# Start-up of torvik-config beside the toolkit's floor (torvik-empty-window, one empty fixed-size
# QWidget) and, for reference, the same window with one label of text, run in turns on one
# private Xvfb screen:
#   start    from the launch to the window's MapNotify on the root window, as an outside X
#            client (xev) sees it
#   memory   VmRSS of the process after it has been idle for 1 s with its window shown
# Prints the medians and the ratios to the floor. A benchmark, not a test: run it on a quiet
# machine.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (defaults: build-release, 15)
# Needs: xvfb (Xvfb), x11-utils (xev), coreutils (stdbuf).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$repo/build-release}" && pwd)
runs=${2:-15}
tool="$build_dir/src/ui/torvik-config"
floor="$build_dir/bench/empty_window/torvik-empty-window"
for program in "$tool" "$floor"; do
  [ -x "$program" ] || { echo "$program is missing: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid=""
watcher_pid=""
cleanup() {
  [ -z "$watcher_pid" ] || kill "$watcher_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the descriptor given.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 20 display_number <"$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"
unset QT_QPA_PLATFORM
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# Every window mapped on the screen is reported on xev's output the moment it happens.
coproc XEV { exec stdbuf -oL xev -root -event substructure; }
watcher_pid=$XEV_PID
events=${XEV[0]}

drain_events() {
  local line
  while IFS= read -r -t 0.05 line <&"$events"; do :; done
}

# One run of a program with its arguments: prints "<milliseconds to the window> <VmRSS in KiB>".
measure() {
  local line start shown pid rss
  drain_events
  start=$EPOCHREALTIME
  "$@" 2>/dev/null &
  pid=$!
  while IFS= read -r -t 30 line <&"$events"; do
    if [[ $line == MapNotify* ]]; then
      shown=$EPOCHREALTIME
      break
    fi
  done
  [ -n "${shown:-}" ] || { echo "no window from $*" >&2; kill "$pid"; exit 1; }
  sleep 1
  rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v a="$start" -v b="$shown" -v r="$rss" 'BEGIN { printf "%.2f %d\n", (b - a) * 1000, r }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One run of each kind, recorded under the kind's name.
run_kind() {
  case $1 in
    floor) measure "$floor" ;;
    text) measure "$floor" text ;;
    tool) measure "$tool" ;;
  esac >>"$work/$1"
}

# A first round, not recorded, fills the page cache; then the order turns round run by run.
kinds=(floor text tool)
for round in $(seq 0 "$runs"); do
  for k in 0 1 2; do
    run_kind "${kinds[(round + k) % 3]}"
  done
  ((round > 0)) || rm "$work/floor" "$work/text" "$work/tool"
done

# Prints one row: name, start, memory, and both as ratios to the floor.
row() {
  local start rss
  start=$(cut -d' ' -f1 "$work/$2" | median)
  rss=$(cut -d' ' -f2 "$work/$2" | median)
  awk -v n="$1" -v s="$start" -v r="$rss" -v fs="$floor_start" -v fr="$floor_rss" 'BEGIN {
    printf "%-30s %9.2f ms %7.3fx %10d KiB %7.3fx\n", n, s, s / fs, r, r / fr
  }'
}
floor_start=$(cut -d' ' -f1 "$work/floor" | median)
floor_rss=$(cut -d' ' -f2 "$work/floor" | median)

echo "Start-up, medians of $runs runs each ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-30s %22s %23s\n' "" "start to window" "idle VmRSS"
row "empty window (floor)" floor
row "empty window with one label" text
row "torvik-config" tool
printf '%-30s %22s %23s\n' "target for torvik-config" "<= 1.300x" "<= 1.200x"
