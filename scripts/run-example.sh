#!/usr/bin/env bash
# Installs what is missing, builds, starts the instrument simulator on loopback and runs
# the example host program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target bertsim probe
ADDRESS=127.0.0.2
./build/tests/sim/bertsim --address "$ADDRESS" --seconds 60 &
SIM=$!
trap 'kill $SIM 2>/dev/null || true' EXIT
sleep 0.5
./build/examples/probe "$ADDRESS"
