#!/usr/bin/env bash
# Builds the optimised connector and runs it headless with the default data directory (~/.vornalog).
# Extra arguments are passed to vorna-connect.
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across checkouts in different folders.
export CCACHE_BASEDIR="$PWD"

scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release --target vorna-connect -j "$(nproc)"
exec build/release/apps/vorna-connect/vorna-connect -notray "$@"
