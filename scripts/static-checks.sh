#!/usr/bin/env bash
# clang-format and clang-tidy over every C++ file of the project.
# Usage: scripts/static-checks.sh BUILD_DIR   (a configured and built tree: compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?build directory}"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# The fuzzers build in their own clang project, the Windows forms in the mingw-w64 build
# (scripts/test.sh); everything else is in the main build.
# The largest first and one unit per run, so that no long unit is left for the end alone.
mapfile -t units < <(git ls-files '*.cpp' | grep -v -e '^fuzz/' -e '_windows\.cpp$' \
  | xargs wc -c | grep -v ' total$' | sort -rn | awk '{ print $2 }')
echo "clang-tidy: ${#units[@]} translation units"
# The build's compile commands without its precompiled headers (TORVIK_PRECOMPILED_HEADERS):
# clang-tidy compiles every file on its own includes, so that a missing one shows.
database="$(mktemp -d)"
trap 'rm -rf "$database"' EXIT
python3 - "$build/compile_commands.json" "$database/compile_commands.json" <<'EOF'
import json
import re
import sys

precompiled = re.compile(r" -Winvalid-pch| -include \S*cmake_pch\.hxx"
                         r"| -Xclang -include-pch -Xclang \S+| -Xclang -include -Xclang \S+")
commands = json.load(open(sys.argv[1]))
for command in commands:
    command["command"] = precompiled.sub("", command["command"])
json.dump(commands, open(sys.argv[2], "w"), indent=1)
EOF
# clang-tidy counts the warnings it suppressed in system headers on stderr; only findings matter.
printf '%s\n' "${units[@]}" \
  | xargs -P "$(nproc)" -n 1 clang-tidy -p "$database" --quiet 2> >(grep -v 'warnings generated' >&2)
echo "static checks: clean"
