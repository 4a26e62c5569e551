#!/bin/sh
# A rectangle drawn with the real pointer on the straighten preview, turned
# 30°, lands where it was drawn: between the image points the turned view
# showed under the press and the release, as the same rectangle drawn
# between those points without the preview.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
. "$here/pointer_driver.sh"

# The rectangle from image (123.5, 17.5) to (276.5, 170.5) is a layer at
# (117, 11), 166 × 166 with its stroke (shape:rect:123.5,17.5,276.5,170.5
# gives the same); half pixels, so that the pointer's whole points, a few
# thousandths off, never tip a rounding.
kestro_marked_image "$tmp/marked.png"
cat > "$tmp/turned.qa" <<QA
open:$tmp/marked.png
zoom:1
wait:3
shot:$tmp/view.png
rotpreview:30
tool:rect
wait:20000
assert:layers=2
assert:layer=117,11,166,166
quit
QA
kestro_start turned -- --qa "@$tmp/turned.qa"
kestro_wait_step 7
set -- $(kestro_image_origin "$tmp/view.png")
# The turn is about the canvas centre, image (200, 150). Turned 30°, the
# corners' offsets from it, (-76.5, -132.5) and (76.5, 20.5), show at
# (0, -153) and (56, 56), within 0.004 of whole screen points.
cx=$(($1 + 200))
cy=$(($2 + 150))
kestro_drag "$cx" $((cy - 153)) $((cx + 56)) $((cy + 56))
kestro_still_at 7
kestro_wait_pass
