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
top_bar() { convert "$1" -format '%[fx:int(255*p{5,5}.r)],%[fx:int(255*p{5,5}.g)],%[fx:int(255*p{5,5}.b)]' info:; }

# The mount is made in a mount namespace of the editor's own: nothing of it
# outlives the run.
status=0
unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && exec "$@"' mount "$dir" \
    "$bin" --qa "assert:status~Settings cannot be saved: $file: Read-only file system;shot:$tmp/dark.png;setting:copy_after_crop:1;quit" \
    2> "$tmp/stderr" || status=$?
expect "exit status" "$status" 0
expect "dark theme" "$(top_bar "$tmp/dark.png")" "50,50,54"
expect "file kept" "$(cat "$file")" '{"theme":"Dark"}'
expect "nothing beside it" "$(ls -A "$dir")" "settings.json"
