#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the capture tests, which run the capture thread, once
# more under ThreadSanitizer; then every fuzz target for a minute, all at once, and a minute
# of the load test under both sanitizers; last it installs the library and builds the
# capture example against the installed one. The tests start their own simulators on
# loopback addresses; the ones that need port 7 skip unless run as root.
#
#   scripts/test.sh            everything (what CI runs)
#   scripts/test.sh --quick    the normal build and its tests only
#   JOBS=2 scripts/test.sh     build and test with 2 jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
QUICK=0
case "${1:-}" in
    "") ;;
    --quick) QUICK=1 ;;
    *) echo "usage: scripts/test.sh [--quick]   (JOBS=N to use N cores)" >&2; exit 2 ;;
esac
JOBS=${JOBS:-$(nproc)}
if ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "scripts/test.sh: JOBS must be a number of jobs, not '$JOBS'" >&2
    exit 2
fi
export JOBS
run() {
    local dir=$1; shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j"$JOBS"
    (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 300)
}
# The capture tests: every test whose name mentions Capture.
run_capture() {
    local dir=$1; shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j"$JOBS" --target test_core test_api
    (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 300 -R Capture)
}
if [ "$QUICK" = 1 ]; then
    run build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBERTDRIVE_BENCH=OFF
    exit 0
fi
# The benchmarks are built here so that they keep compiling; they are run by hand.
run build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBERTDRIVE_BENCH=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run build-asan -DCMAKE_BUILD_TYPE=Debug -DBERTDRIVE_SANITIZE=ON -DBERTDRIVE_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_capture build-tsan -DCMAKE_BUILD_TYPE=Debug -DBERTDRIVE_TSAN=ON -DBERTDRIVE_BENCH=OFF
./scripts/fuzz.sh 60
./scripts/load-test.sh 8 60
# The installed library, built and used as the README's "Install" section says.
./scripts/check-install.sh
