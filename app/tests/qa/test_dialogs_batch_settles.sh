#!/bin/sh
# A batch run that ends in a live window while the pointer rests: the
# frames the window asks for on their own leave the finished dialog as any
# later input shows it (its full height, no scroll bar left from the
# running state, rows at the full width), and its cards rest at 60 %
# opacity, titles included.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=settles.err
mkdir photos
for i in 1 2 3 4 5 6; do convert -size 64x48 "xc:rgb($((i * 30)),90,10)" "photos/p$i.png"; done
for i in 1 2 3; do head -c 3000 /dev/urandom > "photos/broken$i.png"; done
kestro_start settles 1280 820 --
kestro_settle
xdotool mousemove 640 500
xdotool windowfocus --sync "$wid"
xdotool key ctrl+shift+b
kestro_settle
"$KESTRO_XDND_SOURCE" "$wid" 640 400 released drop "file://$PWD/photos" &
source=$!
kestro_frames_pass 5
touch released
wait $source
kestro_settle
import -window "$wid" listed.png
# Run, the bottom-right button with files listed.
xdotool mousemove 875 288
kestro_settle
xdotool click 1
kestro_settle
import -window "$wid" finished.png
frames=$(kestro_frames)
xdotool key Pause
while [ "$(kestro_frames)" = "$frames" ]; do sleep 0.05; done
kestro_settle
import -window "$wid" idle.png
xdotool mousemove 876 288
kestro_settle
import -window "$wid" moved.png
[ -z "${KESTRO_SHOTS:-}" ] || cp listed.png finished.png idle.png moved.png "$KESTRO_SHOTS/"
kestro_stop
for shot in finished idle; do
    differ=$(compare -metric AE "$shot.png" moved.png null: 2>&1 || true)
    [ "$differ" = 0 ] || fail "a 1-pixel pointer move changed $differ pixels of the $shot dialog"
done

# The Crop card's title: its darkest pixel is the text colour while the
# list waits, and that colour at 60 % over the card's own (faded) fill
# once the run has finished.
python3 - "$here" <<'PY' || fail "the finished run's cards are not at 60 %"
import sys
sys.path.insert(0, sys.argv[1])
from screen_pixels import load_rgb

def darkest(path, x0, y0, x1, y1):
    w, _, rgb = load_rgb(path)
    px = [tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]) for y in range(y0, y1) for x in range(x0, x1)]
    return min(px, key=sum)

def at(path, x, y):
    w, _, rgb = load_rgb(path)
    return tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3])

# The row of file buttons above the listed cards is gone once it runs.
text = darkest("listed.png", 414, 188, 452, 205)
fill = at("finished.png", 500, 160)
want = tuple(round(0.6 * t + 0.4 * f) for t, f in zip(text, fill))
got = darkest("finished.png", 414, 150, 452, 167)
if any(abs(g - w) > 2 for g, w in zip(got, want)):
    sys.exit("title %s, want %s (text %s at 60 %% over %s)" % (got, want, text, fill))
PY
