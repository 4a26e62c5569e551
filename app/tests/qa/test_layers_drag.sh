#!/bin/sh
# The layers list with the real pointer: a row dragged with xdotool below
# the last row moves that layer to the bottom in one undo step, also when
# the list must scroll to show that row (held still there, in a window
# with or without a script), and ends when the layer is deleted
# meanwhile; and a 60-layer document draws no
# more of its list than a 12-layer one (rows outside the view are not
# drawn), judged by the frame's vertex count.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# Rows are 41 points apart, the first centred at y 155; names at x 1150.
cat > "$tmp/drag.qa" <<'QA'
new:400,300,200,40,40,255
rename:A
action:layer_new
rename:B
action:layer_new
rename:C
assert:active=C
wait:20000
assert:active=C
assert:layers=3
click:1150,155
wait:3
assert:active=B
click:1150,196
wait:3
assert:active=A
click:1150,237
wait:3
assert:active=C
undo
wait:3
click:1150,155
wait:3
assert:active=C
quit
QA
kestro_start drag -- --qa "@$tmp/drag.qa"
kestro_wait_step 8
xdotool mousemove 1150 155 mousedown 1
for y in 160 170 185 200 215 230 245 255 262; do
    kestro_frames_pass 2
    xdotool mousemove 1150 $y
done
kestro_frames_pass 3
# Only for a person looking (KESTRO_SHOTS): a capture takes long enough to eat into the hold.
[ -z "${KESTRO_SHOTS:-}" ] || import -window root "$tmp/dragging.png" 2>/dev/null || true
xdotool mouseup 1
kestro_frames_pass 3
kestro_still_at 8
kestro_wait_pass

# Delete pressed half way through the drag of the second row deletes the
# dragged layer and ends the drag: no other layer takes its place in the
# drag, neither the one now at its index nor the one now in its row, so
# the three left keep their order.
cat > "$tmp/deleted.qa" <<'QA'
new:400,300,200,40,40,255
rename:A
action:layer_new
rename:B
action:layer_new
rename:C
action:layer_new
rename:D
wait:20000
assert:layers=3
click:1150,155
wait:3
assert:active=D
click:1150,237
wait:3
assert:active=A
quit
QA
kestro_start deleted -- --qa "@$tmp/deleted.qa"
kestro_wait_step 9
xdotool mousemove 1150 196 mousedown 1
for y in 200 210 225 240 Delete 255 270 285 300 320 340; do
    kestro_frames_pass 2
    if [ "$y" = Delete ]; then
        xdotool key Delete
    else
        xdotool mousemove 1150 $y
    fi
done
kestro_frames_pass 3
xdotool mouseup 1
kestro_frames_pass 3
kestro_still_at 9
kestro_wait_pass

# A row held below the list's bottom edge scrolls the 40 rows of a list
# that shows about 12 until the last row is in view, and its release there
# puts the layer at the bottom: the opaque first layer then covers the
# shape that was on top. Without the scroll it would land among the rows
# in view, still above the first layer.
{
    echo "new:400,300,0,160,0,255"
    for _ in $(seq 1 38); do echo "action:layer_new"; done
    echo "fill:1"
    echo "shape:rect:100,100,300,200"
    echo "assert:layers=40"
    echo "wait:20000"
    echo "assert:pixel:200,150=0,160,0,255"
    echo "quit"
} > "$tmp/scroll.qa"
kestro_start scroll -- --qa "@$tmp/scroll.qa"
kestro_wait_step 43
xdotool mousemove 1150 155 mousedown 1
for y in 165 200 300 400 500 600 700; do
    kestro_frames_pass 2
    xdotool mousemove 1150 $y
done
# Held still: 1130 points of rows to bring in at 800 a second, at most
# 80 a frame: two seconds and then 20 frames bring in 1600 however fast
# the frames come.
sleep 2
kestro_frames_pass 20
xdotool mouseup 1
kestro_frames_pass 3
kestro_still_at 43
kestro_wait_pass

# The same drag in a window without a script, which draws only when asked:
# the row held still below the edge keeps the list scrolling by itself
# until the last row is in view.
{
    echo "new:400,300,0,160,0,255"
    for _ in $(seq 1 38); do echo "action:layer_new"; done
    echo "fill:1"
    echo "shape:rect:100,100,300,200"
    echo "save:$tmp/rows.kzp"
    echo "quit"
} > "$tmp/rows.qa"
"$bin" --qa "@$tmp/rows.qa" 2> "$tmp/rows.err" || fail "rows: the editor ended with status $?"
kestro_start still -- "$tmp/rows.kzp"
kestro_settle
# Paced by time: such a window draws no frame that a count could wait for.
xdotool mousemove 1150 155 mousedown 1
sleep 0.1
for y in 165 200 300 400 500 600 700; do
    xdotool mousemove 1150 $y
    sleep 0.1
done
sleep 2
xdotool mouseup 1
kestro_settle
# The canvas centre, image point (200, 150): the opaque first layer now
# covers the shape.
import -window root "$tmp/still.png"
set -- $(png_rgb "$tmp/still.png" 536 444)
[ "$1" -lt 30 ] && [ "$2" -gt 130 ] && [ "$3" -lt 30 ] ||
    fail "a row held still at the edge of a window without a script: the canvas centre is ($1,$2,$3), not the first layer's green"
kestro_stop

# The most vertices a frame of the list draws, after its thumbnails came.
list_vertices() {
    name=$1
    count=$2
    {
        echo "new:400,300,90,140,200,255"
        i=1
        while [ $i -lt "$count" ]; do echo "dup"; i=$((i + 1)); done
        echo "wait:60"
        echo "shot:$tmp/$name.png"
        echo "quit"
    } > "$tmp/$name.qa"
    KESTRO_FRAME_STATS="$tmp/$name.stats" "$bin" --qa "@$tmp/$name.qa" 2> "$tmp/$name.err" ||
        fail "$name: the editor ended with status $?"
    # The frames of the final wait: the list settled.
    awk -v s="$((count + 1))" '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] } }
        f["step"] == s && f["vertices"] > m { m = f["vertices"] } END { print m + 0 }' "$tmp/$name.stats"
}
few=$(list_vertices rows12 12)
many=$(list_vertices rows60 60)
[ "$few" -gt 0 ] || { echo "test_layers_drag: no frame statistics" >&2; exit 1; }
# The canvas draws a few vertices per layer and the list may add its
# scroll bar; a row costs well over a hundred (text, thumbnail, icons).
if [ "$many" -gt $((few + 48 * 16 + 200)) ]; then
    echo "test_layers_drag: 60 layers draw $many vertices, 12 layers $few" >&2
    exit 1
fi
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/dragging.png" "$tmp/rows60.png" "$KESTRO_SHOTS/"
