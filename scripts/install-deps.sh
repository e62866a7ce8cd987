#!/usr/bin/env bash
# Installs the Debian packages the build needs; with "test", also what the tests need (browser,
# Windows cross compiler and wine). Safe to run again: packages already present are skipped, and
# apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libfmt-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libasio-dev libcpp-httplib-dev
  libcurl4-openssl-dev libkainjow-mustache-dev libre2-dev libzstd-dev libssl-dev
  libhowardhinnant-date-dev libsimdjson-dev libgtest-dev libgmock-dev libbenchmark-dev libsecret-1-dev
  libayatana-appindicator3-dev
  ca-certificates
)
# Web assets come from npm; a machine with its own Node.js build keeps it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [ "${1:-}" = "test" ]; then
  # The Windows build: cross compiler, wine to run it, Debian's source packages of its libraries
  # (dpkg-dev for apt-get source, tcl for SQLite's amalgamation, unicode-data for RE2's tables),
  # NSIS for the installer and osslsigncode to sign the programs and the installer.
  packages+=(chromium g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64 dbus-daemon gnome-keyring
             dpkg-dev tcl unicode-data nsis osslsigncode libxml2-utils)
fi

# apt-get source needs a deb-src entry for the archive this machine already installs from. It is
# written only when no source entry exists yet, and names the same URIs and suites as the binaries.
add_source_entry() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local file
  for file in "${lists[@]}"; do
    [ -f "$file" ] || continue
    if grep -Eq '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' "$file"; then
      return 1
    fi
  done
  local entry=/etc/apt/sources.list.d/vornalog-debian-src.sources
  local source=/etc/apt/sources.list.d/debian.sources
  if [ -f "$source" ]; then
    # deb822 stanzas: the same stanza with the source type.
    sed -n '/^Types:/,$p' "$source" | sed 's/^Types:.*/Types: deb-src/' | $SUDO tee "$entry" >/dev/null
  elif [ -f /etc/apt/sources.list ] && grep -Eq '^[[:space:]]*deb[[:space:]].*debian' /etc/apt/sources.list; then
    # One-line entries: the Debian archive's lines (not those of other vendors) as source lines.
    grep -E '^[[:space:]]*deb[[:space:]].*debian' /etc/apt/sources.list |
      sed 's/^[[:space:]]*deb[[:space:]]/deb-src /' | $SUDO tee /etc/apt/sources.list.d/vornalog-debian-src.list >/dev/null
  else
    echo "install-deps: no Debian archive entry found in /etc/apt to add a source entry for" >&2
    exit 1
  fi
  return 0
}

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

need_update=0
if [ "${1:-}" = "test" ] && add_source_entry; then
  need_update=1
fi

# The GPX 1.1 and KML 2.2 schemas the browser test validates the track exports against, taken
# from a Debian package that ships them; only the schema files are kept, the program itself is not
# installed.
schema_dir=/usr/local/share/vornalog-test/schemas
install_track_schemas() {
  local files=(Topografix_gpx11.xsd ogckml22.xsd atom-author-link.xsd xAL.xsd) f have=1
  for f in "${files[@]}"; do
    [ -f "$schema_dir/$f" ] || have=0
  done
  [ $have -eq 1 ] && return 0
  local tmp
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download pytrainer >/dev/null 2>&1); then
    $SUDO apt-get update -qq
    (cd "$tmp" && apt-get download pytrainer >/dev/null)
  fi
  dpkg-deb -x "$tmp"/pytrainer_*.deb "$tmp/x"
  $SUDO mkdir -p "$schema_dir"
  for f in "${files[@]}"; do
    $SUDO cp "$tmp/x/usr/share/pytrainer/schemas/$f" "$schema_dir/"
  done
  rm -rf "$tmp"
}
if [ "${1:-}" = "test" ]; then
  install_track_schemas
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -eq 0 ]; then
  if [ $need_update -eq 1 ]; then
    $SUDO apt-get update -qq
  fi
  exit 0
fi

echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
