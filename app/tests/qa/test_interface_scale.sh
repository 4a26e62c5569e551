#!/bin/sh
# The interface at 1×, 1.5× and 2× (KESTRO_SCALE), each on an X screen of
# its size: the window is its size in points times the scale, shows the
# same layout, the chrome's one-point edge lines lie at their points times
# the scale as crisp whole pixels in the same colour, and a checker of
# single pixels at 100 % comes out on the screen pixel for pixel. English
# and Japanese. Then Xft.dpi changes under an open window: it takes the new
# scale, keeps its size in points and draws as one started at that scale.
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

convert -size 64x48 xc:black -fx '(i+j)%2' -type TrueColor "PNG24:$tmp/checker.png"

for s in 1 1.5 2; do
    w=$(awk "BEGIN { printf \"%d\", 1280 * $s + 0.5 }")
    h=$(awk "BEGIN { printf \"%d\", 820 * $s + 0.5 }")
    cat > "$tmp/scale_$s.qa" <<QA
open:$tmp/checker.png
action:tool_pan
zoom:1
wait:3
shot:$shots/scale_${s}_en.png
lang:ja
action:theme_dark
wait:3
shot:$shots/scale_${s}_ja.png
quit
QA
    status=0
    XDG_CONFIG_HOME="$tmp/config_$s" KESTRO_LANG=en KESTRO_SCALE=$s \
        "$here/display.sh" --screen "$((w + 100))x$((h + 100))x24" "$bin" --qa "@$tmp/scale_$s.qa" \
        2> "$tmp/scale_$s.err" || status=$?
    if [ "$status" != 0 ] || grep -E '^qa: (ASSERT FAILED|unknown)' "$tmp/scale_$s.err" >&2; then
        cat "$tmp/scale_$s.err" >&2
        fail "the run at scale $s went wrong (status $status)"
    fi
    for lang in en ja; do
        f="$shots/scale_${s}_$lang.png"
        got=$(identify -format '%wx%h' "$f")
        [ "$got" = "${w}x$h" ] || fail "$(basename "$f") is $got, not ${w}x$h"
        convert "$f" -depth 8 "rgb:$tmp/scale_${s}_$lang.rgb"
    done
done

python3 - "$tmp" <<'PY' || fail "see above"
import re, sys
tmp = sys.argv[1]
ok = True

def load(s, lang):
    w, h = round(1280 * s), round(820 * s)
    return w, h, open(f"{tmp}/scale_{s}_{lang}.rgb", "rb").read()

def px(img, x, y):
    w, _, data = img
    i = (y * w + x) * 3
    return data[i:i + 3]

def device(points, s):  # the device pixel a point edge snaps to, halves away from zero
    return int(points * s + 0.5)

