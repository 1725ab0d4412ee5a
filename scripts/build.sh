#!/usr/bin/env bash
# Installs what is missing, builds everything in Release and installs the VST3
# bundle into ~/.vst3, where hosts look for it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

bundle="$build/plugin/Kestrun_artefacts/Release/VST3/TARVEN Kestrun.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/TARVEN Kestrun.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed the VST3 plug-in: $HOME/.vst3/TARVEN Kestrun.vst3"
echo "Standalone instrument: $build/plugin/Kestrun_artefacts/Release/Standalone/TARVEN Kestrun"
