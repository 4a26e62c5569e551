#!/bin/sh
# Runs a command under its own Xvfb display with a fresh settings folder.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/config"
export KESTRO_LANG="${KESTRO_LANG:-en}"
unset LIBGL_ALWAYS_SOFTWARE DBUS_SESSION_BUS_ADDRESS || true
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
