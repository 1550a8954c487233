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
# The fuzz targets run after the whole suite, each for this many seconds; a run of some tests
# only (extra arguments) skips them unless asked. 0 turns them off.
fuzz_seconds="${OSTREL_TEST_FUZZ_SECONDS:-}"
[ -n "$fuzz_seconds" ] || { [ $# -eq 0 ] && fuzz_seconds=30 || fuzz_seconds=0; }
fuzz_build="${OSTREL_TEST_FUZZ_BUILD:-$build-fuzz}"

"$root/scripts/install-deps.sh"

# Tests use their own project id and ports, so they can run beside the app's own backend.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCH=ON \
    -DOSTREL_FIREBASE_PROJECT_ID="$project" \
    -DOSTREL_AUTH_EMULATOR_PORT="$auth_port" -DOSTREL_FIRESTORE_EMULATOR_PORT="$firestore_port" >/dev/null
# OSTREL_TEST_TARGETS (space-separated) builds only those, for running a few tests while working.
targets=()
for t in ${OSTREL_TEST_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"

# The fuzz targets have a clang build of their own, with only the decoding in it.
fuzz=""
if [ "$fuzz_seconds" -gt 0 ]; then
    if command -v clang++ >/dev/null; then
        cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_BUILD_FUZZ=ON >/dev/null
        cmake --build "$fuzz_build" -j"$(nproc)"
        fuzz=1
    else
        echo "clang++ is not installed: the fuzz targets do not run" \
            "(scripts/install-deps.sh installs it)" >&2
    fi
fi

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

status=0
dbus-run-session -- bash -c '
    printf x | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    ctest --test-dir "$0" --output-on-failure "$@"
' "$build" "$@" || status=$?

# run_fuzz TARGET ARGS...: libFuzzer for a bounded time. New inputs go to the first folder
# named, a working corpus kept in the fuzz build; the committed seeds (in ARGS) are only read.
# A crash leaves its input in the artifacts.
run_fuzz() {
    local target=$1; shift
    local corpus="$fuzz_build/corpus/$target" log="$OSTREL_TEST_ARTIFACTS/fuzz/$target.log"
    mkdir -p "$corpus" "$OSTREL_TEST_ARTIFACTS/fuzz"
    echo "Fuzzing $target for ${fuzz_seconds}s (log: $log)"
    if timeout -k 10 $((fuzz_seconds + 120)) "$fuzz_build/tests/fuzz/$target" \
        -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$OSTREL_TEST_ARTIFACTS/fuzz/$target-" "$corpus" "$@" \
        >"$log" 2>&1; then
        grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb))' "$log"
        return 0
    fi
    tail -n 80 "$log"
    return 1
}
if [ -n "$fuzz" ]; then
    fuzz_failed=0
    run_fuzz fuzz_document -dict="$root/tests/fuzz/document.dict" \
        "$root/tests/fuzz/corpus/document" || fuzz_failed=$((fuzz_failed + 1))
    run_fuzz fuzz_value_tree -max_len=4096 || fuzz_failed=$((fuzz_failed + 1))
    run_fuzz fuzz_csv -dict="$root/tests/fuzz/csv.dict" -max_len=4096 \
        "$root/tests/services/import_fixtures" || fuzz_failed=$((fuzz_failed + 1))
    run_fuzz fuzz_one_time_code -max_len=1024 "$root/tests/fuzz/corpus/one_time_code" \
        || fuzz_failed=$((fuzz_failed + 1))
    run_fuzz fuzz_browser_message -dict="$root/tests/fuzz/browser.dict" -max_len=4096 \
        "$root/tests/fuzz/corpus/browser_message" || fuzz_failed=$((fuzz_failed + 1))
    echo "fuzz: $((5 - fuzz_failed)) passed, $fuzz_failed failed"
    [ "$fuzz_failed" -eq 0 ] || status=1
fi
exit "$status"
