#!/usr/bin/env bash
# Builds everything it needs (sanitizer build) and runs every test. Usage: scripts/test.sh [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/install-node-deps.sh

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev -j "$(nproc)" "$@"
