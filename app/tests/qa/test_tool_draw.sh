#!/bin/sh
# Real pointer drags with the drawing tools: a Pen stroke and a Rect,
# dragged with xdotool in the running window at zoom 1, then undone with the
# keyboard; each step is checked on the window's own pixels, polled until
# it shows (so the test does not depend on the frame rate).
set -eu
here=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
cat > run.sh <<'INNER'
#!/bin/sh
set -eu
bin=$1
# At zoom 1 the 400 × 200 image sits at (336, 344) in the window.
"$bin" --qa "new:400,200,255,255,255,255;zoom:1;wait:4294967295" 2> draw.err &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for i in $(seq 1 600); do grep -q '^qa: wait:' draw.err && break; sleep 0.1; done
wid=$(xdotool search --sync --name Kestro | head -1)
xdotool windowfocus --sync "$wid" || true

# The colour of image pixel (x, y) as shown, "#RRGGBB".
shown() {
    import -window "$wid" -crop "1x1+$((336 + $1))+$((344 + $2))" -depth 8 txt:- 2>/dev/null |
        tail -1 | grep -o '#[0-9A-F]\{6\}' | head -1
}
# Waits until image pixel (x, y) shows the colour.
expect() {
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
expect 200 100 "$red" "pen stroke"
expect 200 90 "$white" "beside the pen stroke"
xdotool key ctrl+z
expect 200 100 "$white" "pen stroke undone"
xdotool key ctrl+shift+z
expect 200 100 "$red" "pen stroke redone"

xdotool key u
sleep 0.5
drag 100 40 300 160
expect 200 40 "$red" "rect top edge"
expect 100 130 "$red" "rect left edge"
expect 200 130 "$white" "inside the rect"
xdotool key ctrl+z
expect 200 40 "$white" "rect undone"
expect 200 100 "$red" "the pen stroke stays"
INNER
chmod +x run.sh
if ! "$here/xvfb.sh" ./run.sh "$KESTRO_BIN"; then
    echo "---- draw.err" >&2
    cat draw.err >&2
    exit 1
fi
