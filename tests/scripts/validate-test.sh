#!/usr/bin/env bash
# Runs scripts/validate.sh with stand-in validators that leave a process behind
# the way a real one can (a forked child that never reaches exec), and checks
# that nothing of the validation outlives it and that its summary names what
# had to be ended.
#
# Usage: validate-test.sh <case>, one of:
#   finish     every run ends by itself, one of them failing; what they left ignores TERM
#   stall      the VST3 validator falls silent and is stopped twice
#   TERM, INT  the validation itself is stopped while every validator runs
#   TERM-again the same, and then every process of the validation is sent TERM
#              again and again until it ends, as a supervisor that signals a
#              whole process tree may
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
case_name="${1:?usage: validate-test.sh finish|stall|TERM|INT|TERM-again}"

# Every process of the case names its folder: the stand-ins and what they leave
# by path, the virtual display by its authority file (xvfb-run keeps it in TMPDIR).
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrun-validate-test-$case_name.XXXXXX")"
# Whatever a failed case left is ended here, found by that folder.
clean_up() {
    local status=$?
    pgrep -f -- "$work" | xargs -r kill -KILL 2> /dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap clean_up EXIT
mkdir -p "$work/validators" "$work/tmp" "$work/Fake.vst3/Contents/x86_64-linux"
ln -s "$(command -v sleep)" "$work/validators/stray-sleep"
cat > "$work/validators/validator" <<'FAKE'
#!/bin/sh
# Leaves a process running (FAKE_STRAY=stubborn: one that ignores TERM), then
# behaves as FAKE_MODE says: finish (pluginval with seed 0x2a fails), stall
# (the VST3 validator falls silent), or hang (every run waits to be stopped).
here="$(dirname "$0")"
if [ "$FAKE_STRAY" = stubborn ]; then
    (trap '' TERM; exec "$here/stray-sleep" 600) &
else
    (exec "$here/stray-sleep" 600) &
fi
# Goes on once the stray is what it is named as (its TERM already ignored): on a busy machine the
# forked shell may not have run yet when the validation looks at what was left.
stray=$!
until tr '\0' ' ' < "/proc/$stray/cmdline" 2> /dev/null | grep -q stray-sleep; do
    kill -0 "$stray" 2> /dev/null || break
    sleep 0.01
done
case "$FAKE_MODE" in
    finish)
        echo "Completed tests in fake"
        echo "1 tests passed, 0 tests failed"
        case "$*" in *0x2a*) echo "FAILED!!"; exit 1 ;; esac ;;
    stall)
        [ "$(basename "$0")" = validator ] && exec "$here/stray-sleep" 601
        echo "Completed tests in fake" ;;
    hang)
        touch "$here/started.$$"
        echo "Starting tests in fake"
        exec "$here/stray-sleep" 602 ;;
esac
exit 0
FAKE
chmod +x "$work/validators/validator"
cp "$work/validators/validator" "$work/validators/pluginval"

failures=0
fail() {
    echo "FAIL ($case_name): $*" >&2
    failures=$((failures + 1))
}

# validate [env options and assignments...]: the validation of the stand-ins in
# this process, its output in $work/output.txt.
validate() {
    exec env "$@" TMPDIR="$work/tmp" KESTRUN_VALIDATORS="$work/validators" \
        "$root/scripts/validate.sh" "$work/Fake.vst3" "$work/out" > "$work/output.txt" 2>&1
}

runs=(vst3-validator pluginval-default pluginval-shuffled-0x1 pluginval-shuffled-0x2a pluginval-shuffled-0x51f3)
status=0
case "$case_name" in
    finish)
        (validate FAKE_MODE=finish FAKE_STRAY=stubborn) || status=$?
        [ "$status" -eq 1 ] || fail "exit $status, expected 1 for the failed run"
        for name in "${runs[@]}"; do
            grep -E -q "^  (passed|FAILED)  $name\b.*; ended 1 process it left running" "$work/output.txt" \
                || fail "the summary of $name does not say what was ended"
        done
        grep -q "^  FAILED  pluginval-shuffled-0x2a" "$work/output.txt" || fail "the failed run is not reported"
        [ "$(grep -c "^      ended: $work/validators/stray-sleep 600 (took KILL)$" "$work/output.txt")" -eq 5 ] \
            || fail "the ended commands are not named"
        ;;
    stall)
        (validate FAKE_MODE=stall KESTRUN_VALIDATE_STALL_SECONDS=2) || status=$?
        [ "$status" -eq 1 ] || fail "exit $status, expected 1 for a second stall"
        grep -q "^  STALLED vst3-validator" "$work/output.txt" || fail "the stall is not reported"
        grep -q "^  FAILED  vst3-validator .*; ended 2 processes it left running" "$work/output.txt" \
            || fail "what both attempts left is not named"
        ;;
    TERM|INT|TERM-again)
        # A background job of a script starts with INT ignored; one from a terminal would not.
        (validate --default-signal=INT FAKE_MODE=hang) &
        pid=$!
        # Until every validator has started; the limit only catches a hang (ten minutes).
        until=$((SECONDS + 600))
        while [ "$SECONDS" -lt "$until" ]; do
            [ "$(find "$work/validators" -name 'started.*' | wc -l)" -lt 5 ] || break
            sleep 0.1
        done
        [ "$(find "$work/validators" -name 'started.*' | wc -l)" -eq 5 ] || fail "the validators did not all start"
        kill -"${case_name%-again}" "$pid"
        if [ "$case_name" = TERM-again ]; then
            # The scripts and every shell forked from them name the bundle; the
            # validators and what they left do not.
            while kill -0 "$pid" 2> /dev/null; do
                pkill -TERM -f -- "validate.sh $work/Fake.vst3" || true
                sleep 0.02
            done
        fi
        wait "$pid" || status=$?
        [ "$status" -ne 0 ] || fail "an interrupted validation exited 0"
        # Each validator and what it left.
        grep -q "stopped; ended 10 processes of the validator runs" "$work/output.txt" \
            || fail "what was ended is not reported"
        ;;
    *)
        echo "validate-test.sh: no case '$case_name'" >&2
        exit 2
        ;;
esac

# Nothing is left once the validation has returned, the virtual display included.
left="$(pgrep -a -f -- "$work" || true)"
[ -z "$left" ] || fail "processes left behind:"$'\n'"$left"

if [ "$failures" -ne 0 ]; then
    cat "$work/output.txt" >&2
    exit 1
fi
echo "validate-test $case_name: passed"
