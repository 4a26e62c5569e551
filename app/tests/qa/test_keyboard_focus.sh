#!/bin/sh
# Tab walks the kit's widgets and Space or Enter click the focused one:
# in the unsaved-changes prompt Tab reaches "Don't Save", which shows the
# focus ring (outside its edge, nothing inside changes) in light and dark;
# the next reaches Cancel (left to right, although the row is laid out from
# Save at its right end), and Enter then answers Cancel instead of the
# prompt's default Save. In Canvas
# size, Tab passes the two number fields to the "+10" chip: Space and Enter
# each add its border and do not apply; after a click (which hides the
# ring and ends the focus) Shift+Tab starts from the last button, Apply,
# which Enter clicks. In the main window a ring on a
# top-bar button takes the arrow keys; Escape, or a click on the canvas,
# hides it and gives them back to the Move tool's nudge.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="stderr keys.err"

qa_run "new:800,600;dlg:unsaved;wait:3;shot:$tmp/light_before.png;tab;wait:3;shot:$tmp/light_ring.png;tab;key:Enter;wait:5;assert:layers=1;
action:theme_dark;new:800,600;dlg:unsaved;wait:3;shot:$tmp/dark_before.png;tab;wait:3;shot:$tmp/dark_ring.png;key:Escape;wait:5;
dlg:canvas;tab;tab;tab;key:Space;wait:2;key:Enter;wait:3;assert:size=800x600;click:510,94;wait:2;key:shift+Tab;key:Enter;wait:5;assert:size=840x640;assert:undo=1;
tab;wait:2;key:Right;wait:3;assert:layer=20,20,800,600;key:Escape;wait:2;key:Right;wait:3;assert:layer=21,20,800,600;
tab;wait:2;key:Right;wait:3;assert:layer=21,20,800,600;click:300,450;wait:2;key:Right;wait:3;assert:layer=22,20,800,600;quit"
if grep -E '^qa: (ASSERT FAILED|unknown)' "$tmp/stderr" >&2; then fail "the script went wrong"; fi

python3 - "$tmp" "$here" <<'PY' || fail "no focus ring around the focused button"
import sys
tmp = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from screen_pixels import load_rgb
for theme in ("light", "dark"):
    w, h, before = load_rgb("%s/%s_before.png" % (tmp, theme))
    _, _, ring = load_rgb("%s/%s_ring.png" % (tmp, theme))
    changed = [(i // 3 % w, i // 3 // w) for i in range(0, len(before), 3) if before[i:i + 3] != ring[i:i + 3]]
    if not changed:
        sys.exit("%s: Tab changed nothing" % theme)
    xs, ys = [p[0] for p in changed], [p[1] for p in changed]
    x0, y0, x1, y1 = min(xs), min(ys), max(xs) + 1, max(ys) + 1
    # "Don't Save", 28 points high, on the prompt's left, with a 3-point ring.
    if not (34 - 2 <= y1 - y0 <= 34 + 2 and 60 <= x1 - x0 <= 160 and x1 < w // 2):
        sys.exit("%s: the change covers %dx%d at %d,%d" % (theme, x1 - x0, y1 - y0, x0, y0))
    # The ring's corners are rounder than the button's; its face stays.
    inside = [p for p in changed if x0 + 8 <= p[0] < x1 - 8 and y0 + 5 <= p[1] < y1 - 5]
    if inside:
        sys.exit("%s: %d pixels inside the button changed" % (theme, len(inside)))
    blue = [p for p in changed if ring[(p[1] * w + p[0]) * 3 + 2] > ring[(p[1] * w + p[0]) * 3] + 25]
    if len(blue) < len(changed) * 0.8:
        sys.exit("%s: %d of %d changed pixels are not the ring's blue" % (theme, len(changed) - len(blue), len(changed)))
PY
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp"/*_ring.png "$KESTRO_SHOTS/"

# The same with the real keyboard: Tab, then Shift+Tab (X11 reports it as
# ISO_Left_Tab) wrapping to Save, Shift+Tab to Cancel, which Return
# answers; a further Enter then finds no prompt.
printf 'new:800,600\ndlg:unsaved\nwait:20000\nassert:layers=1\nkey:Enter\nwait:5\nassert:layers=1\nquit\n' > "$tmp/keys.qa"
kestro_start keys -- --qa "@$tmp/keys.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
kestro_wait_step 3
for k in Tab shift+Tab shift+Tab Return; do
    xdotool key "$k"
    kestro_frames_pass 3
done
kestro_still_at 3
kestro_wait_pass
