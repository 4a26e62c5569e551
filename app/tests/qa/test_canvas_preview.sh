#!/bin/sh
# The canvas's live previews, judged on window screenshots: the straighten
# panel turns the image about its centre (and not below 0.01°), and with
# the real pointer a resize drag of the transform box widens the layer and
# a rotate-knob drag turns it while the button is still held.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# is_red PNG X Y yes|no: whether the screen pixel shows the red layer
# (shaded or not); the checkerboard and the canvas background are grey.
is_red() {
    rgb=$(png_rgb "$1" "$2" "$3")
    set -- "$1" "$2" "$3" "$4" $rgb
    red=no
    [ "$5" -gt $(($6 + 60)) ] && [ "$5" -gt $(($7 + 60)) ] && red=yes
    [ "$red" = "$4" ] || fail "$(basename "$1") at $2,$3 is ($5,$6,$7), red expected: $4"
}

# A red 400 × 200 canvas at zoom 1, centred on the canvas area's middle
# (536, 444): the image covers x 336..736, y 344..544.
cat > "$tmp/straighten.qa" <<QA
new:400,200,255,0,0,255
zoom:fit
wait:2
zoom:1
wait:2
dlg:rotate
rotpreview:20
wait:3
shot:$tmp/straighten20.png
rotpreview:0.005
wait:3
shot:$tmp/straighten0.png
assert:size=400x200
quit
QA
kestro_start straighten -- --qa "@$tmp/straighten.qa"
kestro_wait_pass
# At 20° the lower-right corner swings below the image rectangle and the
# upper-right corner leaves it.
is_red "$tmp/straighten20.png" 660 580 yes
is_red "$tmp/straighten20.png" 730 350 no
is_red "$tmp/straighten20.png" 536 444 yes
is_red "$tmp/straighten0.png" 660 580 no
is_red "$tmp/straighten0.png" 730 350 yes

cat > "$tmp/drag.qa" <<'QA'
new:400,200,255,0,0,255
zoom:fit
wait:2
zoom:1
wait:2
tool:move
wait:120000
QA
kestro_start drag -- --qa "@$tmp/drag.qa"
kestro_wait_step 7
# The right edge handle, dragged 100 points out.
xdotool mousemove 736 444 mousedown 1
for x in 740 750 770 790 810 830 836; do
    kestro_frames_pass 2
    xdotool mousemove $x 444
done
kestro_frames_pass 4
import -window root "$tmp/resizing.png" 2>/dev/null
xdotool mouseup 1
kestro_frames_pass 4
is_red "$tmp/resizing.png" 800 420 yes
is_red "$tmp/resizing.png" 300 420 no

# The layer is now 500 wide (336..836): its knob is 20 points above the
# top edge's middle (586, 324); a quarter turn about the centre (586, 444).
xdotool mousemove 586 324 mousedown 1
for p in "600 322" "640 330" "690 360" "720 400" "730 430" "736 444"; do
    kestro_frames_pass 2
    # shellcheck disable=SC2086
    xdotool mousemove $p
done
kestro_frames_pass 4
import -window root "$tmp/rotating.png" 2>/dev/null
xdotool mouseup 1
kestro_frames_pass 4
# Turned upright: 200 wide (486..686) and 500 tall (194..694).
is_red "$tmp/rotating.png" 586 250 yes
is_red "$tmp/rotating.png" 400 444 no
kestro_still_at 7
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp"/*.png "$KESTRO_SHOTS/"
