#!/usr/bin/env bash
# Builds everything it needs (sanitizer build) and runs every test. Usage: scripts/test.sh [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across checkouts in different folders.
export CCACHE_BASEDIR="$PWD"

scripts/install-deps.sh test
scripts/install-node-deps.sh

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev -j "$(nproc)" "$@"
