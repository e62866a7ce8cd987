#!/usr/bin/env bash
# Builds everything it needs (sanitizer build) and runs every test. Usage: scripts/test.sh [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across checkouts in different folders: paths under the checkout are
# hashed relative to it, and the debug build's working folder is left out of the hash (debug
# information then names the folder of the build that filled the cache).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

scripts/install-deps.sh test
scripts/install-node-deps.sh

# Tests never reach outside services: any connector a test starts without its own stand-in
# addresses talks to a closed loopback port instead of the product's cloud, SimBrief or the photo service.
export VORNALOG_CLOUD_URL="${VORNALOG_CLOUD_URL:-http://127.0.0.1:9}"
export VORNALOG_SIMBRIEF_URL="${VORNALOG_SIMBRIEF_URL:-http://127.0.0.1:9}"
export VORNALOG_PHOTOS_URL="${VORNALOG_PHOTOS_URL:-http://127.0.0.1:9}"
export VORNALOG_AIRPORTS_URL="${VORNALOG_AIRPORTS_URL:-http://127.0.0.1:9/airports.csv}"

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev -j "$(nproc)" "$@"
