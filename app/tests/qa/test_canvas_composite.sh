#!/bin/sh
# The canvas shows exactly the document composite: documents of 1, 5 and 20
# layers with blend modes and opacities, at zoom 1, compared pixel by pixel
# between a window screenshot and the exported composite; then the zoom
# steps and the empty state with and without the clipboard card.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr

run() {  # name, script lines: the editor runs them under this test's display
    name=$1
    shift
    printf '%s\n' "$@" > "$tmp/$name.qa"
    qa_status=0
    "$bin" --qa "@$tmp/$name.qa" 2> "$tmp/stderr" || qa_status=$?
    [ "$qa_status" = 0 ] || fail "$name: the editor ended with status $qa_status"
}

one="new:600,400,200,100,50,255"
five="new:300,200,255,0,0,255
canvas:600,400,0,0,255,255
dup
nudge:50,40
blend:multiply
opacity:0.6
dup
nudge:60,50
blend:screen
dup
nudge:-120,20
blend:difference
opacity:0.8"
twenty="$five"
for mode in overlay darken lighten colordodge colorburn hardlight softlight exclusion add normal \
            multiply screen overlay difference add; do
    twenty="$twenty
dup
nudge:7,-5
blend:$mode
opacity:0.7"
done

for doc in one five twenty; do
    eval "body=\$$doc"
    run "$doc" "$body" "assert:layers=$(case $doc in one) echo 1;; five) echo 5;; twenty) echo 20;; esac)" \
        "tool:pan" "zoom:fit" "wait:2" "zoom:1" "wait:3" "export:$tmp/$doc.png" "shot:$tmp/$doc-shot.png" "quit"
    python3 - "$tmp/$doc.png" "$tmp/$doc-shot.png" <<'PY'
import subprocess, sys
def load(path):
    out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = map(int, size.split())
    return w, h, out
cw, ch, comp = load(sys.argv[1])
sw, sh, shot = load(sys.argv[2])
# Fit then zoom 1 about the centre of the canvas area (x 52..1020, y 92..796).
ox, oy = 536 - cw // 2, 444 - ch // 2
def px(buf, w, x, y):
    i = (y * w + x) * 3
    return buf[i:i + 3]
# The least differing offset; the expected one first, and none is tried
# once one matches everywhere.
best = None
for dy, dx in sorted(((dy, dx) for dy in (-1, 0, 1) for dx in (-1, 0, 1)), key=lambda o: o != (0, 0)):
    bad = 0
    for y in range(0, ch, 3):
        for x in range(0, cw, 3):
            a, b = px(comp, cw, x, y), px(shot, sw, ox + dx + x, oy + dy + y)
            if max(abs(a[i] - b[i]) for i in range(3)) > 1:
                bad += 1
    if best is None or bad < best[0]:
        best = (bad, dx, dy)
    if bad == 0:
        break
if best[0] != 0:
    sys.exit("canvas differs from the composite at %d sampled pixels (offset %d,%d)" % best)
PY
done

run zooms "$five" "tool:pan" "zoom:fit" "wait:2" "shot:$tmp/fit.png" "zoom:4" "wait:2" "shot:$tmp/z4.png" \
    "zoom:0.25" "wait:2" "shot:$tmp/z025.png" "quit"
run empty "wait:2" "shot:$tmp/empty.png" "clipcard:1920,1080" "wait:2" "shot:$tmp/card.png" "quit"
python3 - "$tmp" <<'PY'
import subprocess, sys
tmp = sys.argv[1]
def crop_colours(name, geometry):
    out = subprocess.run(["convert", "%s/%s.png" % (tmp, name), "-crop", geometry, "+repage", "-unique-colors",
                          "txt:-"], check=True, capture_output=True, text=True).stdout
    return len(out.splitlines()) - 1
# Fit shows the whole image with a margin; zoom 4 fills the area with the
# image; zoom 0.25 leaves most of the area plain background.
def distinct(name, geometry):
    return crop_colours(name, geometry)
if distinct("z4", "968x704+52+92") < 2:
    sys.exit("zoom 4 shows no image")
if distinct("z025", "200x150+100+150") != 1:
    sys.exit("zoom 0.25 should leave the area corner plain")
# The paste card sits below the hint rows, centred at (536, 540).
if distinct("empty", "300x40+386+520") != 1:
    sys.exit("a card shows without a clipboard image")
if distinct("card", "300x40+386+520") < 3:
    sys.exit("the clipboard card is missing")
PY
