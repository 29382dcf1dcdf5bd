#!/usr/bin/env bash
# Starts PROGRAM on the current X display, waits until its window is mapped and painted, and
# saves the window's pixels to OUT.png. Usage: grab_window.sh PROGRAM OUT.png [TITLE [ARG...]]
# TITLE is the window's title (default "TORVIK 2 Configuration"); ARGs go to PROGRAM.
set -euo pipefail

program=$1
out=$2
title=${3:-TORVIK 2 Configuration}
shift $(( $# < 3 ? $# : 3 ))

# The X platform, whatever the caller's environment asks for: the window must reach the screen.
unset QT_QPA_PLATFORM
# In a sanitizer build: libxkbcommon-x11 strndup()s counted X strings that have no terminating
# NUL, which strict string checking reports although strndup stops at the count.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
"$program" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
[ -n "$window" ] || { echo "no window of $program appeared" >&2; exit 1; }

# Painting follows the mapping; two equal captures in a row mean it has settled.
previous=""
for _ in $(seq 1 40); do
  sleep 0.25
  import -window "$window" "$out.new.png"
  current=$(convert "$out.new.png" rgb:- | md5sum)
  if [ "$current" = "$previous" ]; then
    mv "$out.new.png" "$out"
    exit 0
  fi
  previous=$current
done
echo "the window of $program kept changing" >&2
exit 1
