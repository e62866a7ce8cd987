#!/usr/bin/env bash
# Installs the npm packages of every test or tool folder that has a lock file (browser tests,
# independent protocol peers). Skips folders whose node_modules already match their lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t locks < <(git ls-files -- '*package-lock.json' | grep -v node_modules || true)
[ ${#locks[@]} -eq 0 ] && exit 0

if ! command -v npm >/dev/null 2>&1; then
  echo "installing: nodejs npm" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

for lock in "${locks[@]}"; do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.package-lock.json"
  if [ -f "$stamp" ] && [ "$stamp" -nt "$lock" ]; then continue; fi
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
done
