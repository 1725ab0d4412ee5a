#!/usr/bin/env bash
# Installs what is missing, then runs every test:
#   1. everything built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (debug checks of the framework on), and its tests;
#   2. the engine, its core, the presets, the product editor and their tests
#      built with ThreadSanitizer (build/tsan), and those tests;
#   3. the plug-in validators on the VST3 bundle of the first build
#      (scripts/validate.sh; skipped with a warning where they are missing);
#   4. the fuzz harnesses, built with clang, libFuzzer and both sanitizers
#      (build/fuzz), each run for KESTRUN_FUZZ_SECONDS (60) from a copy of its
#      seed corpus (scripts/fuzz.sh); KESTRUN_FUZZ_SECONDS=0 skips the stage.
# Without arguments each test binary runs in a few processes that share its
# cases (ctest -L shard). Arguments select single cases instead and are passed
# to both ctest runs (for example -R Pattern).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh"
if [ $# -eq 0 ]; then
    selection=(-L shard)
else
    selection=(-L single "$@")
fi
stage() { echo "== test.sh: $1 (${SECONDS} s since start)"; }

stage "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) and its tests"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
    -DKESTRUN_SANITIZE=ON \
    -DKESTRUN_WERROR=ON
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "${selection[@]}"

# ThreadSanitizer wants optimised code; the framework's debug settings would
# force -O0, so this build uses its own configuration with -O1.
stage "ThreadSanitizer build and its tests"
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-g -O1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-g -O1" \
    -DKESTRUN_SANITIZE_THREAD=ON \
    -DKESTRUN_WERROR=ON
cmake --build "$tsan" --parallel "$jobs" --target kestrun_core_tests kestrun_engine_tests kestrun_presets_tests kestrun_ui_product_tests
ctest --test-dir "$tsan" --output-on-failure --parallel "$jobs" "${selection[@]}"

stage "plug-in validators"
"$root/scripts/validate.sh" "$build/plugin/Kestrun_artefacts/Debug/VST3/TARVEN Kestrun.vst3" "$build/validation"

# Only the harnesses and the libraries they link are built: no editor, tools or tests.
fuzz_seconds="${KESTRUN_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
    stage "fuzz harnesses (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer): build"
    fuzz="$root/build/fuzz"
    CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-g -O1" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-g -O1" \
        -DKESTRUN_FUZZ=ON
    cmake --build "$fuzz" --parallel "$jobs" --target kestrun_fuzzers
    stage "fuzz harnesses: ${fuzz_seconds} s each"
    "$root/scripts/fuzz.sh" "$fuzz" "$fuzz_seconds"
fi
stage "done"
