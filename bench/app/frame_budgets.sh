#!/bin/sh
# Frame budgets in the real window: the editor runs under Xvfb at 1600×1000
# with KESTRO_FRAME_STATS set, a QA script builds each scene's document,
# xdotool drives the pointer where a scene needs it, and the per-frame lines
# the program writes are summed over the scene. Every scene is compared with
# the same window holding no document (the 300-layer list with a one-layer
# document). A scene that could not be set up, or
# whose tool or dialog changed nothing on the canvas, reports "n/a" with the
# reason, and the other scenes still run.
#
# While a QA script holds the window, the runner asks for a frame every
# frame, so a scene's frames run back to back; the pointer is paced by
# frames (one step, then wait for a frame), so a slow frame still gets one
# step each and a scene always spans at least MIN_FRAMES frames.
#
#   frame_budgets.sh BUILD_DIR
#
# KESTRO_SCENES picks scenes, KESTRO_PANZOOM_LAYERS changes the pan and zoom
# scenes' layer count, KESTRO_MIN_FRAMES the frames a passive scene measures
# (60; fewer for a build whose frames take seconds), KESTRO_FRAME_STATS_DIR
# keeps the per-frame lines.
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
keep() { [ -z "${KESTRO_FRAME_STATS_DIR:-}" ] || cp "$tmp"/*.stats "$KESTRO_FRAME_STATS_DIR/" 2>/dev/null || true; }
trap 'kestro_stop; keep; rm -rf "$tmp"' EXIT
W=1600
H=1000
# The canvas middle of the full-screen window, away from the panels, and
# the layers list's rows.
CX=700
CY=520
LIST_X=1450
LIST_Y=400
SCENE_SECONDS=3
MIN_FRAMES=${KESTRO_MIN_FRAMES:-60}

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "bench: frame budgets: load average $(load) at the start"

# A QA script: the scene's set-up, then a hold the driver ends by killing
# the window. A command follows the hold: the runner ends a script 600
# frames after its last command began, and a scene of fast frames (opaque
# layers hiding each other) would end before its driver did.
script() {
    name=$1
    shift
    : > "$tmp/$name.qa"
    for c in "$@"; do echo "$c" >> "$tmp/$name.qa"; done
    printf '%s\n' "wait:10000000" "wait:1" >> "$tmp/$name.qa"
}

# scene NAME COMMANDS...: the window up and full screen with the commands
# run and the hold reached; $stats names its figures. Fails (window
# stopped) when the set-up never finished.
scene() {
    name=$1
    shift
    script "$name" "$@"
    kestro_start "$name" $W $H -- --qa "@$tmp/$name.qa" || { kestro_stop; return 1; }
    stats=$driver_stats
    kestro_wait_step $(($# + 1)) || { kestro_stop; return 1; }
    # The first frames after the set-up upload its textures; a scene measures
    # the frames after them.
    kestro_frames_pass 10 || { kestro_stop; return 1; }
}

# sums FILE FIRST LAST [MIN_STEP MAX_STEP]: frames, update ms/frame, frame
# ms/frame, bytes uploaded/frame, vertices/frame, icon rasterisations, the
# slowest frame's update ms, the slowest whole frame ms and the number of
# frames that uploaded anything, over the lines FIRST..LAST (and steps in
# MIN..MAX).
sums() {
    awk -v a="$2" -v b="$3" -v s0="${4:-0}" -v s1="${5:-1000000000}" '
        function v(key,   i, kv) { for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) return kv[2] } }
        NR >= a && NR <= b && v("step") >= s0 && v("step") <= s1 {
            n++; u += v("update_us"); f += v("frame_us"); up += v("upload_bytes"); vx += v("vertices")
            if (v("upload_bytes") > 0) un++
            if (v("update_us") > um) um = v("update_us")
            if (v("frame_us") > fm) fm = v("frame_us")
            r = v("icon_rasters"); if (r0 == "") r0 = r
        }
        END {
            if (n == 0) { print 0, 0, 0, 0, 0, 0, 0, 0, 0; exit }
            printf "%d %.3f %.3f %.0f %.0f %d %.3f %.3f %d\n", n, u / n / 1000, f / n / 1000, up / n, vx / n, r - r0,
                um / 1000, fm / 1000, un + 0
        }' "$1"
}

# The canvas region of the screen, for "did the scene do anything".
grab() { import -window root -crop 900x700+100+150 +repage "$1" 2>/dev/null; }
changed() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != "0" ]; }

# report NAME REFERENCE_NAME REFERENCE_MS NOTE FRAMES UPDATE FRAME UPLOAD
#        VERTICES RASTERISATIONS MAX_UPDATE MAX_FRAME UPLOAD_FRAMES
# With no frames, NOTE says why the scene has no figure.
report() {
    rep_name=$1
    rname=$2
    rms=$3
    note=$4
    shift 4
    if [ "${1:-0}" = 0 ]; then
        echo "bench: frame $rep_name: n/a${note:+ ($note)}; load $(load)"
        return
    fi
    ratio=$(awk -v a="$2" -v b="$rms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    delta=$(awk -v a="$2" -v b="$rms" 'BEGIN { printf "%+.3f", a - b }')
    echo "bench: frame $rep_name: ours $2 ms/frame, $rname $rms ms/frame, ratio $ratio"
    echo "bench: frame $rep_name: $delta ms over the $rname; slowest update $7 ms; whole frame $3 ms" \
        "(render and swap included, slowest $8 ms); uploads $4 bytes/frame (in $9 of the frames);" \
        "$5 vertices/frame; $1 frames;" \
        "load $(load)${note:+; $note}"
}
# scene_report NAME NOTE FIGURES...: against the empty window.
scene_report() {
    sr_name=$1
    sr_note=$2
    shift 2
    report "$sr_name" "empty window" "$EMPTY_MS" "$sr_note" "$@"
}
NONE="0 0 0 0 0 0 0 0 0"

# passive NAME COMMANDS...: a scene with no input, measured over MIN_FRAMES
# frames.
passive() {
    pname=$1
    shift
    if ! scene "$pname" "$@"; then
        echo $NONE
        return
    fi
    l0=$(kestro_frames)
    kestro_frames_pass $MIN_FRAMES || true
    l1=$(kestro_frames)
    kestro_stop
    sums "$stats" $((l0 + 1)) "$l1"
}

drag() { kestro_steps_drag $CX $CY "$@"; }

# wheel BUTTON STEPS [KEY]: STEPS wheel clicks over the canvas middle, one a
# frame, with KEY held.
wheel() {
    xdotool mousemove $CX $CY
    [ -z "${3:-}" ] || xdotool keydown "$3"
    for _ in $(seq 1 "$2"); do
        xdotool click "$1"
        kestro_frames_pass 1
    done
    [ -z "${3:-}" ] || xdotool keyup "$3"
    kestro_frames_pass 2
}

# ---- empty window: the reference of every ratio --------------------------------
scene_empty() {
    set -- $(passive empty "wait:30")
    EMPTY_MS=$2
    EMPTY_FRAME_MS=$3
    echo "bench: frame empty window: $EMPTY_MS ms/frame of update CPU, whole frame $3 ms, $5 vertices/frame," \
        "$1 frames; load $(load)"
}

# whole_frame NAME GOAL_RATIO FIGURES...: the scene's whole frame against the
# empty window's, with the goal beside it.
whole_frame() {
    [ "${3:-0}" != 0 ] || return 0
    echo "bench: frame $1: whole frame $5 ms, empty window's $EMPTY_FRAME_MS ms, ratio" \
        "$(awk -v a="$5" -v b="$EMPTY_FRAME_MS" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
        "(goal ${2}x); load $(load)"
}

# stack_project PATH COUNT WIDTH HEIGHT SIDE_X SIDE_Y SHAPE: a project of
# COUNT layers of SIDE_X x SIDE_Y translucent pixels on a WIDTH x HEIGHT
# canvas, all naming one PNG entry; in one place, or with SHAPE=1 shape
# layers spread over the canvas.
stack_project() {
    python3 - "$@" <<'PY'
import json, struct, sys, zipfile, zlib
path, count, width, height, lw, lh, shape = sys.argv[1], *map(int, sys.argv[2:])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rows = b''.join(b'\x00' + b''.join(bytes([(x * 4) % 256, (y * 4) % 256, 90, 110]) for x in range(lw))
                for y in range(lh))
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', lw, lh, 8, 6, 0, 0, 0)) +
       chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
layers = []
for i in range(count):
    layer = {'id': i + 1, 'name': 'Layer %d' % (i + 1), 'visible': True, 'opacity': 1.0, 'x': 0, 'y': 0,
             'file': 'layers/1.png'}
    if shape:
        layer.update(x=(i * 37) % (width - lw), y=(i * 23) % (height - lh), shape=True)
    layers.append(layer)
manifest = {'version': 1, 'width': width, 'height': height, 'active': count - 1, 'layers': layers, 'groups': []}
with zipfile.ZipFile(path, 'w') as archive:
    archive.writestr(zipfile.ZipInfo('layers/1.png'), png)
    archive.writestr('manifest.json', json.dumps(manifest, separators=(',', ':')),
                     compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
PY
}

# ---- many small translucent layers in one place, at fit -------------------------
scene_many() {
    count=${1:-1000}
    stack_project "$tmp/many$count.kzp" "$count" 64 64 64 64 0
    set -- $(passive "many$count" "open:$tmp/many$count.kzp" "assert:layers=$count" "zoom:fit" "wait:30")
    scene_report "$count translucent layers 64x64 on a 64x64 canvas, fit" "" "$@"
    case $count in
        1000) whole_frame "$count translucent layers 64x64" "2" "$@" ;;
        *) [ "$1" = 0 ] || echo "bench: frame $count translucent layers 64x64: whole frame $3 ms (goal 50 ms);" \
            "load $(load)" ;;
    esac
}
scene_many10k() { scene_many 10000; }

# ---- scrolling the layers list of 2,000 small shape layers ----------------------
scene_list() {
    stack_project "$tmp/shapes.kzp" 2000 800 600 40 30 1
    name=list
    if scene $name "open:$tmp/shapes.kzp" "assert:layers=2000" "zoom:fit" "wait:30"; then
        l0=$(kestro_frames)
        # The wheel over the list's rows, down then back up.
        xdotool mousemove $LIST_X $LIST_Y
        for b in 5 4; do
            for _ in $(seq 1 40); do
                xdotool click $b
                kestro_frames_pass 1
            done
        done
        l1=$(kestro_frames)
        kestro_stop
        set -- $(sums "$stats" $((l0 + 1)) "$l1")
    else
        set -- $NONE "the set-up did not finish"
    fi
    scene_report "scrolling the list of 2,000 shape layers 40x30 on 800x600" "${10:-}" "$@"
    whole_frame "scrolling the list of 2,000 shape layers" "2" "$@"
}

# ---- idle: a document open and no input, so no frames ---------------------------
# settle: waits until no frame came for a second (a minute at most); prints
# the frame count then.
settle() {
    c0=-1
    for _ in $(seq 1 60); do
        c1=$(kestro_frames)
        [ "$c1" -gt 0 ] && [ "$c1" = "$c0" ] && break
        c0=$c1
        sleep 1
    done
    echo "$c0"
}
scene_idle() {
    idle_frames=n/a
    after_frames=n/a
    if kestro_start idle $W $H -- "$tmp/photo.png"; then
        l0=$(settle)
        sleep $SCENE_SECONDS
        [ "$l0" -le 0 ] || idle_frames=$(($(kestro_frames) - l0))
        # Then the pointer crosses the canvas and stops: once what it woke
        # (hover, a tooltip's delay) has settled, nothing more is drawn.
        for i in $(seq 1 10); do xdotool mousemove $((CX + i * 10)) $CY; sleep 0.05; done
        l0=$(settle)
        sleep $SCENE_SECONDS
        [ "$l0" -le 0 ] || after_frames=$(($(kestro_frames) - l0))
    fi
    kestro_stop
    echo "bench: frame idle: ours $idle_frames frames drawn in ${SCENE_SECONDS} s with no input," \
        "$after_frames once the pointer stopped over the canvas (goal 0); load $(load)"
}

# ---- full chrome around an idle document ---------------------------------------
scene_chrome() {
    set -- $(passive chrome "open:$tmp/photo.png" "wait:30")
    scene_report "chrome, idle document" "goal 2 ms over the empty window" "$@"
    if [ "$1" != 0 ]; then
        total=$(sums "$tmp/chrome.stats" 1 1000000000 | cut -d' ' -f6)
        echo "bench: frame chrome, idle document: $6 icon rasterisations during the scene (goal 0);" \
            "$total after the window's first frame (the document's own icons, once it opens)"
    fi
}

# ---- pan and zoom over 20 layers of 4000×3000 -----------------------------------
scene_panzoom() {
    # KESTRO_PANZOOM_LAYERS: another layer count, to see how the cost scales.
    layers=${KESTRO_PANZOOM_LAYERS:-20}
    # Layers of one colour, or with PZ_PICTURE=1 of a picture whose every
    # pixel differs from its neighbours (a flat layer is drawn from a single
    # texel, a picture from all its pixels).
    if [ "${PZ_PICTURE:-0}" = 1 ]; then
        [ -f "$tmp/layer.png" ] || convert -size 4000x3000 gradient:'rgb(200,120,40)-rgb(40,90,160)' \
            -seed 1 -attenuate 0.3 +noise Uniform "$tmp/layer.png"
        set -- "open:$tmp/layer.png"
        pz_kind=" of a picture"
    else
        set -- "new:4000,3000,200,120,40,255"
        pz_kind=""
    fi
    # Faded copies (each one shows), or with PZ_OPAQUE=1 opaque copies in
    # one place, where the top one hides the others.
    if [ "${PZ_OPAQUE:-0}" = 1 ]; then
        for i in $(seq 2 "$layers"); do set -- "$@" "dup"; done
        pz_what="$layers opaque layers 4000x3000$pz_kind in one place"
    else
        for i in $(seq 2 "$layers"); do set -- "$@" "dup" "opacity:0.$((48 + i * 2))"; done
        pz_what="$layers layers 4000x3000$pz_kind"
    fi
    name=panzoom
    if scene $name "$@" "zoom:fit" "wait:30"; then
        grab "$tmp/pz0.png"
        l0=$(kestro_frames)
        # Middle-drag pans; Ctrl with the wheel and the plain wheel zoom. The
        # view ends away from where it began, for the check below.
        drag 2 40 12 6
        drag 2 20 -12 -6
        wheel 4 20 ctrl
        wheel 5 10 ctrl
        wheel 5 20
        wheel 4 10
        l1=$(kestro_frames)
        grab "$tmp/pz1.png"
        kestro_stop
        set -- $(sums "$stats" $((l0 + 1)) "$l1")
        changed "$tmp/pz0.png" "$tmp/pz1.png" || set -- $NONE "the view did not move"
    else
        set -- $NONE "the set-up did not finish"
    fi
    scene_report "pan and zoom, $pz_what" "${10:-goal 16 ms whole frame}" "$@"
    # Opaque copies in one place are drawn as one layer.
    [ "${PZ_OPAQUE:-0}" = 1 ] || whole_frame "pan and zoom, $pz_what" "1.5" "$@"
}
scene_panzoom_opaque() {
    PZ_OPAQUE=1
    scene_panzoom
    PZ_OPAQUE=0
}
scene_panzoom_picture() {
    PZ_PICTURE=1
    scene_panzoom
    PZ_PICTURE=0
}

# ---- layers panel with 300 layers ----------------------------------------------
scene_layers() {
    # The reference is the same window with one such layer, so the difference
    # is what the longer list costs. The canvas is drawn small: the canvas
    # paints every visible layer, and 300 of them filling the view make each
    # frame seconds long on llvmpipe whatever the panel costs.
    set -- $(passive layers1 "new:400,300,90,140,200,255" "zoom:0.1" "wait:30")
    ONE_MS=$2
    set -- "new:400,300,90,140,200,255" "zoom:0.1"
    # Short names of their own, as a real document has: a chain of
    # duplicates would make names of hundreds of " copy" that every frame
    # measures.
    for i in $(seq 2 300); do set -- "$@" "dup" "rename:Layer $i"; done
    set -- $(passive layers300 "$@" "wait:120")
    name_="layers panel, 300 layers"
    if [ "$1" = 0 ] || [ "$ONE_MS" = 0 ]; then
        report "$name_" "1-layer document" "$ONE_MS" "the set-up did not finish" $NONE
    else
        report "$name_" "1-layer document" "$ONE_MS" "goal: the longer list within 2 ms" "$@"
    fi
}

# ---- a Move drag in a blended 5-layer document ----------------------------------
scene_move() {
    name=move
    if scene $name "new:4000,3000,220,60,60,255" "dup" "blend:multiply" "opacity:0.8" "dup" "blend:screen" \
        "dup" "blend:overlay" "dup" "blend:difference" "zoom:fit" "tool:move" "wait:30"; then
        grab "$tmp/mv0.png"
        l0=$(kestro_frames)
        drag 1 80 3 2
        l1=$(kestro_frames)
        grab "$tmp/mv1.png"
        kestro_stop
        set -- $(sums "$stats" $((l0 + 1)) "$l1")
        changed "$tmp/mv0.png" "$tmp/mv1.png" || set -- $NONE "the layer did not move"
    else
        set -- $NONE "the set-up did not finish"
    fi
    scene_report "move drag, 5 blended layers 4000x3000" \
        "${10:-goal: no whole-canvas recomposite or upload per frame}" "$@"
}

# ---- typing into a text layer ---------------------------------------------------
scene_typing() {
    name=typing
    if scene $name "new:1600,1000,255,255,255,255" "zoom:fit" "tool:text" "wait:30"; then
        xdotool mousemove $CX $CY click 1
        kestro_frames_pass 10
        grab "$tmp/tx0.png"
        l0=$(kestro_frames)
        text="The quick brown fox jumps over the lazy dog and types on"
        i=1
        while [ $i -le ${#text} ]; do
            c=$(printf '%s' "$text" | cut -c$i)
            if [ "$c" = " " ]; then xdotool key space; else xdotool type -- "$c"; fi
            kestro_frames_pass 1
            i=$((i + 1))
        done
        kestro_frames_pass 2
        l1=$(kestro_frames)
        grab "$tmp/tx1.png"
        kestro_stop
        set -- $(sums "$stats" $((l0 + 1)) "$l1")
        changed "$tmp/tx0.png" "$tmp/tx1.png" || set -- $NONE "no text appeared"
    else
        set -- $NONE "the set-up did not finish"
    fi
    scene_report "typing into a text layer" "${10:-}" "$@"
}

# ---- a dialog with a live preview: new values every frame -----------------------
scene_dialog() {
    set -- "new:4000,3000,120,160,90,255" "zoom:fit" "action:adjust" "wait:30" "shot:$tmp/dl0.png"
    first=$(($# + 1))
    for i in $(seq 1 $MIN_FRAMES); do set -- "$@" "adjust:$i,$((i / 2)),0,0,0"; done
    last=$#
    set -- "$@" "wait:30" "shot:$tmp/dl1.png"
    name=dialog
    if scene $name "$@"; then
        kestro_stop
        convert "$tmp/dl0.png" -crop 900x700+100+150 +repage "$tmp/dl0c.png" 2>/dev/null || true
        convert "$tmp/dl1.png" -crop 900x700+100+150 +repage "$tmp/dl1c.png" 2>/dev/null || true
        # A command's values are drawn in the frame after the one that runs it.
        set -- $(sums "$stats" 1 1000000000 $((first + 1)) $((last + 1)))
        { [ -f "$tmp/dl0c.png" ] && [ -f "$tmp/dl1c.png" ] && changed "$tmp/dl0c.png" "$tmp/dl1c.png"; } ||
            set -- $NONE "the preview did not change"
    else
        set -- $NONE "the set-up did not finish"
    fi
    scene_report "adjust dialog, live preview of 4000x3000" "${10:-}" "$@"
}

# KESTRO_SCENES picks scenes by name (all of them by default); the empty
# window, the reference, always runs.
scenes=${KESTRO_SCENES:-idle chrome panzoom panzoom_picture panzoom_opaque layers many many10k list move typing dialog}
convert -size 1920x1080 gradient:'rgb(40,90,160)-rgb(230,200,120)' "$tmp/photo.png"
scene_empty
for s_ in $scenes; do "scene_$s_"; done
echo "bench: frame budgets: load average $(load) at the end"
