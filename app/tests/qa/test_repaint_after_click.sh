#!/bin/sh
# A click that changes what is shown leaves a screen that is up to date
# without the pointer moving again: a ratio chip of the crop size popup
# (the popup closes, the crop rectangle and the readouts follow). The
# window, read back by the X server after the click, must equal the window
# after the pointer has left and come back, which forces fresh frames. No
# QA script runs: the runner would draw every frame.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=repaint.err
convert -size 900x500 xc:'#4080c0' "$tmp/photo.png"
kestro_start repaint -- "$tmp/photo.png"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
kestro_frames_pass 5

settled() {  # settled NAME: the window, once frames have stopped
    sleep 1.5
    import -window "$wid" "$tmp/$1.png"
}
# click_then_compare NAME X Y: clicks at (X, Y) without moving afterwards;
# the window then must not change when the pointer leaves and comes back.
click_then_compare() {
    xdotool mousemove "$2" "$3"
    kestro_frames_pass 3
    xdotool click 1
    settled "$1"
    xdotool mousemove 5 5
    kestro_frames_pass 3
    xdotool mousemove "$2" "$3"
    settled "$1-fresh"
    diff=$(compare -metric AE "$tmp/$1.png" "$tmp/$1-fresh.png" null: 2>&1 || true)
    [ "$diff" = 0 ] || fail "$1: the screen after the click was stale ($diff pixels differ)"
}

xdotool key c
kestro_frames_pass 5
xdotool mousemove 180 72
kestro_frames_pass 3
xdotool click 1
kestro_frames_pass 5
click_then_compare ratio_chip 107 230
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/ratio_chip.png" "$KESTRO_SHOTS/"
