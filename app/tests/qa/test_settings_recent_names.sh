#!/bin/sh
# A file whose name is not UTF-8 (Latin-1 "café.png") stays in the recent
# list: the settings file holds it as a file:// URI, and after a restart
# the first recent entry opens that very file. UTF-8 names stay as they are.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr
file="$XDG_CONFIG_HOME/Kestro/settings.json"
latin1="$tmp/$(printf 'caf\351').png"
convert -size 7x5 xc:red "$latin1"
convert -size 3x3 xc:blue "$tmp/blå.png"

"$bin" --qa "quit" "$tmp/blå.png" "$latin1" 2> "$tmp/stderr"
grep -q "^    \"file://$tmp/caf%E9.png\",\$" "$file" || fail "the Latin-1 name is not in the recent list: $(cat "$file")"
grep -q "^    \"$tmp/blå.png\"\$" "$file" || fail "the UTF-8 name is not kept as it is: $(cat "$file")"

qa_run "action:recent_0;assert:size=7x5;assert:layers=1;quit"
grep -q "^qa: 2 assertion(s) passed, 0 failed\$" "$tmp/stderr" || fail "the recent entry did not open the file"
