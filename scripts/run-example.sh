#!/usr/bin/env bash
# Installs what building the example needs when it is missing, builds the library, the
# instrument simulator and the capture example (no tests or benchmarks), and runs the
# example, which starts the simulator on loopback and captures from it for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ gcc pkg-config libfftw3-dev libintelrdfpmath-dev)
missing=()
for package in "${packages[@]}"; do
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != "installed" ]; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "Installing ${missing[*]}"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBERTDRIVE_TESTS=OFF -DBERTDRIVE_BENCH=OFF
cmake --build build -j"${JOBS:-$(nproc)}" --target bertsim capture
./build/examples/capture
