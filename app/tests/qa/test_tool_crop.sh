#!/bin/sh
# The Crop tool with the real pointer at zoom 1 and snapping on: a drag
# from outside the canvas spans a new rectangle (clamped to the canvas), a
# drag of its bottom-right handle grows it, Enter applies it; then a
# rectangle spanned from the other corner, moved by its inside and applied
# by a double-click; undo restores each canvas.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# At zoom 1 a W × H canvas has its origin at screen (536 − W/2, 444 − H/2):
# (336, 294) for 400 × 300, (386, 334) for 300 × 220.
cat > "$tmp/crop.qa" <<QA
new:400,300,30,90,200,255
zoom:1
tool:crop
wait:20000
assert:size=300x220
assert:tool=move
assert:layer=0,0,400,300
zoom:1
tool:crop
wait:20000
assert:size=200x140
assert:layer=-50,-50,400,300
shot:$tmp/cropped.png
undo
assert:size=300x220
undo
assert:size=400x300
assert:layer=0,0,400,300
quit
QA
kestro_start crop -- --qa "@$tmp/crop.qa"
kestro_wait_step 4
kestro_drag 306 264 576 474            # image (-30, -30) to (240, 180): (0, 0, 240, 180)
kestro_drag 576 474 636 514            # its bottom-right handle to (300, 220)
# Only for a person looking (KESTRO_SHOTS): a capture takes long enough to eat into the hold.
[ -z "${KESTRO_SHOTS:-}" ] || import -window root "$tmp/spanned.png" 2>/dev/null || true
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key Return
kestro_frames_pass 4
kestro_still_at 4
kestro_wait_step 10
kestro_drag 716 584 486 414            # image (330, 250) to (100, 80): (100, 80, 300, 220)
kestro_drag 586 484 536 454            # moved by (−50, −30): (50, 50, 250, 190)
xdotool click --repeat 2 --delay 60 1
kestro_frames_pass 4
kestro_still_at 10
kestro_wait_pass
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/spanned.png" "$tmp/cropped.png" "$KESTRO_SHOTS/"
