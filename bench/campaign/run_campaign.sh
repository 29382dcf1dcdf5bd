#!/bin/sh
# run_campaign.sh BUILD_DIR [PROCESSES] [EXCHANGES] [FIRST_SEED]
#
# Runs PROCESSES torvik-campaign processes side by side (8 unless given), with the seeds
# FIRST_SEED (1 unless given) and up, sharing EXCHANGES (10000 unless given) between them; then
# adds up their counts into one report. They mostly sleep in read time-outs and delayed
# replies, so a 2-core machine carries 8 of them.
#
# Writes into $CAMPAIGN_OUT (BUILD_DIR/campaign-results unless set): seed-N.tsv (counts),
# seed-N.md (that seed's tables), seed-N.log (violations, and sanitizer reports in a sanitizer
# build) and report.md (the sum). Exit code 1 when a process failed or reported a violation.
#
# In a sanitizer build the defaults are ASAN_OPTIONS=detect_leaks=1 and the project's leak
# suppressions; both may be overridden from the environment.
set -u

if [ $# -lt 1 ]; then
    echo "Usage: $0 BUILD_DIR [PROCESSES] [EXCHANGES] [FIRST_SEED]" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd) || exit 2
processes=${2:-8}
exchanges=${3:-10000}
first_seed=${4:-1}
repo=$(cd "$(dirname "$0")/../.." && pwd)
campaign="$build_dir/bench/campaign/torvik-campaign"
out=${CAMPAIGN_OUT:-$build_dir/campaign-results}

if [ ! -x "$campaign" ]; then
    echo "$0: $campaign not built (ninja -C $build_dir torvik-campaign)" >&2
    exit 2
fi
mkdir -p "$out" || exit 2
rm -f "$out"/seed-*.tsv "$out"/seed-*.md "$out"/seed-*.log "$out"/report.md

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$repo/tests/lsan.supp}"

per_process=$(( (exchanges + processes - 1) / processes ))
echo "$processes processes, $per_process exchanges each, seeds $first_seed to $((first_seed + processes - 1))"
start=$(date +%s)
pids=""
seed=$first_seed
while [ "$seed" -lt $((first_seed + processes)) ]; do
    "$campaign" --seed "$seed" --exchanges "$per_process" --counts "$out/seed-$seed.tsv" \
        > "$out/seed-$seed.md" 2> "$out/seed-$seed.log" &
    pids="$pids $!:$seed"
    seed=$((seed + 1))
done

failed=0
for entry in $pids; do
    pid=${entry%%:*}
    seed=${entry#*:}
    wait "$pid"
    code=$?
    if [ "$code" -ne 0 ]; then
        echo "seed $seed: exit code $code (see $out/seed-$seed.log)" >&2
        failed=1
    fi
done
echo "wall time: $(( $(date +%s) - start )) s"

if grep -l -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$out"/seed-*.log >&2; then
    echo "sanitizer reports in the logs above" >&2
    failed=1
fi
grep -h '^VIOLATION' "$out"/seed-*.log >&2

if [ -n "$(ls "$out"/seed-*.tsv 2>/dev/null)" ]; then
    "$campaign" --report "$out"/seed-*.tsv > "$out/report.md" || failed=1
    cat "$out/report.md"
else
    failed=1
fi
exit $failed
