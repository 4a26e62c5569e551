#!/bin/sh
# A file dragged over the window from another program (an X11 drag source
# of our own) shows the drop overlay while it hovers, and the drop adds it
# as a layer. The window is read from outside (ImageMagick's import) so the
# shots are taken while the drag is held.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=xdnd.err
convert -size 50x40 xc:'rgb(0,0,255)' dragged.png
kestro_start xdnd -- --qa "new:400,300,255,255,255,255;wait:4294967295;quit"
# The document is open once the runner reaches the hold.
kestro_wait_step 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
sleep 1
import -window "$wid" before.png
"$KESTRO_XDND_SOURCE" "$wid" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) released drop "file://$PWD/dragged.png" &
source=$!
sleep 2
import -window "$wid" hover.png
touch released
wait $source
sleep 2
import -window "$wid" after.png
[ -z "${KEEP_SHOTS:-}" ] || cp ./*.png "$KEEP_SHOTS"/
pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# The overlay washes the whole canvas area; the dropped layer is small.
hover=$(pixels before.png hover.png)
[ "${hover%.*}" -gt 200000 ] || fail "the overlay changed only $hover pixels"
after=$(pixels before.png after.png)
[ "${after%.*}" -gt 1000 ] && [ "${after%.*}" -lt 100000 ] || fail "the drop changed $after pixels"
blue=$(convert after.png -alpha off -fill black +opaque '#0000FF' -fill white -opaque '#0000FF' -format '%[fx:round(mean*w*h)]' info:)
[ "$blue" -gt 1000 ] || fail "the dropped image is not on the canvas ($blue pixels)"
