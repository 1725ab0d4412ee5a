#!/usr/bin/env bash
# Checks a built VST3 bundle the way hosts and plug-in vendors do:
#   - Steinberg's VST3 validator in extensive mode (validator -e);
#   - pluginval at strictness 10 in its default order;
#   - pluginval at strictness 10 in shuffled order, three repeats, under fixed seeds.
# Any failure fails the script. A bundle built with the sanitizers is loaded
# with their runtime preloaded, so memory errors and undefined behaviour in the
# plug-in fail the validation too.
#
# Each validator runs in a session of its own. When it ends (passed, failed,
# stopped as stalled, or this script is interrupted) whatever is left in that
# session is ended too (TERM, a short grace, then KILL): a validator may fork
# children that outlive it (with the sanitizer runtime preloaded, a child forked
# while another thread held the allocator's lock spins forever). The summary
# names what had to be ended. The virtual display and everything else this
# script starts lives in one more session, ended the same way.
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

# in_session <file> <command...>: runs the command in a new session and writes
# the session's ID (the command's own process ID) to <file> before it starts.
# setsid forks only when called as a process group leader; --wait then keeps
# the exit status of the command.
in_session() {
    local file="$1"
    shift
    setsid --wait sh -c 'echo $$ > "$0" && exec "$@"' "$file" "$@"
}

# session_members <sid...>: the processes of those sessions still running;
# zombies are only waiting to be reaped.
session_members() {
    ps -e -o pid=,sid=,stat= | awk -v sids=" $* " 'index(sids, " " $2 " ") && $3 !~ /^Z/ { print $1 }'
}

# Microseconds on the wall clock.
now_us() {
    echo "${EPOCHREALTIME//[!0-9]/}"
}

# wait_for_sessions <seconds> <sid...>: true once nothing of the sessions runs.
wait_for_sessions() {
    local until=$(($(now_us) + $1 * 1000000))
    shift
    while [ -n "$(session_members "$@")" ]; do
        [ "$(now_us)" -lt "$until" ] || return 1
        sleep 0.1
    done
}

# "1 process", "2 processes".
processes() {
    [ "$1" -eq 1 ] && echo "1 process" || echo "$1 processes"
}

# end_sessions <grace seconds> <report file> <sid...>: ends every process
# still in the sessions with TERM, and those still there after the grace with
# KILL, then waits until they are gone. Appends the command line of each to the
# report, marked where it took KILL.
end_sessions() {
    local until=$(($(now_us) + $1 * 1000000)) report="$2" pid members state command
    shift 2
    local -A seen=()
    # Processes forked during the grace are found and sent TERM as well. One
    # that is gone before it is named was not stopped by this.
    while [ "$(now_us)" -lt "$until" ]; do
        members="$(session_members "$@")"
        [ -n "$members" ] || break
        for pid in $members; do
            [ -z "${seen[$pid]:-}" ] || continue
            read -r state command < <(ps -o stat=,args= -p "$pid" 2> /dev/null) || continue
            [[ "$state" != Z* ]] || continue
            kill -TERM "$pid" 2> /dev/null || continue
            seen[$pid]="$command"
        done
        sleep 0.1
    done
    members="$(session_members "$@")"
    for pid in $members; do
        if [ -z "${seen[$pid]:-}" ]; then
            read -r state command < <(ps -o stat=,args= -p "$pid" 2> /dev/null) || continue
            seen[$pid]="$command"
        fi
        kill -KILL "$pid" 2> /dev/null && seen[$pid]+=" (took KILL)"
    done
    if [ -n "$members" ] && ! wait_for_sessions 10 "$@"; then
        echo "validate.sh: processes of sessions $* are still there after KILL" >&2
    fi
    for pid in "${!seen[@]}"; do
        printf '%s\n' "${seen[$pid]}" >> "$report"
    done
}

# pluginval opens the editor: it needs an X display. One virtual screen serves
# every run. xvfb-run leaves its server running when it is stopped by a signal,
# so it runs in a session of its own, ended when this script ends in any way.
if [ -z "${KESTRUN_VALIDATE_UNDER_XVFB:-}" ]; then
    display_session="$(mktemp)"
    settle=5
    end_display() {
        # Once ending, a second signal must not cut the ending short; an ignored
        # signal is ignored by every helper forked from here on as well.
        trap - EXIT
        trap '' INT TERM
        local sid report
        sid="$(cat "$display_session" 2> /dev/null || true)"
        # On an ordinary end xvfb-run has just told its server to stop. Stopped, the
        # validation ends its validators itself and names what they left (its grace
        # is shorter than this one); the display and the script go quietly.
        if [ -n "$sid" ] && ! wait_for_sessions "$settle" "$sid"; then
            report="$(mktemp)"
            end_sessions 15 "$report" "$sid"
            if [ "$settle" -ne 0 ] && [ -s "$report" ]; then
                echo "validate.sh: ended $(processes "$(wc -l < "$report")") left running by the run:" >&2
                sed 's/^/    /' "$report" >&2
            fi
            rm -f "$report"
        fi
        rm -f "$display_session"
    }
    trap end_display EXIT
    trap 'settle=0; exit 130' INT
    trap 'settle=0; exit 143' TERM
    in_session "$display_session" xvfb-run -a -s "-screen 0 1920x1080x24" \
        env KESTRUN_VALIDATE_UNDER_XVFB=1 "$0" "$@" &
    status=0
    wait $! || status=$?
    exit "$status"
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
# stall, or any other failure, fails the validation. The longest silence of a
# run of the sanitizer build is about 15 s on a quiet machine (pluginval's
# editor automation); ten minutes leave room for a machine many times
# over-committed, and still stop a hang.
stall_seconds="${KESTRUN_VALIDATE_STALL_SECONDS:-600}"

