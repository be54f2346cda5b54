#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh --with-tests
scripts/build.sh --with-tests
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
