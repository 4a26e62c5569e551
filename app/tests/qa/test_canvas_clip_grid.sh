#!/bin/sh
# Layer content stays inside the image rectangle: a 1200×800 picture
# cropped to 16:9 shows a 16:9 rectangle of its pixels (the layer still
# reaches beyond the canvas). The pixel
# grid is grey 128 at alpha 70 (every fifth line 150) blended over the
# image: on white, grey and black.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"

qa_run "new:1200,800,255,0,0,255;crop:0,62,1200,675;action:crop_apply;wait:3;assert:size=1200x675;tool:pan;zoom:fit;wait:3;shot:$tmp/cropped.png;quit"
python3 - "$tmp" <<'PY' || fail "layer pixels outside the image rectangle"
import subprocess, sys
tmp = sys.argv[1]
def load(name):
    path = "%s/%s.png" % (tmp, name)
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = map(int, size.split())
    return w, h, subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
def red_box(name):
    w, h, px = load(name)
    xs, ys = [], []
    # The canvas area only (the colour swatch and the thumbnail are red too).
    for y in range(92, 796):
        for x in range(52, 1020):
            r, g, b = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
            if r > 2 * g + 40 and r > 2 * b + 40:
                xs.append(x)
                ys.append(y)
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1
x0, y0, x1, y1 = red_box("cropped")
ratio = (x1 - x0) / (y1 - y0)
if abs(ratio - 1200 / 675) > 0.01:
    sys.exit("the red area is %dx%d, not 16:9" % (x1 - x0, y1 - y0))
PY

qa_run "action:toggle_grid;new:600,400,255,255,255,255;zoom:4;wait:3;shot:$tmp/white.png;new:600,400,128,128,128,255;zoom:4;wait:3;shot:$tmp/grey.png;new:600,400,0,0,0,255;zoom:4;wait:3;shot:$tmp/black.png;quit"
python3 - "$tmp" <<'PY' || fail "grid lines are not grey 128 at alpha 70/150 over the image"
import collections, subprocess, sys
tmp = sys.argv[1]
# The middle of the canvas area, where the image fills the view.
geometry = "300x200+386+344"
want = {"white": [255, 220, 180], "grey": [128], "black": [0, 35, 75]}
for name, values in want.items():
    out = subprocess.run(["convert", "%s/%s.png" % (tmp, name), "-crop", geometry, "+repage", "-depth", "8",
                          "gray:-"], check=True, capture_output=True).stdout
    rows = [frozenset(out[y * 300:(y + 1) * 300]) for y in range(200)]
    # The rows between horizontal lines: the image and the vertical lines.
    common = collections.Counter(rows).most_common(1)[0][0]
    got, values = sorted(common), sorted(values)
    if len(got) != len(values) or any(abs(g - v) > 1 for g, v in zip(got, values)):
        sys.exit("%s: the rows show %s, expected %s" % (name, got, values))
PY
