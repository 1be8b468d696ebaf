#!/usr/bin/env bash
# Builds the station (reusing build/) and makes its Debian package in build/:
#   scripts/package.sh && sudo apt install ./build/vantix3_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target package
ls -1 build/vantix3_*.deb
