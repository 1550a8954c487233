#!/usr/bin/env bash
# Runs the benchmarks: builds them in Release (build/bench), starts emulators of their own
# (their own project id and ports), runs them beside the Firebase JavaScript SDK, prints the
# table and writes bench/results/latest.json. Extra arguments go to ostrel_bench, for instance
# scripts/bench.sh --only write --writes 60. The figures are a record, not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${OSTREL_BENCH_BUILD:-$root/build/bench}"
project="${OSTREL_BENCH_PROJECT:-demo-ostrel-bench}"
auth_port="${OSTREL_BENCH_AUTH_PORT:-24099}"
firestore_port="${OSTREL_BENCH_FIRESTORE_PORT:-24080}"
results="${OSTREL_BENCH_RESULTS:-$root/bench/results/latest.json}"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=ON \
    -DOSTREL_FIREBASE_PROJECT_ID="$project" \
    -DOSTREL_AUTH_EMULATOR_PORT="$auth_port" -DOSTREL_FIRESTORE_EMULATOR_PORT="$firestore_port" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ostrel_bench

state=$(mktemp -d /tmp/ostrel-bench.XXXXXX)
cleanup() {
    "$root/scripts/backend.sh" stop --state "$state/backend" || true
    rm -rf "$state"
}
trap cleanup EXIT

"$root/scripts/backend.sh" start --env "$build/backend.env" --state "$state/backend"
mkdir -p "$(dirname "$results")"
# Start-up and memory draw a window: without a display, a virtual one.
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1280x1024x24")
# A desktop session has a message bus; without one, every D-Bus client of the program (the
# accessibility bridge, the secret service client) would start a bus of its own via dbus-launch.
bus=()
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || bus=(dbus-run-session --)
"${display[@]}" "${bus[@]}" "$build/bench/ostrel_bench" --json "$results" "$@"
echo "bench.sh: results in $results"
