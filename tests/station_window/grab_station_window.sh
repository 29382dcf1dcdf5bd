#!/usr/bin/env bash
# The picture of the station window that README shows: station_window_scene under Xvfb, taken
# by tests/packaging/grab_window.sh once the window is painted.
# Usage: grab_station_window.sh BUILD_DIR OUT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$1
out=$2
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  "$here/../packaging/grab_window.sh" "$build_dir/tests/station_window/station_window_scene" \
  "$out" "TORVIK 2 Station"
