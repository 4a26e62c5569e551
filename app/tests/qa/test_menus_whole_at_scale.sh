#!/bin/sh
# The menus are as wide as their longest row at every scale: at scale 2 a
# text measures in half points, and a menu a fraction too narrow cut the
# Japanese "名前を付けてプロジェクトを保存…" of the File menu to
# "…を保…". Its label is measured in the screenshot at 1× and at 2× (the
# smallest window, 720×480 points): at 2× it is twice as wide, give or
# take the rasterising, where a cut label loses a whole glyph.
# With KESTRO_SHOTS set the screenshots are kept there.
set -eu
here=$1
bin=${KESTRO_BIN:?KESTRO_BIN names the kestro executable}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
test_name=$(basename "$0" .sh)
fail() {
    echo "$test_name: $1" >&2
    exit 1
}
shots=${KESTRO_SHOTS:-$tmp/shots}
mkdir -p "$shots"
unset LIBGL_ALWAYS_SOFTWARE DBUS_SESSION_BUS_ADDRESS GDK_SCALE GDK_DPI_SCALE KESTRO_SCALE || true

for s in 1 2; do
    # The Menu button, then its File entry (points).
    cat > "$tmp/menu_$s.qa" <<QA
new:1000,1000,230,230,235,255
lang:ja
wait:2
click:27,26
wait:2
click:60,63
wait:3
shot:$shots/menu_file_ja_$s.png
quit
QA
    status=0
    XDG_CONFIG_HOME="$tmp/config_$s" KESTRO_LANG=en KESTRO_SCALE=$s \
        "$here/display.sh" --screen "$((720 * s))x$((480 * s))x24" "$bin" --qa "@$tmp/menu_$s.qa" \
        2> "$tmp/menu_$s.err" || status=$?
    if [ "$status" != 0 ] || grep -E '^qa: (ASSERT FAILED|unknown)' "$tmp/menu_$s.err" >&2; then
        cat "$tmp/menu_$s.err" >&2
        fail "the run at scale $s went wrong (status $status)"
    fi
done

python3 - "$shots" <<'PY' || fail "a menu cuts its label at scale 2"
import subprocess, sys
shots = sys.argv[1]
def label_width(s):
    path = "%s/menu_file_ja_%d.png" % (shots, s)
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                                   text=True).stdout.split())
    px = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    at = lambda x, y: px[(y * w + x) * 3:(y * w + x) * 3 + 3]
    # "Save project as…" is the File menu's fifth row, rows 26 points high
    # from 50 down, a 9-point separator after the third; its label starts 8
    # points into the row, at 232.
    top, left = 50 + 4 * 26 + 9, 224
    rows = range((top + 6) * s, (top + 20) * s)
    bg = at((left + 4) * s, (top + 2) * s)
    ink = [x for x in range((left + 4) * s, w) if any(sum(abs(a - b) for a, b in zip(at(x, y), bg)) > 90 for y in rows)]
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
