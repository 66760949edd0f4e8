#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them all at once, each for the given number of seconds (default 60). Each target starts
# from its seed corpus in tests/fuzz/corpus/ and grows a working corpus in the build directory,
# which later runs continue from. Fails when any target finds a crash, a leak, undefined
# behaviour or a time-out; the input that did it is left in build-fuzz/fuzz/<target>/.
#
#   ./scripts/fuzz.sh               # one minute each
#   ./scripts/fuzz.sh 3600          # an hour each
#   FUZZ_TARGETS="packet" ./scripts/fuzz.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
DIR=${FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=${FUZZ_TARGETS:-"packet sparameter options readback hostcall"}

CC=clang CXX=clang++ cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBERTDRIVE_FUZZ=ON \
    -DBERTDRIVE_SANITIZE=ON -DBERTDRIVE_BENCH=OFF >/dev/null
programs=()
for t in $TARGETS; do programs+=("fuzz_$t"); done
cmake --build "$DIR" -j"${JOBS:-$(nproc)}" --target "${programs[@]}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in $TARGETS; do
    work="$DIR/fuzz/$t"
    mkdir -p "$work/corpus" "$work/findings"
    # New inputs go to the working corpus; the seed corpus in the tree is only read.
    "$DIR/tests/fuzz/fuzz_$t" "$work/corpus" "tests/fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" \
        -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/findings/" \
        >"$work/log" 2>&1 &
    pids+=($!)
done

failed=0
i=0
for t in $TARGETS; do
    status=0
    wait "${pids[$i]}" || status=$?
    i=$((i + 1))
    work="$DIR/fuzz/$t"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
        echo "fuzz_$t: FOUND SOMETHING after ${runs:-?} executions (exit $status); see $work/log and $work/findings/"
        tail -40 "$work/log"
        failed=1
    else
        echo "fuzz_$t: ${runs:-?} executions in ${SECONDS_EACH} s, nothing found"
    fi
done
exit $failed
