#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer. The tests start their own simulators on loopback addresses;
# the ones that need port 7 skip unless run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
run() {
    local dir=$1; shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j"$JOBS"
    (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 300)
}
run build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBERTDRIVE_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run build-asan -DCMAKE_BUILD_TYPE=Debug -DBERTDRIVE_SANITIZE=ON -DBERTDRIVE_BENCH=OFF
