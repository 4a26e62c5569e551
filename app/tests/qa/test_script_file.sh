#!/bin/sh
# An "@" script file that cannot be read fails the run; a readable one runs.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
status=0
"$bin" --qa "@$tmp/missing.qa" 2> "$tmp/err" || status=$?
[ "$status" = 1 ]
grep -qxF "qa: cannot read $tmp/missing.qa: No such file or directory" "$tmp/err"
grep -qxF "qa: quit" "$tmp/err"
grep -qxF "qa: 0 assertion(s) passed, 1 failed" "$tmp/err"

# A screenshot that cannot be written is a failure; the script goes on.
status=0
"$bin" --qa "shot:/proc/kestro-denied/x.png;assert:layers=0;quit" 2> "$tmp/shot" || status=$?
[ "$status" = 1 ]
grep -q '^qa: screenshot failed: ' "$tmp/shot"
grep -qxF "qa: 1 assertion(s) passed, 1 failed" "$tmp/shot"
