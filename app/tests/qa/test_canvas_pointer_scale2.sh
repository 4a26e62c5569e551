#!/bin/sh
# At an interface scale of 2 (GDK_SCALE) and 100 %, where one image pixel
# is one device pixel and half a point, the real pointer reaches every
# image pixel: a Select drag pressed on an odd pixel starts there and ends
# on the even one released on, and a Move drag of 37 × 23 device pixels
# moves the layer by exactly that.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
. "$here/pointer_driver.sh"

kestro_marked_image "$tmp/marked.png"
cat > "$tmp/scale2.qa" <<QA
open:$tmp/marked.png
tool:select
zoom:1
wait:3
shot:$tmp/view.png
wait:20000
assert:selection=51,41,99,79
tool:move
wait:20000
assert:layer=37,23,400,300
quit
QA
# The window, 1600 × 1000 device pixels, sits at the screen's corner, so
# screen pixels are window device pixels.
GDK_SCALE=2 kestro_start scale2 1600 1000 -- --qa "@$tmp/scale2.qa"
kestro_wait_step 6
set -- $(kestro_image_origin "$tmp/view.png")
ox=$1
oy=$2
# From image pixel (51, 41) to (150, 120): whatever parity the origin has,
# one of the two ends lies on an odd device pixel, half a point in.
kestro_drag $((ox + 51)) $((oy + 41)) $((ox + 150)) $((oy + 120))
kestro_still_at 6
kestro_wait_step 9
kestro_drag $((ox + 200)) $((oy + 150)) $((ox + 237)) $((oy + 173))
kestro_still_at 9
kestro_wait_pass
