#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for a bounded time, each from a copy
# of its seed corpus (tests/fuzz/corpus/<target>); any finding (crash, sanitizer
# report, hang, leak, non-finite output, heap call on the audio thread) fails.
# Usage: scripts/fuzz.sh <fuzz build folder> [seconds per harness] [target...]
# Runs up to KESTRUN_FUZZ_JOBS (else KESTRUN_JOBS) harnesses at once, each a
# single process. Inputs that
# failed are left in <build>/fuzz-run/<target>/ as crash-*, timeout-*, leak-*
# or oom-* files; keep each as a case of the findings table test
# (tests/core/data/fuzz-findings/<target>/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$(cd "${1:?usage: fuzz.sh <fuzz build folder> [seconds] [target...]}" && pwd)"
seconds="${2:-60}"
shift $(( $# > 1 ? 2 : 1 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(state preset settings wavetable audio midi-file)
fi

run="$build/fuzz-run"
rm -rf "$run"
mkdir -p "$run"

start_one() {
    local target="$1" dir="$run/$1" status=0 options=()
    mkdir -p "$dir/corpus" "$dir/tmp"
    case "$target" in
        state|preset|settings) options+=(-dict="$root/tests/fuzz/xml.dict") ;;
    esac
    cp -R "$root/tests/fuzz/corpus/$target/." "$dir/corpus/"
    # Temporary data folders land in the run folder; the harness prints its own findings, and
    # reaches no X server (DISPLAY names none). An input runs well under a second on a quiet
    # machine: one still running after five minutes of wall time is a hang, which no machine
    # however busy comes near.
    if TMPDIR="$dir/tmp" DISPLAY=none \
        ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$build/tests/fuzz/kestrun_fuzz_$target" \
            -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 -malloc_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$dir/" "${options[@]}" "$dir/corpus" > "$dir/log.txt" 2>&1; then
        status=0
    else
        status=$?
    fi
    echo "$status" > "$dir/status.part" && mv "$dir/status.part" "$dir/status"
}

report() {
    local target="$1" log="$run/$1/log.txt"
    if [ "$(cat "$run/$target/status")" = 0 ]; then
        local runs coverage
        runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
        coverage="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo '?')"
        echo "fuzz: $target: no finding in ${seconds} s ($runs inputs, coverage $coverage)"
    else
        failed+=("$target")
        echo "fuzz: $target: FINDING (log: $log)"
        grep -E "==kestrun-fuzz==|ERROR: |runtime error|Test unit written|SUMMARY" "$log" | head -20 || true
    fi
}

failed=()
running=()
at_once="${KESTRUN_FUZZ_JOBS:-$jobs}"
parallel=$(( at_once < ${#targets[@]} ? at_once : ${#targets[@]} ))
queue=("${targets[@]}")
while [ ${#queue[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
    while [ ${#queue[@]} -gt 0 ] && [ ${#running[@]} -lt "$parallel" ]; do
        start_one "${queue[0]}" &
        running+=("${queue[0]}")
        queue=("${queue[@]:1}")
    done
    sleep 1
    still=()
    for target in "${running[@]}"; do
        if [ -f "$run/$target/status" ]; then
            report "$target"
        else
            still+=("$target")
        fi
    done
    running=("${still[@]+"${still[@]}"}")
done
wait

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]}"
    exit 1
fi
