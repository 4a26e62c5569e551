#!/bin/sh
# Runs a command under its own Xvfb display with a fresh settings folder;
# the command finds its scratch folder, removed when it ends, in
# KESTRO_TEST_TMP (the settings folder is inside it).
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export KESTRO_TEST_TMP="$tmp"
export XDG_CONFIG_HOME="$tmp/config"
export KESTRO_LANG="${KESTRO_LANG:-en}"
# The desktop's scale stays out: the tests lay out the window at 1×.
unset LIBGL_ALWAYS_SOFTWARE DBUS_SESSION_BUS_ADDRESS GDK_SCALE GDK_DPI_SCALE KESTRO_SCALE || true
# Not exec: the trap removes the folder once the command is done.
status=0
"$(dirname "$0")/display.sh" "$@" || status=$?
exit "$status"
