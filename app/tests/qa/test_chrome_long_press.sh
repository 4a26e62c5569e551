#!/bin/sh
# A long press on a tool palette slot, held with the real pointer, opens
# the slot's family popup (a short click only chooses the slot's tool):
# the arrow is then chosen from the popup.
set -eu
here=$1
bin=${KESTRO_BIN:?KESTRO_BIN names the kestro executable}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/run.sh" <<'INNER'
#!/bin/sh
set -eu
here=$1
bin=$2
tmp=$3
. "$here/pointer_driver.sh"
trap 'kestro_stop' EXIT

# The shapes slot is at 26,329; its popup lists the arrow at 100,436.
cat > "$tmp/press.qa" <<'QA'
new:800,600
click:26,329
wait:5
assert:tool=rect
click:100,436
wait:5
assert:tool=rect
click:26,80
wait:5
assert:tool=move
wait:150
click:100,436
wait:5
assert:tool=arrow
quit
QA
kestro_start press -- --qa "@$tmp/press.qa"
kestro_wait_step 11
xdotool mousemove 26 329 mousedown 1
sleep 0.6
kestro_frames_pass 3
import -window root "$tmp/long_press.png" 2>/dev/null || true
xdotool mouseup 1
kestro_frames_pass 2
xdotool mousemove 300 600
kestro_frames_pass 3
kestro_still_at 11
if ! kestro_wait_exit; then
    echo "test_chrome_long_press: the script failed" >&2
    grep '^qa: ' "$tmp/press.err" >&2 || cat "$tmp/press.err" >&2
    exit 1
fi
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/long_press.png" "$KESTRO_SHOTS/"
INNER
chmod +x "$tmp/run.sh"
"$here/xvfb.sh" "$tmp/run.sh" "$here" "$bin" "$tmp"