# The session of each validator while it runs: what the interrupted script ends.
sessions="$(mktemp -d)"

# attempt <name> <log> <command...>: one run; its exit code, or 124 for a stall.
# What the validator leaves running in its session is ended and named in
# $out/<name>.ended.
attempt() {
    local name="$1" log="$2"
    shift 2
    local session="$sessions/$name"
    in_session "$session" env "${host_env[@]}" KESTRUN_DATA_DIR="$out/$name/shared" KESTRUN_USER_DIR="$out/$name/user" \
        "$@" > "$log" 2>&1 &
    local pid=$! size=-1 quiet=0 code=0 sid
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        local now
        now="$(stat -c %s "$log" 2>/dev/null || echo 0)"
        if [ "$now" != "$size" ]; then
            size="$now"
            quiet=0
            continue
        fi
        quiet=$((quiet + 1))
        if [ "$quiet" -ge "$stall_seconds" ]; then
            # The validator itself is the session's first process.
            sid="$(cat "$session" 2>/dev/null || true)"
            if command -v gdb > /dev/null; then
                timeout 120 gdb -batch -p "$sid" -ex "set pagination off" -ex "thread apply all bt 40" \
                    > "$log.stall-threads.txt" 2>&1 || true
            fi
            kill -9 "$sid" 2>/dev/null
            code=124
            break
        fi
    done
    if [ "$code" -eq 124 ]; then
        wait "$pid" 2>/dev/null
    else
        wait "$pid" || code=$?
    fi
    sid="$(cat "$session" 2>/dev/null || true)"
    [ -z "$sid" ] || end_sessions 5 "$out/$name.ended" "$sid"
    rm -f "$session"
    return "$code"
}

# Interrupted, the script ends every validator still running and all they started.
finish() {
    local status=$? file sid report sids
    # The display's end sends TERM to every process of its session, which holds
    # this script and each helper it forks to end the runs and report on them.
    # Ignored here, it cannot kill a helper half-way (a count read as nothing, a
    # session seen as empty); what outlives the display's grace still takes KILL.
    trap - EXIT
    trap '' INT TERM
    # First the runs, so that none starts another attempt.
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2> /dev/null || true
    wait 2> /dev/null || true
    report="$(mktemp)"
    sids=()
    for file in "$sessions"/*; do
        [ -f "$file" ] || continue
        sid="$(cat "$file" 2> /dev/null || true)"
        [ -z "$sid" ] || sids+=("$sid")
    done
    [ ${#sids[@]} -eq 0 ] || end_sessions 5 "$report" "${sids[@]}"
    if [ -s "$report" ]; then
        echo "validate.sh: stopped; ended $(processes "$(wc -l < "$report")") of the validator runs:" >&2
        sed 's/^/    /' "$report" >&2
    fi
    rm -rf "$sessions" "$report"
    exit "$status"
}
pids=()
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run <name> <command...>: in the background, each with data folders of its
# own, so that runs never share a settings file; output in $out/<name>.log.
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

# pluginval fails a run whose tests print nothing for its timeout (30 s unless told): set
# above the stall limit, it leaves a silent run to the stall watch, which keeps its stacks and
# runs it again.
pluginval=("$validators/pluginval" --strictness-level 10 --validate-in-process --timeout-ms $((stall_seconds * 2 * 1000)))
run vst3-validator "$validators/validator" -e "$bundle"
run pluginval-default "${pluginval[@]}" --output-dir "$out/pluginval-default" "$bundle"
for seed in "${seeds[@]}"; do
    run "pluginval-shuffled-$seed" "${pluginval[@]}" --random-seed "$seed" --repeat 3 --randomise \
        --output-dir "$out/pluginval-shuffled-$seed" "$bundle"
done

for pid in "${pids[@]}"; do
    wait "$pid" || true
done
# Their IDs are free for other processes now: nothing to end on the way out.
pids=()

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
    ended=""
    if [ -s "$out/$name.ended" ]; then
        ended="; ended $(processes "$(wc -l < "$out/$name.ended")") it left running"
    fi
    if [ "$code" -ne 0 ] || [ "$problems" -ne 0 ]; then
        failed=1
        echo "  FAILED  $name (exit $code, $problems reports, ${seconds} s)$ended: $log"
        grep -E -m 20 'JUCE Assertion failure|runtime error:|ERROR: AddressSanitizer|FAILED|!!!' "$log" | sed 's/^/      /' || true
        # A run that ended without a report (an abort, a signal) says what it was doing in
        # its last lines; a CI machine may keep nothing but what is printed here.
        if [ "$problems" -eq 0 ]; then
            echo "      its last lines:"
            tail -n 25 "$log" | sed 's/^/      | /'
        fi
    else
        echo "  passed  $name: $summary, ${seconds} s$ended"
    fi
    if [ -n "$ended" ]; then
        sed 's/^/      ended: /' "$out/$name.ended"
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "Plug-in validation failed; logs in $out"
    exit 1
fi
echo "Plug-in validation passed; logs in $out"
