#!/usr/bin/env bash
# clang-format and clang-tidy over every C++ file of the project.
# Usage: scripts/static-checks.sh BUILD_DIR   (a configured and built tree: compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?build directory}"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# The fuzzers build in their own clang project; everything else is in the main build.
mapfile -t units < <(git ls-files '*.cpp' | grep -v '^fuzz/')
echo "clang-tidy: ${#units[@]} translation units"
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet
echo "static checks: clean"
