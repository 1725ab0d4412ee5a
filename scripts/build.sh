#!/usr/bin/env bash
# Installs what is missing, builds everything in Release, installs the VST3
# bundle (with the factory wavetables inside it) into ~/.vst3, where hosts look
# for it, and renders a demo through it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

bundle="$build/plugin/Kestrun_artefacts/Release/VST3/TARVEN Kestrun.vst3"
installed="$HOME/.vst3/TARVEN Kestrun.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$installed"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed the VST3 plug-in: $installed"
echo "Standalone instrument: $build/plugin/Kestrun_artefacts/Release/Standalone/TARVEN Kestrun"

# Plays the demo phrase through the installed bundle, loaded the way a host loads it.
demo="$build/demo.wav"
"$build/tools/render/kestrun-render" --plugin "$installed" --phrase demo --out "$demo"
echo "Demo rendered with the installed plug-in: $demo"
