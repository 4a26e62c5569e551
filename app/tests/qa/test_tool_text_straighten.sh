#!/bin/sh
# A text layer in edit while the straighten preview turns the image a
# quarter turn, with the real pointer at zoom 1: a click on the turned
# text puts the caret where it shows, and the selection made from there is
# drawn turned with the text (the caret and the edit box go the same way).
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# is_blue PNG X Y yes|no: whether the screen pixel is under the selection's
# blue; the layers are grey and white.
is_blue() {
    rgb=$(png_rgb "$1" "$2" "$3")
    set -- "$1" "$2" "$3" "$4" $rgb
    blue=no
    [ "$7" -gt $(($5 + 40)) ] && blue=yes
    [ "$blue" = "$4" ] || fail "$(basename "$1") at $2,$3 is ($5,$6,$7), blue expected: $4"
}

# At zoom 1 the 400 × 200 canvas has its origin at screen (336, 344) and
# its centre at (536, 444); turned 90°, image point (x, y) shows at
# (536 - (y - 100), 444 + (x - 200)).
cat > "$tmp/turned.qa" <<QA
new:400,200,40,40,40,255
zoom:fit
wait:2
zoom:1
wait:2
tool:text
textsize:60
place:100,60
edittext
keys:Hello
wait:3
assert:text=TextHello
rotpreview:90
wait:20000
assert:caret=2,2
key:shift+Right
key:shift+Right
wait:3
assert:caret=4,2
shot:$tmp/turned.png
quit
QA
kestro_start turned -- --qa "@$tmp/turned.qa"
kestro_wait_step 14
# Image point (100, 60), between the text's second and third letters,
# shows at (576, 344); unturned, that point lies above the text box.
xdotool mousemove 576 344
kestro_frames_pass 2
xdotool click 1
kestro_frames_pass 4
kestro_still_at 14
kestro_wait_pass
# The selected "xt" spans image x 100..160 about; its middle (131, 60)
# shows at (576, 375), and nothing is selected where it lies unturned.
is_blue "$tmp/turned.png" 576 375 yes
is_blue "$tmp/turned.png" 467 404 no
# The edit box's label lies under the turned box (image x 52..250 shows at
# screen y 296..494), not under the box where it lies unturned.
is_blue "$tmp/turned.png" 600 510 yes
is_blue "$tmp/turned.png" 450 456 no
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/turned.png" "$KESTRO_SHOTS/"
