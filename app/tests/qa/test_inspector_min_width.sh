#!/bin/sh
# The inspector at its least width, reached as a user does: its left edge
# dragged with the real pointer (xdotool) as far right as it goes. Its
# labels stay clear of the controls beside them in English, German and
# French: "Pass Through" of a group's blend face before its lock icon, and
# "Copy after every crop" before its switch. Judged by the pixels of the
# row: the control at its right end is ink of its own, with a gap before it.
# With KESTRO_SHOTS set the screenshots are kept in that folder.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
shots=${KESTRO_SHOTS:-$tmp}
mkdir -p "$shots"

# Four commands, then the hold in which the driver drags.
{
    printf 'new:1200,800,230,230,235,255\naction:layer_new\naction:layer_group\nwait:200\n'
    for lang in en de fr; do printf 'lang:%s\nwait:3\nshot:%s/group_%s.png\n' "$lang" "$shots" "$lang"; done
    echo "action:tool_crop"
    for lang in en de fr; do printf 'lang:%s\nwait:3\nshot:%s/crop_%s.png\n' "$lang" "$shots" "$lang"; done
    echo "quit"
} > "$tmp/minw.qa"
failure_logs="$tmp/minw.err"
kestro_start minw -- --qa "@$tmp/minw.qa"
kestro_wait_step 4
# The edge is the panel's first 4 points (260 wide at first, in 1280).
kestro_drag 1021 400 1121 400
kestro_still_at 4
kestro_wait_pass

python3 - "$shots" <<'PY' || fail "a label runs under the control beside it at the least inspector width"
import subprocess, sys
shots = sys.argv[1]
def load(name):
    path = "%s/%s.png" % (shots, name)
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                                   text=True).stdout.split())
    px = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return w, lambda x, y: px[(y * w + x) * 3:(y * w + x) * 3 + 3]
far = lambda a, b: sum(abs(i - j) for i, j in zip(a, b)) > 60
def runs(columns):
    """Runs of ink columns; gaps under 3 columns (between strokes) join."""
    out = []
    for x in columns:
        if out and x - out[-1][1] <= 3:
            out[-1][1] = x
        else:
            out.append([x, x])
    return out
def control_clear(name, at, rows, left, right, bg, widest):
    ink = [x for x in range(left, right) if any(far(at(x, y), bg) for y in rows)]
    r = runs(ink)
    if len(r) < 2:
        sys.exit("%s: no label beside the control" % name)
    gap, width = r[-1][0] - r[-2][1] - 1, r[-1][1] - r[-1][0] + 1
    print("%s: control %d px wide, %d px after the label" % (name, width, gap))
    if width > widest or gap < 5:
        sys.exit("%s: the label runs under the control" % name)
bad = False
for lang in ("en", "de", "fr"):
    w, at = load("group_" + lang)
    panel = at(w - 200, 130)
    # The panel's left edge, one pixel at 220 from the right.
    edge = [at(w - 222 + i, 400) for i in range(5)]
    if not (edge[0] == edge[1] and edge[3] == edge[4] and edge[2] != edge[1] and edge[2] != edge[3]):
        sys.exit("group_%s: the inspector's edge is not at 220 points: %s" % (lang, edge))
    # The blend face: its border, the fill inside, the lock icon last.
    y = 105
    face_left = next(x for x in range(w - 216, w) if far(at(x, y), panel))
    face_right = next(x for x in range(face_left + 1, w) if at(x, y) == at(x + 1, y) == at(x + 2, y) == panel) - 1
    control_clear("group_" + lang, at, range(99, 112), face_left + 3, face_right - 2, at(face_left + 3, y), 16)
    # "Copy after every crop" and its switch, at the foot of the crop readouts.
    w, at = load("crop_" + lang)
    control_clear("crop_" + lang, at, range(746, 768), w - 216, w - 4, panel, 40)
PY
