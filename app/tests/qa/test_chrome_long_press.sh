#!/bin/sh
# A long press on a tool palette slot, held with the real pointer, opens
# the slot's family popup (a short click only chooses the slot's tool):
# the arrow is then chosen from the popup.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# The shapes slot is at 26,329; its popup lists the arrow at 100,436.
cat > "$tmp/press.qa" <<'QA'
new:800,600
click:26,329
wait:5
assert:tool=rect
click:100,436
wait:5
assert:tool=rect
click:26,80
wait:5
assert:tool=move
wait:20000
click:100,436
wait:5
assert:tool=arrow
quit
QA
kestro_start press -- --qa "@$tmp/press.qa"
kestro_wait_step 11
xdotool mousemove 26 329 mousedown 1
sleep 0.6
kestro_frames_pass 3
# Only for a person looking (KESTRO_SHOTS): a capture takes long enough to eat into the hold.
[ -z "${KESTRO_SHOTS:-}" ] || import -window root "$tmp/long_press.png" 2>/dev/null || true
xdotool mouseup 1
kestro_frames_pass 2
xdotool mousemove 300 600
kestro_frames_pass 3
kestro_still_at 11
kestro_wait_pass
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/long_press.png" "$KESTRO_SHOTS/"
