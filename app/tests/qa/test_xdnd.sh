#!/bin/sh
# A file dragged over the window from another program (an X11 drag source
# of our own) shows the drop overlay while it hovers, and the drop adds it
# as a layer. The window is read from outside (ImageMagick's import) so the
# shots are taken while the drag is held.
set -eu
here=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -z "${KEEP_SHOTS:-}" ] || trap 'cp "$tmp"/*.png "$KEEP_SHOTS"/; rm -rf "$tmp"' EXIT
cd "$tmp"
convert -size 50x40 xc:'rgb(0,0,255)' dragged.png
cat > run.sh <<'INNER'
#!/bin/sh
set -eu
"$KESTRO_BIN" --qa "new:400,300,255,255,255,255;wait:4294967295;quit" 2> kestro.err &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
# The document is open once the runner reaches the hold.
for i in $(seq 1 600); do grep -q '^qa: wait:' kestro.err && break; sleep 0.1; done
# The toolkit's helper windows share the pid; the editor's has its class.
wid=$(xdotool search --onlyvisible --classname kestro | tail -n 1)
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
INNER
chmod +x run.sh
if ! "$here/xvfb.sh" ./run.sh; then
    cat kestro.err >&2 || true
    exit 1
fi
pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# The overlay washes the whole canvas area; the dropped layer is small.
hover=$(pixels before.png hover.png)
[ "${hover%.*}" -gt 200000 ] || { echo "the overlay changed only $hover pixels" >&2; exit 1; }
after=$(pixels before.png after.png)
[ "${after%.*}" -gt 1000 ] && [ "${after%.*}" -lt 100000 ] || { echo "the drop changed $after pixels" >&2; exit 1; }
blue=$(convert after.png -alpha off -fill black +opaque '#0000FF' -fill white -opaque '#0000FF' -format '%[fx:round(mean*w*h)]' info:)
[ "$blue" -gt 1000 ] || { echo "the dropped image is not on the canvas ($blue pixels)" >&2; exit 1; }
