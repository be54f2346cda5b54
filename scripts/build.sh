#!/usr/bin/env bash
# Configures and builds the Release tree in ./build with all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
[[ "${1:-}" == "--with-tests" ]] && tests=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTREL_BUILD_TESTS=$tests > /dev/null
cmake --build build -j"$(nproc)"
