#!/bin/sh
# A pan keeps the grabbed point under the real pointer: a drag by 60, 40 in
# steps of 3, 2, the first of them within the toolkit's drag threshold,
# moves the image by exactly 60, 40 with the Pan tool, with Space held and
# with the middle button.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
. "$here/pointer_driver.sh"

cat > "$tmp/pan.qa" <<QA
new:400,300,30,90,200,255
tool:pan
zoom:1
wait:3
shot:$tmp/pan0.png
wait:20000
shot:$tmp/pan1.png
tool:select
wait:20000
shot:$tmp/pan2.png
wait:20000
shot:$tmp/pan3.png
quit
QA
corner() { python3 "$here/screen_pixels.py" "$tmp/$1.png" 30 90 200; }
kestro_start pan -- --qa "@$tmp/pan.qa"
# way hold key button: one pan drag by 60, 40 inside the image.
for case in "pan_tool 6 - 1" "space 9 space 1" "middle 11 - 2"; do
    set -- $case
    kestro_wait_step "$2"
    [ "$3" = - ] || xdotool keydown "$3"
    kestro_steps_drag 600 480 "$4" 20 3 2
    [ "$3" = - ] || xdotool keyup "$3"
    kestro_still_at "$2"
done
kestro_wait_pass
n=0
wrong=
for way in pan_tool space middle; do
    set -- $(corner pan$n) $(corner pan$((n + 1)))
    moved="$(($3 - $1)),$(($4 - $2))"
    [ "$moved" = 60,40 ] || wrong="$wrong $way:$moved"
    n=$((n + 1))
done
[ -z "$wrong" ] || fail "a drag by 60,40 moved the image's corner otherwise:$wrong"
