#!/usr/bin/env bash
# Installs what building and testing bertdrive needs on Debian 12 (run as root or with sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    cmake make gcc g++ binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
    libfftw3-dev libintelrdfpmath-dev clang libfuzzer-14-dev
