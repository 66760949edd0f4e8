#!/usr/bin/env bash
# Installs what is missing, builds, and runs the capture example, which starts the
# instrument simulator on loopback and captures from it for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"${JOBS:-$(nproc)}" --target bertsim probe capture
./build/examples/capture
