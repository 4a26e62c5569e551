#!/bin/sh
# Frame budgets in the real window: the editor runs under Xvfb at 1600×1000
# with KESTRO_FRAME_STATS set, a QA script builds each scene's document,
# xdotool drives the pointer where a scene needs it, and the per-frame lines
# the program writes are summed over the scene. Every scene is compared with
# the same window holding no document. A scene whose tool or dialog does
# not work yet (nothing on the canvas changed) reports "n/a".
#
#   frame_budgets.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inner" ]; then
    build=$(cd "${1:?usage: frame_budgets.sh BUILD_DIR}" && pwd)
    exec "$root/app/tests/qa/xvfb.sh" "$0" --inner "$build/app/kestro"
fi
bin=$2
tmp=$(mktemp -d)
. "$root/app/tests/qa/pointer_driver.sh"
trap 'kestro_stop; rm -rf "$tmp"' EXIT
W=1600
H=1000
# The canvas middle of the full-screen window, away from the panels.
CX=700
CY=520
SCENE_SECONDS=3

# start NAME ARGS...: the window up and full screen; $stats its figures.
start() {
    n_=$1
    shift
    kestro_start "$n_" $W $H -- "$@"
    stats=$driver_stats
}
# A QA script: the scene's set-up, then a hold the driver ends by killing
# the window. Prints the number of set-up commands.
script() {
    name=$1
    shift
    : > "$tmp/$name.qa"
    for c in "$@"; do echo "$c" >> "$tmp/$name.qa"; done
    echo "wait:10000000" >> "$tmp/$name.qa"
    echo $#
}

# sums FILE FIRST LAST [MIN_STEP MAX_STEP]: frames, update ms/frame, frame
# ms/frame, bytes uploaded/frame, vertices/frame, icon rasterisations over
# the lines FIRST..LAST (and steps in MIN..MAX).
sums() {
    awk -v a="$2" -v b="$3" -v s0="${4:-0}" -v s1="${5:-1000000000}" '
        function v(key,   i, kv) { for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) return kv[2] } }
        NR >= a && NR <= b && v("step") >= s0 && v("step") <= s1 {
            n++; u += v("update_us"); f += v("frame_us"); up += v("upload_bytes"); vx += v("vertices")
            r = v("icon_rasters"); if (r0 == "") r0 = r
        }
        END {
            if (n == 0) { print 0, 0, 0, 0, 0, 0; exit }
            printf "%d %.3f %.3f %.0f %.0f %d\n", n, u / n / 1000, f / n / 1000, up / n, vx / n, r - r0
        }' "$1"
}

# The canvas region of the screen, for "did the scene do anything".
grab() { import -window root -crop 900x700+100+150 +repage "$1" 2>/dev/null; }
changed() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != "0" ]; }

