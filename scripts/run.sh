#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it. The window needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTORVIK_BUILD_TESTS=OFF -DTORVIK_BUILD_BENCH=OFF
cmake --build build-release
exec build-release/src/ui/torvik-config "$@"
