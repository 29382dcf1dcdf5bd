#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Idempotent.
# Usage: scripts/install-deps.sh [run|test]   (default: test, which is a superset of run)
set -euo pipefail

what="${1:-test}"

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-multimedia-dev libgl-dev
)
test_packages=(
  clang clang-14 libclang-rt-14-dev clang-tidy clang-format lld
  util-linux locales-all dpkg-dev file xvfb xauth xdotool imagemagick desktop-file-utils appstream
  python3 python3-jsonschema groff-base man-db lintian poppler-utils ansible-core libxml2-utils w3c-sgml-lib
  g++-mingw-w64-x86-64 wine
)

packages=("${run_packages[@]}")
[ "$what" = test ] && packages+=("${test_packages[@]}")

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}"
fi
