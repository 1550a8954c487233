#!/usr/bin/env bash
# Builds and runs the app against the local Firebase emulators. Accounts and vaults are kept
# between runs in the user's data folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/app" # the linux-release preset's binaryDir (CMakePresets.json)

"$root/scripts/install-deps.sh"

(cd "$root" && cmake --preset linux-release >/dev/null)
cmake --build "$build" -j"$(nproc)"

data="${XDG_DATA_HOME:-$HOME/.local/share}/ostrel-password-manager-cloud/local-backend"
mkdir -p "$data"
"$root/scripts/backend.sh" start --env "$build/backend.env" --state "$data" --persist
trap '"$root/scripts/backend.sh" stop --state "$data"' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running under xvfb-run." >&2
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/src/ostrel"
else
    "$build/src/ostrel"
fi
