#!/bin/sh
# The menus are as wide as their longest row at every scale: at scale 2 a
# text measures in half points, and a menu a fraction too narrow cut the
# Japanese "名前を付けてプロジェクトを保存…" of the File menu to
# "…を保…". Its label is measured in the screenshot at 1× and at 2×: at 2×
# it is twice as wide, give or take the rasterising, where a cut label
# loses a whole glyph. With KESTRO_SHOTS set the screenshots are kept there.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
shots=${KESTRO_SHOTS:-$tmp}
mkdir -p "$shots"

for s in 1 2; do
    # The Menu button, then its File entry (points).
    KESTRO_SCALE=$s
    export KESTRO_SCALE
    qa_run "new:1000,1000,230,230,235,255;lang:ja;wait:2;click:27,26;wait:2;click:60,63;wait:3;shot:$shots/menu_file_ja_$s.png;quit"
    unset KESTRO_SCALE
    if grep -E '^qa: (ASSERT FAILED|unknown)' "$tmp/stderr" >&2; then fail "the script went wrong at scale $s"; fi
done

python3 - "$shots" "$here" <<'PY' || fail "a menu cuts its label at scale 2"
import sys
shots = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from screen_pixels import load_rgb
def label_width(s):
    w, h, px = load_rgb("%s/menu_file_ja_%d.png" % (shots, s))
    at = lambda x, y: px[(y * w + x) * 3:(y * w + x) * 3 + 3]
    # "Save project as…" is the File menu's fifth row, rows 26 points high
    # from 50 down, a 9-point separator after the third; its label starts 8
    # points into the row, at 232.
    top, left = 50 + 4 * 26 + 9, 224
    rows = range((top + 6) * s, (top + 20) * s)
    bg = at((left + 4) * s, (top + 2) * s)
    ink = [x for x in range((left + 4) * s, w) if any(sum(abs(a - b) for a, b in zip(at(x, y), bg)) > 90 for y in rows)]
    # Runs of ink, joined across the gaps between glyphs: the label, then
    # the shortcut.
    runs = []
    for x in ink:
        if runs and x - runs[-1][1] <= 8 * s:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    if len(runs) < 2:
        sys.exit("scale %d: no label and shortcut in the row" % s)
    print("scale %d: label %d px, %d px before the shortcut" % (s, runs[0][1] - runs[0][0] + 1, runs[1][0] - runs[0][1]))
    return runs[0][1] - runs[0][0] + 1
one, two = label_width(1), label_width(2)
if two < 2 * one - 6:
    sys.exit("the label is %d px at 2x, %d at 1x" % (two, one))
PY
