#!/bin/sh
# Settings that cannot be kept are said so on the status line at start, and
# what stands at the settings path is left as it was. An unreadable file
# kept as ".bad" and a file given at start that fails to open: both
# messages reach the status line.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr
dir="$XDG_CONFIG_HOME/Kestro"
file="$dir/settings.json"

run() {  # run SCRIPT [FILE...]
    script=$1
    shift
    "$bin" --qa "$script" "$@" 2> "$tmp/stderr"
}

fresh() { rm -rf "$XDG_CONFIG_HOME"; mkdir -p "$dir"; }

# A folder, a FIFO and a link to a device; a change in the session writes
# nothing over them.
fresh
mkdir "$file"
run "assert:status~Settings cannot be saved: $file: Is a directory;setting:copy_after_crop:1;quit"
[ -d "$file" ]

fresh
mkfifo "$file"
run "assert:status~Settings cannot be saved: $file: not a regular file;setting:copy_after_crop:1;quit"
[ -p "$file" ]

fresh
ln -s /dev/null "$file"
run "assert:status~Settings cannot be saved: $file: not a regular file;setting:copy_after_crop:1;quit"
[ "$(readlink "$file")" = /dev/null ]

# A link loop reads as no file at all; it is said at start all the same.
fresh
ln -s "$dir/loop" "$file"
ln -s "$file" "$dir/loop"
run "assert:status~Settings cannot be saved: $file: Too many levels of symbolic links;setting:copy_after_crop:1;quit"
[ "$(readlink "$file")" = "$dir/loop" ]

# Both messages: the file's error and the kept copy.
fresh
printf '{"theme": ' > "$file"
run "assert:status~Could not open $tmp/missing.png: ;assert:status~Settings could not be read and were kept as $file.bad;quit" \
    "$tmp/missing.png"
