#!/bin/sh
# In the smallest window (720×480) a dialog taller than the window keeps
# its buttons on screen: the German Canvas size dialog, with the note of a
# smaller width shown, is applied by a click on Anwenden where its button
# row lies, right above the window's bottom margin.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

{
    # The driver sizes the window during this hold.
    echo "wait:20000"
    echo "new:800,600"
    echo "lang:de"
    echo "action:canvas_size"
    echo "wait:2"
    # The width field takes the focus; a smaller width shows the note.
    echo "tab"
    echo "wait:2"
    echo "keys:100"
    echo "key:Enter"
    echo "wait:3"
    echo "shot:$tmp/canvas_size_de.png"
    echo "click:494,434"
    echo "wait:5"
    echo "assert:size=100x600"
    echo "quit"
} > "$tmp/small.qa"
failure_logs="$tmp/small.err"
kestro_start small 720 480 -- --qa "@$tmp/small.qa"
kestro_wait_step 1
kestro_still_at 1
kestro_wait_pass
if grep -E '^qa: (ASSERT FAILED|unknown)' "$tmp/small.err" >&2; then fail "the dialog's button was out of reach"; fi
expect "screenshot size" "$(identify -format '%wx%h' "$tmp/canvas_size_de.png")" 720x480
