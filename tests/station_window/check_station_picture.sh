#!/usr/bin/env bash
# README's picture of the station window can be taken: grab_station_window.sh gives a picture
# of the window's size with the rows' three colours (ready, failed, being written) in it.
# Usage: check_station_picture.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/grab_station_window.sh" "$1" "$work/station.png"
size=$(identify -format '%wx%h' "$work/station.png")
[ "$size" = 940x720 ] || { echo "FAIL: a picture of $size, not 940x720" >&2; exit 1; }
# The share of the picture in one colour.
share() {
  convert "$work/station.png" -fuzz 2% -fill black +opaque "$1" -fill white -opaque "$1" \
    -colorspace gray -format '%[fx:mean]' info:
}
ready=$(share '#cdeccf')
failed=$(share '#f6c9c9')
writing=$(share '#fff1c2')
echo "ready rows $ready, failed rows $failed, rows being written $writing"
# Three rows ready, one failed (two lines high), one being written.
awk -v r="$ready" -v f="$failed" -v w="$writing" \
  'BEGIN { exit !(r > 3 * w * 0.8 && f > w && w > 0.005) }' \
  || { echo "FAIL: the rows' colours are not in the picture" >&2; exit 1; }
echo PASS
