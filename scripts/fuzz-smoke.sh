#!/usr/bin/env bash
# Builds the fuzzers (fuzz/) with clang into build-fuzz, runs each for a short time on a
# scratch copy of its seed corpus (with fuzz/<target>.dict when there is one), then runs every
# saved regression input once.
# Usage: scripts/fuzz-smoke.sh [SECONDS]   (seconds per target, default 20)
# Needs clang++ with libFuzzer (Debian: clang, libclang-rt-14-dev), cmake and ninja.
# Exits non-zero when any target finds a crash, a leak, a time-out or a broken check.
set -euo pipefail

seconds="${1:-20}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (( seconds < 1 )); then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-fuzz"
targets=(fuzz_send_packet fuzz_full_config fuzz_row_roundtrip fuzz_settings_file fuzz_command_line)

cmake -S "$repo/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j 2 >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failures=0
for target in "${targets[@]}"; do
    binary="$build/$target"
    corpus="$scratch/$target"
    findings="$build/findings/$target"
    log="$build/logs/$target.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    cp "$repo/fuzz/corpus/$target/"* "$corpus/"
    seeds=$(find "$corpus" -type f | wc -l)

    dictionary=()
    if [[ -f "$repo/fuzz/$target.dict" ]]; then
        dictionary=(-dict="$repo/fuzz/$target.dict")
    fi

    status=ok
    started=$(date +%s)
    if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            "${dictionary[@]}" -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
        status=FINDING
    fi

    regressions=()
    if [[ -d "$repo/fuzz/regressions/$target" ]]; then
        mapfile -t regressions < <(find "$repo/fuzz/regressions/$target" -type f | sort)
    fi
    if (( ${#regressions[@]} > 0 )) \
            && ! "$binary" -timeout=10 "${regressions[@]}" >>"$log" 2>&1; then
        status=FINDING
    fi

    elapsed=$(( $(date +%s) - started ))
    runs=$(grep -oE 'number_of_executed_units: [0-9]+' "$log" | head -n 1 | grep -oE '[0-9]+' || true)
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
    corpus_size=$(find "$corpus" -type f | wc -l)
    echo "$target: $status, ${runs:-?} runs in ${elapsed} s, ${coverage:-cov: ? ft: ?}," \
         "corpus $seeds -> $corpus_size, regressions ${#regressions[@]}"
    if [[ "$status" != ok ]]; then
        failures=$((failures + 1))
        echo "  log: $log; inputs that fail are saved in $findings/" >&2
        grep -E 'ERROR|runtime error|fuzz_[a-z_]+\.(cpp|h):[0-9]+' "$log" | head -n 5 >&2 || true
    fi
done

exit $(( failures > 0 ))
