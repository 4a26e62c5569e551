#!/bin/sh
# A settings file that can be read but not written (here on a read-only
# mount, which holds for root too) still gives its settings: the window is
# dark as the file says, the status line says that changes cannot be
# saved, and a change in the session leaves the file as it was.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr
dir="$XDG_CONFIG_HOME/Kestro"
file="$dir/settings.json"
mkdir -p "$dir"
printf '{"theme":"Dark"}' > "$file"

# The mount is made in a mount namespace of the editor's own: nothing of it
# outlives the run. A machine that allows neither cannot show the case.
if ! unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1"' mount "$dir" 2> "$tmp/unshare"; then
    echo "skipped: no read-only mount can be made here: $(cat "$tmp/unshare")"
    exit 77
fi
status=0
unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && exec "$@"' mount "$dir" \
    "$bin" --qa "assert:status~Settings cannot be saved: $file: Read-only file system;shot:$tmp/dark.png;setting:copy_after_crop:1;quit" \
    2> "$tmp/stderr" || status=$?
expect "exit status" "$status" 0
# The top bar in the dark palette's colour.
expect "dark theme" "$(png_rgb "$tmp/dark.png" 5 5)" "50 50 54"
expect "file kept" "$(cat "$file")" '{"theme":"Dark"}'
expect "nothing beside it" "$(ls -A "$dir")" "settings.json"
