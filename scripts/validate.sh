#!/usr/bin/env bash
# Checks a built VST3 bundle the way hosts and plug-in vendors do:
#   - Steinberg's VST3 validator in extensive mode (validator -e);
#   - pluginval at strictness 10 in its default order;
#   - pluginval at strictness 10 in shuffled order, three repeats, under fixed seeds.
# Any failure fails the script. A bundle built with the sanitizers is loaded
# with their runtime preloaded, so memory errors and undefined behaviour in the
# plug-in fail the validation too.
#
# Usage: scripts/validate.sh <bundle.vst3> [<output folder>]
#
# The validators are found in $KESTRUN_VALIDATORS, else in ../shared/tools/validators
# beside the repository. When neither holds them, the validation is skipped with a
# warning.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bundle="${1:?usage: validate.sh <bundle.vst3> [<output folder>]}"
out="${2:-$root/build/validation}"
seeds=(0x1 0x2a 0x51f3)

validators=""
for candidate in "${KESTRUN_VALIDATORS:-}" "$root/../shared/tools/validators"; do
    if [ -n "$candidate" ] && [ -x "$candidate/validator" ] && [ -x "$candidate/pluginval" ]; then
        validators="$(cd "$candidate" && pwd)"
        break
    fi
done
if [ -z "$validators" ]; then
    echo "################################################################################" >&2
    echo "## WARNING: the plug-in validators were not found (neither \$KESTRUN_VALIDATORS" >&2
    echo "## nor ../shared/tools/validators beside the repository holds them)." >&2
    echo "## The VST3 bundle was NOT validated." >&2
    echo "################################################################################" >&2
    exit 0
fi

if [ ! -d "$bundle" ]; then
    echo "validate.sh: no bundle at $bundle" >&2
    exit 1
fi
bundle="$(cd "$bundle" && pwd)"

# pluginval opens the editor: it needs an X display. One virtual screen serves every run.
if [ -z "${KESTRUN_VALIDATE_UNDER_XVFB:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" env KESTRUN_VALIDATE_UNDER_XVFB=1 "$0" "$@"
fi

rm -rf "$out"
mkdir -p "$out"

# The sanitizer build's bundle needs its runtime loaded first into the (uninstrumented) host.
host_env=()
library="$(find "$bundle/Contents" -name '*.so' -print -quit)"
if ldd "$library" 2>/dev/null | grep -q libasan; then
    supp="$root/tests/support/ubsan-host.supp"
    host_env=(
        "LD_PRELOAD=$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
        # The hosts' own allocations are not the plug-in's to answer for.
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp"
    )
    echo "Validating the sanitizer build with its runtime preloaded: $bundle"
else
    echo "Validating: $bundle"
fi

# A run whose log stops growing for this long has stalled: every thread's
# stack is written beside its log (where gdb is installed), the run is stopped
# and run once more from the start. The summary names each stall; a second
# stall, or any other failure, fails the validation.
stall_seconds="${KESTRUN_VALIDATE_STALL_SECONDS:-240}"

# attempt <name> <log> <command...>: one run; its exit code, or 124 for a stall.
attempt() {
    local name="$1" log="$2"
    shift 2
    env "${host_env[@]}" KESTRUN_DATA_DIR="$out/$name/shared" KESTRUN_USER_DIR="$out/$name/user" "$@" > "$log" 2>&1 &
    local pid=$! size=-1 quiet=0
    while kill -0 "$pid" 2>/dev/null; do
        sleep 5
        local now
        now="$(stat -c %s "$log" 2>/dev/null || echo 0)"
        if [ "$now" != "$size" ]; then
            size="$now"
            quiet=0
            continue
        fi
        quiet=$((quiet + 5))
        if [ "$quiet" -ge "$stall_seconds" ]; then
            if command -v gdb > /dev/null; then
                timeout 120 gdb -batch -p "$pid" -ex "set pagination off" -ex "thread apply all bt 40" \
                    > "$log.stall-threads.txt" 2>&1 || true
            fi
            kill -9 "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            return 124
        fi
    done
    wait "$pid"
}

# run <name> <command...>: in the background, each with data folders of its
# own, so that runs never share a settings file; output in $out/<name>.log.
pids=()
names=()
run() {
    local name="$1"
    shift
    mkdir -p "$out/$name/shared" "$out/$name/user"
    (
        start=$SECONDS
        set +e
        attempt "$name" "$out/$name.log" "$@"
        code=$?
        if [ "$code" -eq 124 ]; then
            mv "$out/$name.log" "$out/$name.stalled.log"
            rm -rf "${out:?}/$name"
            mkdir -p "$out/$name/shared" "$out/$name/user"
            attempt "$name" "$out/$name.log" "$@"
            code=$?
        fi
        echo "$code $((SECONDS - start))" > "$out/$name.result"
    ) &
    pids+=("$!")
    names+=("$name")
}

pluginval=("$validators/pluginval" --strictness-level 10 --validate-in-process --timeout-ms 600000)
run vst3-validator "$validators/validator" -e "$bundle"
run pluginval-default "${pluginval[@]}" --output-dir "$out/pluginval-default" "$bundle"
for seed in "${seeds[@]}"; do
    run "pluginval-shuffled-$seed" "${pluginval[@]}" --random-seed "$seed" --repeat 3 --randomise \
        --output-dir "$out/pluginval-shuffled-$seed" "$bundle"
done

for pid in "${pids[@]}"; do
    wait "$pid" || true
done

# A failure is a non-zero exit, or a report the host survived: a framework
# assertion or a sanitizer report in the plug-in.
failed=0
echo
echo "Plug-in validation ($bundle):"
for name in "${names[@]}"; do
    read -r code seconds < "$out/$name.result"
    log="$out/$name.log"
    summary=""
    case "$name" in
        vst3-validator) summary="$(grep -o '[0-9]* tests passed, [0-9]* tests failed' "$log" | tail -1 || true)" ;;
        *) summary="$(grep -c '^Completed tests in' "$log" || true) test groups completed" ;;
    esac
    problems="$(grep -E -c 'JUCE Assertion failure|runtime error:|ERROR: AddressSanitizer|FAILED' "$log" || true)"
    if [ -f "$out/$name.stalled.log" ]; then
        echo "  STALLED $name: its log stood still for ${stall_seconds} s and it ran again; first run: $out/$name.stalled.log"
        grep -E '^Starting tests in' "$out/$name.stalled.log" | tail -1 | sed 's/^/      stalled in: /' || true
    fi
    if [ "$code" -ne 0 ] || [ "$problems" -ne 0 ]; then
        failed=1
        echo "  FAILED  $name (exit $code, $problems reports, ${seconds} s): $log"
        grep -E -m 20 'JUCE Assertion failure|runtime error:|ERROR: AddressSanitizer|FAILED|!!!' "$log" | sed 's/^/      /' || true
    else
        echo "  passed  $name: $summary, ${seconds} s"
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "Plug-in validation failed; logs in $out"
    exit 1
fi
echo "Plug-in validation passed; logs in $out"
