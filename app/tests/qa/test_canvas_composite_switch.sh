#!/bin/sh
# The canvas paints the document composite in place of the layers one by
# one where those cost too much. Forced both ways (KESTRO_CANVAS_COMPOSITE
# 1 and 0) on projects of 1, 20, 300 and 2,000 layers of mixed sizes,
# opacities, visibility and groups: at zoom 1 the composite form equals the
# exported PNG within 1 level and the layers drawn one by one come within
# a few; at zoom 2 and 0.5 the two forms agree but where layer edges are
# filtered; the composite form draws far fewer vertices. The canvas keeps
# no picture here (KESTRO_CANVAS_VIEW_CACHE=0): at rest both forms would
# show that one picture.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr

last_vertices() { tail -n 1 "$1" | tr ' ' '\n' | sed -n 's/^vertices=//p'; }

for count in 1 20 300 2000; do
    python3 "$here/mixed_layers_project.py" "$tmp/d$count.kzp" "$count"
    for mode in 1 0; do
        printf '%s\n' "assert:layers=$count" "tool:pan" "zoom:fit" "wait:2" "zoom:1" "wait:3" \
            "export:$tmp/d$count.png" "shot:$tmp/d$count-$mode-z1.png" "zoom:2" "wait:3" \
            "shot:$tmp/d$count-$mode-z2.png" "zoom:0.5" "wait:3" "shot:$tmp/d$count-$mode-z05.png" "quit" \
            > "$tmp/d$count.qa"
        status=0
        KESTRO_CANVAS_VIEW_CACHE=0 KESTRO_CANVAS_COMPOSITE=$mode KESTRO_FRAME_STATS="$tmp/d$count-$mode.stats" \
            "$bin" --qa "@$tmp/d$count.qa" "$tmp/d$count.kzp" 2> "$tmp/stderr" || status=$?
        [ "$status" = 0 ] || fail "$count layers (composite $mode): the editor ended with status $status"
    done
    /usr/bin/python3 - "$tmp/d$count" <<'PY' || fail "$count layers"
import sys
from PIL import Image, ImageChops
base = sys.argv[1]
def differences(a, b):
    """The largest difference of any channel, the mean of each pixel's
    largest, and the share of pixels more than 8 levels off."""
    r, g, b_ = ImageChops.difference(a, b).split()
    h = ImageChops.lighter(ImageChops.lighter(r, g), b_).histogram()
    n = sum(h)
    return max(i for i, v in enumerate(h) if v), sum(i * v for i, v in enumerate(h)) / n, sum(h[9:]) / n
export = Image.open(base + '.png').convert('RGB')
w, h = export.size
# Zoom 1 about the centre of the canvas area (x 52..1020, y 92..796).
ox, oy = 536 - w // 2, 444 - h // 2
def at_zoom_1(mode):
    shot = Image.open('%s-%s-z1.png' % (base, mode)).convert('RGB')
    # The least differing offset, the expected one first.
    return min((differences(shot.crop((ox + dx, oy + dy, ox + dx + w, oy + dy + h)), export), dx, dy)
               for dy in (0, -1, 1) for dx in (0, -1, 1))
(top, mean, _), dx, dy = at_zoom_1('1')
if top > 1:
    sys.exit('the composite at zoom 1: %d levels from the export (offset %d,%d)' % (top, dx, dy))
# Layer by layer the renderer rounds each blend to 8 bits: deep stacks
# drift a few levels from the export.
(top, mean, _), dx, dy = at_zoom_1('0')
if top > 4 or mean > 1.5:
    sys.exit('layer by layer at zoom 1: %d levels, %.2f on average, from the export' % (top, mean))
# Filtered views differ where a layer's edge is filtered with what lies
# under it (the composite) or alone (layer by layer): a few pixels by
# much, the rest as at zoom 1.
area = (52, 92, 1020, 796)
for zoom, most_mean, most_far in (('z2', 4.0, 0.12), ('z05', 1.0, 0.04)):
    a, b = (Image.open('%s-%s-%s.png' % (base, m, zoom)).convert('RGB').crop(area) for m in '10')
    top, mean, far = differences(a, b)
    if mean > most_mean or far > most_far:
        sys.exit('at %s the two forms differ by %.2f levels on average, %.1f %% by more than 8'
                 % (zoom, mean, 100 * far))
PY
    layers=$(last_vertices "$tmp/d$count-0.stats")
    composite=$(last_vertices "$tmp/d$count-1.stats")
    # A hundred quads at least, where the composite draws one.
    [ "$count" -lt 300 ] || [ $((composite + 400)) -lt "$layers" ] ||
        fail "$count layers: $composite vertices with the composite, $layers layer by layer"
done
