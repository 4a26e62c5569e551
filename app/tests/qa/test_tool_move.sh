#!/bin/sh
# The Move tool with the real pointer at zoom 1: a drag inside the layer
# moves it by exactly the pointer's travel, a drag of the transform box's
# right-edge handle widens it from its left edge, a drag of the rotate knob
# a quarter turn round the box centre rotates it by 90°, and each undo
# restores the step before.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# At zoom 1 the 400 × 300 canvas has its origin at screen (336, 294); the
# layer is scaled to 200 × 150 at (100, 75) first, so its handles lie
# inside the canvas.
cat > "$tmp/move.qa" <<QA
new:400,300,30,90,200,255
tool:move
zoom:1
scalelayer:100,75,200,150
assert:layer=100,75,200,150
wait:20000
assert:layer=130,95,200,150
wait:20000
assert:layer=130,95,240,150
assert:frame=240,150,0
wait:20000
assert:frame=240,150,90
shot:$tmp/rotated.png
undo
assert:frame=240,150,0
assert:layer=130,95,240,150
undo
assert:layer=130,95,200,150
undo
assert:layer=100,75,200,150
undo
assert:layer=0,0,400,300
assert:pixel:5,5=30,90,200,255
quit
QA
kestro_start move -- --qa "@$tmp/move.qa"
kestro_wait_step 6
kestro_drag 536 444 566 464            # inside the layer: image (200, 150) by (30, 20)
kestro_still_at 6
kestro_wait_step 8
kestro_drag 666 464 706 464            # right-edge handle, image (330, 170), by 40
kestro_still_at 8
kestro_wait_step 11
# The knob is 20 points above the top edge's middle (image (250, 95)); a
# drag from it to the right of the box centre (image (250, 170)) is 90°.
kestro_drag 586 369 681 464
kestro_still_at 11
kestro_wait_pass
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/rotated.png" "$KESTRO_SHOTS/"
