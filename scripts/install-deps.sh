#!/usr/bin/env bash
# Installs the Debian packages the build needs; with "test", also what the tests need (browser,
# Windows cross compiler and wine). Safe to run again: packages already present are skipped, and
# apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libfmt-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libasio-dev libcpp-httplib-dev
  libcurl4-openssl-dev libkainjow-mustache-dev libre2-dev libzstd-dev libssl-dev
  libhowardhinnant-date-dev libgtest-dev libgmock-dev libbenchmark-dev libsecret-1-dev
  libayatana-appindicator3-dev
  ca-certificates
)
# Web assets come from npm; a machine with its own Node.js build keeps it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [ "${1:-}" = "test" ]; then
  packages+=(chromium g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 dbus-daemon gnome-keyring)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
