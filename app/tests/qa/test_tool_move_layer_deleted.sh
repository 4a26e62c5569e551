#!/bin/sh
# A layer deleted by its key while the Move tool drags it, with the real
# pointer at zoom 1: the drag ends there and its release applies nothing,
# neither a corner handle's resize nor the rotate knob's turn nor the rest
# of a move reaching the layer that became active. Undo brings the deleted
# layer back as it was when deleted: a move drag's travel up to then is a
# step of its own.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# At zoom 1 the 400 × 300 canvas has its origin at screen (336, 294); the
# duplicate on top is scaled to 200 × 150 at (100, 75).
cat > "$tmp/deleted.qa" <<QA
new:400,300,30,90,200,255
tool:move
zoom:1
dup
scalelayer:100,75,200,150
assert:layers=2
assert:layer=100,75,200,150
wait:20000
assert:layers=1
assert:layer=0,0,400,300
assert:frame=400,300,0
undo
assert:layers=2
assert:layer=100,75,200,150
wait:20000
assert:layers=1
assert:layer=0,0,400,300
assert:frame=400,300,0
undo
assert:layer=100,75,200,150
wait:20000
assert:layers=1
assert:layer=0,0,400,300
undo
assert:layers=2
assert:layer=115,85,200,150
undo
assert:layer=100,75,200,150
quit
QA
kestro_start deleted -- --qa "@$tmp/deleted.qa"
kestro_wait_step 8
kestro_drag 636 519 676 549 Delete     # bottom-right handle, image (300, 225)
kestro_still_at 8
kestro_wait_step 15
# The knob is 20 points above the top edge's middle (image (200, 75)); to
# the right of the box centre (image (200, 150)) is a quarter turn.
kestro_drag 536 349 631 444 Delete
kestro_still_at 15
kestro_wait_step 21
kestro_drag 536 444 566 464 Delete     # inside the layer, by (30, 20)
kestro_still_at 21
kestro_wait_pass
