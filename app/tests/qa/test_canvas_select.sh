#!/bin/sh
# The Select tool with the real pointer at zoom 1: a drag selects the
# rectangle from the press to the release in whole pixels, clamped to the
# canvas, and with Shift held it stays square on the smaller side; a
# middle-button drag pans without touching the selection.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# At zoom 1 the 400 × 300 canvas has its origin at screen (336, 294).
cat > "$tmp/select.qa" <<QA
new:400,300,30,90,200,255
tool:select
zoom:1
wait:20000
assert:selection=50,50,200,100
wait:20000
assert:selection=100,100,60,60
wait:20000
assert:selection=100,100,60,60
shot:$tmp/after.png
quit
QA
# Two frames after each pointer step, so that every step is its own
# frame however slow the machine is (the toolkit keeps only the last
# position of a frame).
settle() {
    n=$(kestro_frames)
    for _ in $(seq 1 500); do
        [ "$(kestro_frames)" -ge $((n + 2)) ] && return 0
        sleep 0.02
    done
}
# The button goes down at (x0, y0): the selection starts there, not where
# the pointer passed the toolkit's drag threshold.
drag() {  # x0 y0 x1 y1 [button]
    button=${5:-1}
    xdotool mousemove "$1" "$2"
    settle
    xdotool mousedown "$button"
    settle
    steps=8
    i=1
    while [ $i -le $steps ]; do
        xdotool mousemove $(( $1 + ($3 - $1) * i / steps )) $(( $2 + ($4 - $2) * i / steps ))
        settle
        i=$((i + 1))
    done
    xdotool mouseup "$button"
    settle
}
kestro_start select -- --qa "@$tmp/select.qa"
kestro_wait_step 4
drag 386 344 586 444            # image (50, 50) to (250, 150)
# Only for a person looking (KESTRO_SHOTS): a capture takes long enough to eat into the hold.
[ -z "${KESTRO_SHOTS:-}" ] || import -window root "$tmp/selected.png" 2>/dev/null || true
kestro_still_at 4
kestro_wait_step 6
xdotool keydown shift
drag 436 394 636 454            # image (100, 100) towards (300, 160): 60 square
xdotool keyup shift
kestro_still_at 6
kestro_wait_step 8
drag 700 700 650 650 2          # middle drag: pans, selection kept
kestro_still_at 8
kestro_wait_pass
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/selected.png" "$tmp/after.png" "$KESTRO_SHOTS/"
