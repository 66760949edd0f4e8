#!/usr/bin/env bash
# Builds bertdrive as a user would (no build type, no tests), installs it into a temporary
# prefix and into a DESTDIR, checks what lands there, then builds the capture example as a
# strict C99 program against the installed library with pkg-config and with find_package,
# and runs a bit-error and a FEC capture of each against the installed simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
BUILD=${BERTDRIVE_INSTALL_BUILD:-$SOURCE/build-install}
JOBS=${JOBS:-$(nproc)}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

fail() { echo "check-install: $*" >&2; exit 1; }

cmake -S . -B "$BUILD" -DBERTDRIVE_TESTS=OFF -DBERTDRIVE_BENCH=OFF
cmake --build "$BUILD" -j"$JOBS"

# What an install must hold, relative to the prefix, and nothing else.
LIBDIR=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$BUILD/CMakeCache.txt")
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
if [ -z "$LIBDIR" ] || [ -z "$VERSION" ]; then fail "no library directory or version in the build's cache"; fi
expected() {
    printf '%s\n' bin/bertsim include/bertdrive.h \
        "$LIBDIR/libbertdrive.so" "$LIBDIR/libbertdrive.so.${VERSION%%.*}" "$LIBDIR/libbertdrive.so.$VERSION" \
        "$LIBDIR/pkgconfig/bertdrive.pc" \
        "$LIBDIR/cmake/bertdrive/bertdriveConfig.cmake" "$LIBDIR/cmake/bertdrive/bertdriveConfigVersion.cmake" \
        "$LIBDIR/cmake/bertdrive/bertdriveTargets.cmake" \
        "$LIBDIR/cmake/bertdrive/bertdriveTargets-relwithdebinfo.cmake" | sort
}
installed() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }

# 1. Into a prefix.
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX"
diff <(expected) <(installed "$PREFIX") || fail "the prefix holds other files than expected (left: expected)"

LIB=$PREFIX/$LIBDIR
[ "$(readlink "$LIB/libbertdrive.so")" = "libbertdrive.so.${VERSION%%.*}" ] || fail "libbertdrive.so does not link to the SONAME"
[ "$(readlink "$LIB/libbertdrive.so.${VERSION%%.*}")" = "libbertdrive.so.$VERSION" ] || fail "the SONAME does not link to the library"
readelf -d "$LIB/libbertdrive.so.$VERSION" | grep -q "(SONAME).*\[libbertdrive.so.${VERSION%%.*}\]" ||
    fail "the installed library has no SONAME libbertdrive.so.${VERSION%%.*}"
cmake -DLIB="$LIB/libbertdrive.so.$VERSION" -P tests/c/check_exports.cmake
# A user only runs the simulator: without a build type it is built as in Release.
if readelf -S "$PREFIX/bin/bertsim" | grep -q '\.debug_info'; then fail "bertsim carries debug information"; fi
grep -qx "prefix=$PREFIX" "$LIB/pkgconfig/bertdrive.pc" || fail "bertdrive.pc does not name the prefix"

# 2. Into a DESTDIR: the same files below it, the final prefix inside the pkg-config file.
STAGE=$WORK/stage
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /opt/bertdrive
diff <(expected) <(installed "$STAGE/opt/bertdrive") || fail "the DESTDIR holds other files than expected"
[ -z "$(cd "$STAGE" && find . -mindepth 1 -maxdepth 1 ! -name opt)" ] || fail "files outside the prefix in the DESTDIR"
grep -qx "prefix=/opt/bertdrive" "$STAGE/opt/bertdrive/$LIBDIR/pkgconfig/bertdrive.pc" ||
    fail "bertdrive.pc in the DESTDIR does not name the final prefix"
if grep -rq "$STAGE" "$STAGE"; then fail "an installed file names the DESTDIR"; fi

# 3. The capture example against the installed library, as a plain C99 client of the
# installed header; bertsim comes from the PATH. Each build runs a bit-error capture (PAM4
# at 53.125 Gb/s, patterns set by name) and a FEC capture, and each must bring results.
run_capture() {
    local program=$1 what=$2 expect=$3; shift 3
    ldd "$program" | grep -q "libbertdrive.so.${VERSION%%.*} => $LIB/" || fail "$program does not load the installed library"
    PATH="$PREFIX/bin:$PATH" "$program" "$@" > "$WORK/capture.out" || { cat "$WORK/capture.out"; fail "$program $* failed"; }
    cat "$WORK/capture.out"
    grep -q "^capture stopped$" "$WORK/capture.out" || fail "$program $* stopped without results"
    grep -Eq "$expect" "$WORK/capture.out" || fail "$program $* printed no $what"
}
run_both() {
    local program=$1
    run_capture "$program" "bit-error results" \
        '^ +[0-9]+ s  channel 0  locked +bits +[1-9][0-9]* ' --eye PAM4 --rate 53.125
    grep -q "^line rate 53.125 Gb/s, eye mode PAM4" "$WORK/capture.out" || fail "$program did not read back PAM4 at 53.125 Gb/s"
    run_capture "$program" "FEC results" '^ +[0-9]+ s  link 1  locked +codewords +[1-9][0-9]* ' --fec RS544_50G_X1
}

export PKG_CONFIG_PATH="$LIB/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
mkdir -p "$WORK/pkg-config"
# shellcheck disable=SC2046  # the flags are separate words
cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$WORK/pkg-config/capture" examples/capture.c \
    $(pkg-config --cflags --libs bertdrive)
LD_LIBRARY_PATH="$LIB" run_both "$WORK/pkg-config/capture"

cmake -S examples/cmake-consumer -B "$WORK/cmake-consumer" -DCMAKE_PREFIX_PATH="$PREFIX"
cmake --build "$WORK/cmake-consumer"
run_both "$WORK/cmake-consumer/capture"

echo "check-install: install, DESTDIR install, pkg-config and find_package builds, bit-error and FEC captures all pass"
