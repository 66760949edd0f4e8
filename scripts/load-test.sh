#!/usr/bin/env bash
# The load test, outside the normal test run: N instances, each with a simulated instrument
# of its own, open, initialise, capture, stop and destroy in loops for a set time, once under
# ThreadSanitizer and once under AddressSanitizer with leak detection, both at once. Each run
# reports its iterations, failures, open descriptors and memory before and after; the script
# fails when either run does.
#
#   ./scripts/load-test.sh              # 8 instances for 60 s (what CI runs)
#   ./scripts/load-test.sh 32 1800      # 32 instances for half an hour
set -euo pipefail
cd "$(dirname "$0")/.."
INSTANCES=${1:-8}
SECONDS_EACH=${2:-60}
JOBS=${JOBS:-$(nproc)}

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS" --target load_test
}
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DBERTDRIVE_TSAN=ON -DBERTDRIVE_BENCH=OFF
build build-asan -DCMAKE_BUILD_TYPE=Debug -DBERTDRIVE_SANITIZE=ON -DBERTDRIVE_BENCH=OFF

TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build-tsan/tests/load/load_test --instances "$INSTANCES" --seconds "$SECONDS_EACH" >build-tsan/load.log 2>&1 &
tsan=$!
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-asan/tests/load/load_test --instances "$INSTANCES" --seconds "$SECONDS_EACH" >build-asan/load.log 2>&1 &
asan=$!

failed=0
for run in "ThreadSanitizer:$tsan:build-tsan" "AddressSanitizer:$asan:build-asan"; do
    IFS=: read -r name pid dir <<<"$run"
    status=0
    wait "$pid" || status=$?
    echo "== $name"
    if [ "$status" -ne 0 ]; then
        tail -60 "$dir/load.log"
        echo "load test under $name FAILED (exit $status)"
        failed=1
    else
        grep '^load:' "$dir/load.log"
    fi
done
exit $failed