# The chrome's edge lines in points (x0, y0, dx, dy): along the top bar's,
# the options bar's and the status bar's edges and the tool palette's and
# the inspector's.
lines = [(300, 51, 0, 1), (300, 91, 0, 1), (300, 820 - 24, 0, 1), (51, 300, 1, 0), (1280 - 260, 300, 1, 0)]
for lang in ("en", "ja"):
    base = load(1, lang)
    for s in (1, 1.5, 2):
        img = load(s, lang)
        name = f"scale {s} {lang}"
        for x, y, dx, dy in lines:
            at = lambda k: px(img, device(x + 0.5, s) if dy else k, k if dy else device(y + 0.5, s))
            pos = y if dy else x
            first, end = device(pos, s), device(pos + 1, s)
            want = px(base, x, y)
            inside = [at(k) for k in range(first, end)]
            before = [at(first - 2), at(first - 1)]
            after = [at(end), at(end + 1)]
            if (any(c != want for c in inside) or before[0] != before[1] or after[0] != after[1]
                    or before[1] == want or after[0] == want):
                print(f"{name}: the line at {x},{y} is not crisp: {before} {inside} {after}, wanted {want}")
                ok = False
        # The checker at 100 %: a run of 64 alternating black and white
        # pixels in 48 rows, one above the other, each pixel as the image has it.
        w, h, data = img
        found = None
        # The image's first pixel is black.
        run = re.compile(rb"(?:\x00\x00\x00\xff\xff\xff){32}")
        for y in range(h):
            row = data[y * w * 3:(y + 1) * w * 3]
            m = next((m for m in run.finditer(row) if m.start() % 3 == 0), None)
            if m:
                found = (m.start() // 3, y)
                break
        if found is None:
            print(f"{name}: no single-pixel checker on the screen")
            ok = False
            continue
        x0, y0 = found
        wrong = 0
        for j in range(48):
            for i in range(64):
                wrong += px(img, x0 + i, y0 + j) != (b"\xff\xff\xff" if (i + j) % 2 else b"\x00\x00\x00")
        if wrong:
            print(f"{name}: {wrong} checker pixels differ from the image at {x0},{y0}")
            ok = False
sys.exit(0 if ok else 1)
PY

# The same layout: each scale brought back to 1280×820 differs from 1× in
# few pixels (the text is drawn afresh at each size; a panel out of place
# would change tens of thousands).
for s in 1.5 2; do
    for lang in en ja; do
        convert "$shots/scale_${s}_$lang.png" -filter box -resize 1280x820! "$tmp/back.png"
        d=$(compare -metric AE -fuzz 25% "$shots/scale_1_$lang.png" "$tmp/back.png" null: 2>&1 || true)
        [ "$d" -lt 20000 ] || fail "scale $s $lang: $d pixels differ from 1×"
    done
done

# The live change: Xft.dpi goes from 96 to 192 once the first shot is out.
cat > "$tmp/live.qa" <<QA
open:$tmp/checker.png
action:tool_pan
zoom:1
wait:3
shot:$tmp/live_before.png
wait:20000
shot:$shots/scale_live.png
quit
QA
cat > "$tmp/live.sh" <<SH
#!/bin/sh
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "\$(printf 'Xft.dpi:\\t96\\n')"
# The hold after the first shot lasts until the window has taken the new
# scale and drawn a few frames at it (the release file ends it).
: > "$tmp/live.stats"
KESTRO_FRAME_STATS="$tmp/live.stats" KESTRO_QA_RELEASE="$tmp/live.release" "$bin" --qa "@$tmp/live.qa" 2> "$tmp/live.err" &
pid=\$!
for _ in \$(seq 1 600); do
    [ -s "$tmp/live_before.png" ] && break
    sleep 0.05
done
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "\$(printf 'Xft.dpi:\\t192\\n')"
for _ in \$(seq 1 600); do
    wid=\$(xdotool search --classname kestro 2>/dev/null | tail -n 1)
    [ -n "\$wid" ] && xdotool getwindowgeometry "\$wid" | grep -q 'Geometry: 2560x1640' && break
    sleep 0.05
done
frames=\$(wc -l < "$tmp/live.stats")
for _ in \$(seq 1 600); do
    [ "\$(wc -l < "$tmp/live.stats")" -ge \$((frames + 5)) ] && break
    sleep 0.05
done
: > "$tmp/live.release"
wait "\$pid"
SH
chmod +x "$tmp/live.sh"
XDG_CONFIG_HOME="$tmp/config_live" KESTRO_LANG=en "$here/display.sh" --screen 2700x1800x24 "$tmp/live.sh" ||
    { cat "$tmp/live.err" >&2; fail "the run with a change of Xft.dpi went wrong"; }
expect_size() {
    got=$(identify -format '%wx%h' "$1")
    [ "$got" = "$2" ] || fail "$(basename "$1") is $got, not $2"
}
expect_size "$tmp/live_before.png" 1280x820
expect_size "$shots/scale_live.png" 2560x1640
# The chrome with its texts (the bars, the inspector) as a start at 2×
# draws it; the image keeps its place in points and its 100 %.
for crop in 2560x180+0+0 520x1400+2040+180; do
    convert "$shots/scale_2_en.png" -crop "$crop" +repage "$tmp/want.png"
    convert "$shots/scale_live.png" -crop "$crop" +repage "$tmp/got.png"
    d=$(compare -metric AE -fuzz 10% "$tmp/want.png" "$tmp/got.png" null: 2>&1 || true)
    [ "$d" -lt 50 ] || fail "after the change to 2×, $d pixels of $crop differ from a start at 2×"
done

# A window larger than the screen at its scale (1280 × 820 at 2× on a
# 1600 × 1000 screen) is fitted into the screen's work area, not pushed
# off it: its screenshot, the whole window, is the screen's size.
printf 'wait:3\nshot:%s\nquit\n' "$shots/scale_fit.png" > "$tmp/fit.qa"
XDG_CONFIG_HOME="$tmp/config_fit" KESTRO_LANG=en GDK_SCALE=2 \
    "$here/display.sh" "$bin" --qa "@$tmp/fit.qa" 2> "$tmp/fit.err" ||
    { cat "$tmp/fit.err" >&2; fail "the run at 2× on a small screen went wrong"; }
expect_size "$shots/scale_fit.png" 1600x1000
