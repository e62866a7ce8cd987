#!/bin/sh
# Runs a command where a Secret Service answers: meant to be started under dbus-run-session, it
# starts a keyring daemon on that private session bus, unlocked with a throwaway password in a
# throwaway home folder, so the test never touches the user's own keyring.
set -eu
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
printf 'vornalog-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
VORNA_EXPECT_SECRET_SERVICE=1 "$@"
