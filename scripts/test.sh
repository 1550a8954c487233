#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds, starts the local emulators, a
# secret service session and a display, runs CTest (extra arguments go to ctest), and stops
# everything it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# A second copy of the suite (another working tree, a helper's build) can run beside this one
# with its own build folder, project id and ports.
build="${OSTREL_TEST_BUILD:-$root/build/test}"
project="${OSTREL_TEST_PROJECT:-demo-ostrel-test}"
auth_port="${OSTREL_TEST_AUTH_PORT:-19099}"
firestore_port="${OSTREL_TEST_FIRESTORE_PORT:-18080}"

"$root/scripts/install-deps.sh"

# Tests use their own project id and ports, so they can run beside the app's own backend.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCH=ON \
    -DOSTREL_FIREBASE_PROJECT_ID="$project" \
    -DOSTREL_AUTH_EMULATOR_PORT="$auth_port" -DOSTREL_FIRESTORE_EMULATOR_PORT="$firestore_port" >/dev/null
cmake --build "$build" -j"$(nproc)"

state=$(mktemp -d /tmp/ostrel-test.XXXXXX)
xvfb_pid=""
cleanup() {
    "$root/scripts/backend.sh" stop --state "$state/backend" || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$state"
}
trap cleanup EXIT

"$root/scripts/backend.sh" start --env "$build/backend.env" --state "$state/backend"

# A display of our own: real windows, screenshots included.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
[ -s "$state/display" ] || { echo "Xvfb did not start:" >&2; cat "$state/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$state/display")"
export QT_QPA_PLATFORM=xcb

# A fresh home with its own secret service (gnome-keyring), unlocked for this run only.
mkdir -p "$state/home" "$state/runtime"
chmod 700 "$state/runtime"
export HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime"
unset DBUS_SESSION_BUS_ADDRESS
export OSTREL_TEST_ARTIFACTS="$build/artifacts"
mkdir -p "$OSTREL_TEST_ARTIFACTS"

dbus-run-session -- bash -c '
    printf x | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    ctest --test-dir "$0" --output-on-failure "$@"
' "$build" "$@"
