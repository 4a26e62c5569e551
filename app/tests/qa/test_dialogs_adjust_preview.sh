#!/bin/sh
# The Adjust colors preview on the canvas shows what Apply makes, at zoom 1
# and zoomed out, and only inside the selection when there is one: each
# preview is compared with the applied result seen under the same open
# dialog (its backdrop dims both alike).
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"

qa_run "new:600,400,200,100,50,255;tool:pan;zoom:1;wait:3;action:adjust;wait:3;shot:$tmp/o1.png;adjust:40,0,0,0,0;wait:5;shot:$tmp/p1.png;zoom:0.3;wait:5;shot:$tmp/p03.png;zoom:1;adjust:apply;wait:3;assert:pixel:10,10=251,151,101,255;action:adjust;wait:5;shot:$tmp/a1.png;zoom:0.3;wait:5;shot:$tmp/a03.png;zoom:1;adjust:cancel;undo;sel:0,0,300,400;action:adjust;wait:3;adjust:40,0,0,0,0;wait:5;shot:$tmp/part.png;adjust:apply;wait:3;assert:pixel:10,10=251,151,101,255;assert:pixel:590,10=200,100,50,255;action:adjust;wait:5;shot:$tmp/parta.png;quit"
python3 - "$tmp" <<'PY' || fail "the canvas preview differs from the applied result"
import subprocess, sys
tmp = sys.argv[1]
def at(name, x, y):
    out = subprocess.run(["convert", "%s/%s.png" % (tmp, name), "-crop", "1x1+%d+%d" % (x, y), "+repage", "-depth",
                          "8", "rgb:-"], check=True, capture_output=True).stdout
    return tuple(out)
def same(a, b, x, y):
    pa, pb = at(a, x, y), at(b, x, y)
    if max(abs(u - v) for u, v in zip(pa, pb)) > 1:
        sys.exit("%s %s at %d,%d: %s against %s" % (a, b, x, y, pa, pb))
# The image is centred on the canvas area's centre (536, 444): at zoom 1
# it spans 300 points either side, at 0.3 90.
for x, y in ((536, 444), (300, 300), (800, 600)):
    same("p1", "a1", x, y)
same("p03", "a03", 536, 444)
if at("p1", 536, 444) == at("o1", 536, 444):
    sys.exit("the preview does not change the canvas")
# The selection covers the image's left half.
same("part", "parta", 336, 444)
same("part", "parta", 736, 444)
if at("part", 336, 444) == at("part", 736, 444):
    sys.exit("the preview is not limited to the selection")
PY
