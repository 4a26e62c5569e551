#!/bin/sh
# Real pointer drags with the drawing tools: a Pen stroke and a Rect,
# dragged with xdotool in the running window at zoom 1, then undone with the
# keyboard; each step is checked on the window's own pixels, polled until
# it shows (so the test does not depend on the frame rate).
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=draw.err
# At zoom 1 the 400 × 200 image sits at (336, 344) in the window ($wid).
# The hold needs a command after it: the runner ends a script whose last
# command has run after 600 frames, waiting or not.
kestro_start draw -- --qa "new:400,200,255,255,255,255;zoom:1;wait:4294967295;quit"
kestro_wait_step 3
xdotool windowfocus --sync "$wid" || true

# The colour of image pixel (x, y) as shown, "#RRGGBB".
shown() {
    import -window "$wid" -crop "1x1+$((336 + $1))+$((344 + $2))" -depth 8 txt:- 2>/dev/null |
        tail -1 | grep -o '#[0-9A-F]\{6\}' | head -1
}
# Waits until image pixel (x, y) shows the colour.
expect_shown() {
    for i in $(seq 1 150); do
        [ "$(shown "$1" "$2")" = "$3" ] && return 0
        sleep 0.2
    done
    echo "pixel $1,$2: expected $3, shows $(shown "$1" "$2") ($4)" >&2
    exit 1
}
# A primary drag between image points, each event given time for a frame.
drag() {
    xdotool mousemove --window "$wid" $((336 + $1)) $((344 + $2))
    sleep 0.5
    xdotool mousedown 1
    sleep 0.5
    for k in 1 2 3 4; do
        xdotool mousemove --window "$wid" $((336 + $1 + ($3 - $1) * k / 4)) $((344 + $2 + ($4 - $2) * k / 4))
        sleep 0.3
    done
    sleep 0.5
    xdotool mouseup 1
}
red='#FF3C3C'
white='#FFFFFF'

xdotool key b
sleep 0.5
drag 50 100 350 100
expect_shown 200 100 "$red" "pen stroke"
expect_shown 200 90 "$white" "beside the pen stroke"
xdotool key ctrl+z
expect_shown 200 100 "$white" "pen stroke undone"
xdotool key ctrl+shift+z
expect_shown 200 100 "$red" "pen stroke redone"

xdotool key u
sleep 0.5
drag 100 40 300 160
expect_shown 200 40 "$red" "rect top edge"
expect_shown 100 130 "$red" "rect left edge"
expect_shown 200 130 "$white" "inside the rect"
xdotool key ctrl+z
expect_shown 200 40 "$white" "rect undone"
expect_shown 200 100 "$red" "the pen stroke stays"
