#!/bin/sh
# Without a window system an interactive start ends at once with status 1
# and says which display is missing; a screenshot run still draws offscreen,
# in a window of the size it has on a screen.
set -eu
bin=${KESTRO_BIN:?KESTRO_BIN names the kestro executable}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/config"

# timeout's 124 shows a run that waited instead of ending.
status=0
timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY "$bin" 2> "$tmp/unset" || status=$?
[ "$status" = 1 ]
grep -qxF 'Error: no display to open the window on: DISPLAY is not set, WAYLAND_DISPLAY is not set' "$tmp/unset"

status=0
timeout 10 env -u WAYLAND_DISPLAY DISPLAY=:64999 "$bin" a.png 2> "$tmp/gone" || status=$?
[ "$status" = 1 ]
grep -qxF 'Error: no display to open the window on: cannot open DISPLAY ":64999", WAYLAND_DISPLAY is not set' "$tmp/gone"

env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --screenshot "$tmp/shot.png" 2> "$tmp/shot"
grep -qxF "qa: shot $tmp/shot.png" "$tmp/shot"
# The window of a run with a display: 1280 × 820.
identify -format '%m %wx%h' "$tmp/shot.png" | grep -qx 'PNG 1280x820'
