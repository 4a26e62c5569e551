#!/bin/sh
# While the view only moves, the canvas shows the picture it kept, moved,
# instead of drawing every tile again; what it shows is what drawing afresh
# (KESTRO_CANVAS_VIEW_CACHE=0) shows. A translucent photo over the
# checkerboard panned at fit (the kept picture shown while the drag goes
# on), and overlapping layers in small tiles panned zoomed in (drawn afresh
# while the drag uncovers new parts, kept once the view rests) and out; at
# 1× and 2×.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
. "$here/pointer_driver.sh"

convert -size 1921x1081 gradient:'rgba(200,120,40,0.8)-rgba(40,90,160,0.6)' -seed 3 -attenuate 0.4 \
    +noise Uniform "$tmp/photo.png"
photo="open:$tmp/photo.png
dup
nudge:-200,-90
opacity:0.5"
# Tiles of 256 pixels: many tiles, some leaving the view as it moves.
stack="open:$tmp/photo.png
dup
nudge:90,70
opacity:0.6
dup
nudge:-300,-200
visible:0
action:layer_new
dup
nudge:40,300
blend:multiply"

# run NAME CACHE SCALE ZOOM SCRIPT: the view panned by a middle drag, then
# the window's picture of it as $tmp/NAME-CACHE.png.
run() {
    name=$1-$2
    {
        printf '%s\n' "$5" "tool:pan" "zoom:$4" "wait:20" "wait:10000000" "shot:$tmp/$name.png" "quit"
    } > "$tmp/$name.qa"
    steps=$(grep -c '' "$tmp/$name.qa")
    tiles=8192
    [ "$1" = "${1#stack}" ] || tiles=256
    KESTRO_MAX_TEX=$tiles KESTRO_SCALE=$3 KESTRO_CANVAS_VIEW_CACHE=$2 kestro_start "$name" 1600 1000 -- --qa "@$tmp/$name.qa"
    kestro_wait_step $((steps - 2))
    kestro_steps_drag 500 450 2 12 9 -6
    kestro_steps_drag 500 450 2 6 -15 8
    kestro_frames_pass 5
    kestro_still_at $((steps - 2))
    kestro_wait_pass
}
reused() { grep -c 'canvas_reused=1' "$tmp/$1.stats" || true; }

for scale in 1 2; do
    for case in "photo fit" "stack 2" "stack 0.5"; do
        set -- $case
        eval "script=\$$1"
        id=$1-z$2-s$scale
        run "$id" 1 "$scale" "$2" "$script"
        run "$id" 0 "$scale" "$2" "$script"
        # The whole window but its status line, within a level: the
        # shifted geometry rounds a layer's edge samples a hair apart. The
        # set-up's status message goes 9 s after it came, which on a busy
        # machine one run's shot may pass and the other's not.
        /usr/bin/python3 - "$tmp/$id-1.png" "$tmp/$id-0.png" "$scale" <<'PY' || fail "$id: the kept picture is not the picture drawn afresh"
import sys
from PIL import Image, ImageChops
a, b = (Image.open(p).convert('RGB') for p in sys.argv[1:3])
if a.size != b.size:
    sys.exit(f'windows of {a.size} and {b.size}')
above_status = (0, 0, a.width, a.height - 24 * int(sys.argv[3]))
a, b = a.crop(above_status), b.crop(above_status)
r, g, b_ = ImageChops.difference(a, b).split()
h = ImageChops.lighter(ImageChops.lighter(r, g), b_).histogram()
worst = max(i for i, v in enumerate(h) if v)
if worst > 1:
    sys.exit(f'{sum(h[1:])} pixels differ, by up to {worst} levels')
PY
        [ "$(reused "$id-0")" = 0 ] || fail "$id: the canvas kept its picture with the cache off"
        [ "$(reused "$id-1")" -gt 0 ] || fail "$id: the canvas never showed its kept picture"
    done
done
# Panned at fit, the whole picture stays kept: the drag's frames show it.
[ "$(reused photo-zfit-s1-1)" -ge 18 ] || fail "photo at fit: only $(reused photo-zfit-s1-1) frames showed the kept picture"