# report NAME FRAMES UPDATE FRAME UPLOAD VERTICES RASTERISATIONS [NOTE]
report() {
    if [ "${2:-0}" = 0 ]; then
        echo "bench: frame $1: n/a${8:+ ($8)}"
        return
    fi
    ratio=$(awk -v a="$3" -v b="$EMPTY_MS" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    delta=$(awk -v a="$3" -v b="$EMPTY_MS" 'BEGIN { printf "%+.3f", a - b }')
    echo "bench: frame $1: ours $3 ms/frame, empty window $EMPTY_MS ms/frame, ratio $ratio"
    echo "bench: frame $1: $delta ms over the empty window; whole frame $4 ms (render and swap included);" \
        "uploads $5 bytes/frame; $6 vertices/frame; $2 frames${8:+; $8}"
}

# passive NAME COMMANDS...: a scene with no input, measured for a few seconds.
passive() {
    name=$1
    shift
    n=$(script "$name" "$@")
    start "$name" --qa "@$tmp/$name.qa"
    if ! kestro_wait_step $((n + 1)); then
        kestro_stop
        echo 0 0 0 0 0 0
        return
    fi
    l0=$(kestro_frames)
    sleep $SCENE_SECONDS
    l1=$(kestro_frames)
    kestro_stop
    sums "$stats" $((l0 + 1)) "$l1"
}

# ---- empty window: the reference of every ratio --------------------------------
set -- $(passive empty "wait:30")
EMPTY_MS=$2
echo "bench: frame empty window: $EMPTY_MS ms/frame of update CPU, whole frame $3 ms, $5 vertices/frame, $1 frames"

# ---- idle: a document open and no input, so no frames ---------------------------
convert -size 1920x1080 gradient:'rgb(40,90,160)-rgb(230,200,120)' "$tmp/photo.png"
start idle "$tmp/photo.png"
# Settled: the file shown and no frame for a second.
l0=-1
for _ in $(seq 1 60); do
    [ "$(kestro_frames)" -gt 0 ] && [ "$(kestro_frames)" = "$l0" ] && break
    l0=$(kestro_frames)
    sleep 1
done
sleep $SCENE_SECONDS
l1=$(kestro_frames)
kestro_stop
echo "bench: frame idle: ours $((l1 - l0)) frames drawn in ${SCENE_SECONDS} s with no input (goal 0)"

# ---- full chrome around an idle document ---------------------------------------
set -- $(passive chrome "open:$tmp/photo.png" "wait:30")
report "chrome, idle document" "$@"
total=$(sums "$tmp/chrome.stats" 1 1000000000 | cut -d' ' -f6)
echo "bench: frame chrome, idle document: $6 icon rasterisations during the scene (goal 0);" \
    "$total after the window's first frame (the document's own icons, once it opens)"

# ---- pan and zoom over 20 layers of 4000×3000 -----------------------------------
set -- "new:4000,3000,200,120,40,255"
for i in $(seq 1 19); do set -- "$@" "dup" "opacity:0.$((50 + i * 2))"; done
name=panzoom
n=$(script $name "$@" "zoom:fit" "wait:30")
start $name --qa "@$tmp/$name.qa"
kestro_wait_step $((n + 1))
grab "$tmp/pz0.png"
l0=$(kestro_frames)
xdotool mousemove $CX $CY mousedown 2
for i in $(seq 1 40); do xdotool mousemove_relative -- 8 5; sleep 0.02; done
for i in $(seq 1 40); do xdotool mousemove_relative -- -8 -5; sleep 0.02; done
xdotool mouseup 2
xdotool keydown ctrl
xdotool click --repeat 12 --delay 40 4
xdotool click --repeat 12 --delay 40 5
xdotool keyup ctrl
xdotool click --repeat 10 --delay 40 5
l1=$(kestro_frames)
grab "$tmp/pz1.png"
kestro_stop
set -- $(sums "$stats" $((l0 + 1)) "$l1")
if changed "$tmp/pz0.png" "$tmp/pz1.png"; then
    report "pan and zoom, 20 layers 4000x3000" "$@" "goal 16 ms"
else
    report "pan and zoom, 20 layers 4000x3000" 0 0 0 0 0 0 "the view did not move"
fi

# ---- layers panel with 300 layers ----------------------------------------------
set -- "new:400,300,90,140,200,255"
for i in $(seq 1 299); do set -- "$@" "dup"; done
set -- $(passive layers300 "$@" "wait:120")
report "layers panel, 300 layers" "$@" "goal: the panel within 2 ms"

# ---- a Move drag in a blended 5-layer document ----------------------------------
name=move
n=$(script $name "new:4000,3000,220,60,60,255" "dup" "blend:multiply" "opacity:0.8" "dup" "blend:screen" \
    "dup" "blend:overlay" "dup" "blend:difference" "zoom:fit" "tool:move" "wait:30")
start $name --qa "@$tmp/$name.qa"
kestro_wait_step $((n + 1))
grab "$tmp/mv0.png"
l0=$(kestro_frames)
xdotool mousemove $CX $CY mousedown 1
for i in $(seq 1 60); do xdotool mousemove_relative -- 3 2; sleep 0.02; done
xdotool mouseup 1
l1=$(kestro_frames)
grab "$tmp/mv1.png"
kestro_stop
set -- $(sums "$stats" $((l0 + 1)) "$l1")
if changed "$tmp/mv0.png" "$tmp/mv1.png"; then
    report "move drag, 5 blended layers 4000x3000" "$@"
else
    report "move drag, 5 blended layers 4000x3000" 0 0 0 0 0 0 "the layer did not move"
fi

# ---- typing into a text layer ---------------------------------------------------
name=typing
n=$(script $name "new:1600,1000,255,255,255,255" "zoom:fit" "tool:text" "wait:30")
start $name --qa "@$tmp/$name.qa"
kestro_wait_step $((n + 1))
xdotool mousemove $CX $CY click 1
sleep 0.5
grab "$tmp/tx0.png"
l0=$(kestro_frames)
xdotool type --delay 60 "The quick brown fox jumps over the lazy dog"
l1=$(kestro_frames)
grab "$tmp/tx1.png"
kestro_stop
set -- $(sums "$stats" $((l0 + 1)) "$l1")
if changed "$tmp/tx0.png" "$tmp/tx1.png"; then
    report "typing into a text layer" "$@"
else
    report "typing into a text layer" 0 0 0 0 0 0 "no text appeared"
fi

# ---- a dialog with a live preview: new values every frame -----------------------
set -- "new:4000,3000,120,160,90,255" "zoom:fit" "action:adjust" "wait:30" "shot:$tmp/dl0.png"
first=$(($# + 1))
for i in $(seq 1 60); do set -- "$@" "adjust:$i,$((i / 2)),0,0,0"; done
last=$#
set -- "$@" "wait:30" "shot:$tmp/dl1.png"
name=dialog
n=$(script $name "$@")
start $name --qa "@$tmp/$name.qa"
kestro_wait_step $((n + 1))
kestro_stop
convert "$tmp/dl0.png" -crop 900x700+100+150 +repage "$tmp/dl0c.png" 2>/dev/null || true
convert "$tmp/dl1.png" -crop 900x700+100+150 +repage "$tmp/dl1c.png" 2>/dev/null || true
# A command's values are drawn in the frame after the one that runs it.
set -- $(sums "$stats" 1 1000000000 $((first + 1)) $((last + 1)))
if [ -f "$tmp/dl0c.png" ] && [ -f "$tmp/dl1c.png" ] && changed "$tmp/dl0c.png" "$tmp/dl1c.png"; then
    report "adjust dialog, live preview of 4000x3000" "$@"
else
    report "adjust dialog, live preview of 4000x3000" 0 0 0 0 0 0 "the preview did not change"
fi
