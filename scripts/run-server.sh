#!/usr/bin/env bash
# Builds the server and runs it in the foreground from the repository folder,
# writing a default configuration on first use (see prepare-run-folder.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
scripts/build.sh

scripts/prepare-run-folder.sh .
exec build/Server/vistrel-server "$@"
