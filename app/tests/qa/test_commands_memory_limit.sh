#!/bin/sh
# Under an address-space limit a 25000×25000 document (2.5 GB of pixels)
# cannot be made: `new` is refused on the status line and counted as a
# failed command, the editor goes on with the document it had and ends
# normally, never aborted.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"

printf '%s\n' "new:200,100" "new:25000,25000" "assert:status~out of memory for a 25000×25000 image" \
    "assert:size=200x100" "assert:undo=0" "quit" > "$tmp/limit.qa"
failure_logs="$tmp/limit.log"
status=0
# Each thread reserves address space of its own (a malloc heap, the software
# renderer's workers), so on a machine of many cores the limit would be
# spent before the window opens; both are pinned, the limit measures the
# document.
(ulimit -v 2097152 && MALLOC_ARENA_MAX=2 LP_NUM_THREADS=4 exec "$bin" --qa "@$tmp/limit.qa") 2> "$tmp/limit.log" || status=$?
expect "exit status" "$status" 1
grep -q '^qa: ASSERT FAILED refused: out of memory for a 25000×25000 image$' "$tmp/limit.log" ||
    fail "new:25000,25000 was not refused as out of memory"
grep -q '^qa: 3 assertion(s) passed, 1 failed$' "$tmp/limit.log" || fail "the script did not run to its end"
