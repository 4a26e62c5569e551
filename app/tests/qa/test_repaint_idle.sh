#!/bin/sh
# After a real click the window shows all the click changed, without
# waiting for the pointer to move. Once the window has stopped drawing, its
# screen is compared with the screen after one more frame (a key press
# that nothing takes; the pointer stays where it clicked): they must be the
# same. Apply in Screenshot frame (the zoom and pointer readouts, the layer
# thumbnails) and the crop bar's ratio button (its popup, the Output
# readout beside it). Only the caret blinking in the popup's search field
# may differ.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=repaint.err
convert -size 600x400 gradient:red-blue photo.png
# Screenshot frame has no default key; Ctrl+K opens it here.
"$bin" --qa "setting:copy_after_crop:0;quit" 2> settings.err
python3 - "$XDG_CONFIG_HOME/Kestro/settings.json" <<'PY'
import json, sys
path = sys.argv[1]
settings = json.load(open(path))
settings["keymap"]["bindings"]["frame"] = {"cmd": True, "shift": False, "alt": False, "ctrl": False, "key": "K"}
json.dump(settings, open(path, "w"), indent=2)
PY
kestro_start repaint 1200 800 -- photo.png

# unchanged_after_a_frame NAME [CARET]: the screen now equals the screen
# after one more frame; with CARET, up to one caret (3 × 24 px) may differ.
unchanged_after_a_frame() {
    kestro_settle
    import -window "$wid" "$1_idle.png"
    frames=$(kestro_frames)
    xdotool key Pause
    while [ "$(kestro_frames)" = "$frames" ]; do sleep 0.05; done
    kestro_settle
    import -window "$wid" "$1_frame.png"
    [ -z "${KESTRO_SHOTS:-}" ] || cp "$1_idle.png" "$1_frame.png" "$KESTRO_SHOTS/"
    # The status message empties itself at its time limit without asking
    # for a frame, as it is meant to: its place is left out.
    for shot in "$1_idle.png" "$1_frame.png"; do
        convert "$shot" -fill black -draw "rectangle 104,777 760,799" "$shot"
    done
    differ=$(compare -metric AE "$1_idle.png" "$1_frame.png" null: 2>&1 || true)
    [ "$differ" = 0 ] && return 0
    box=$(compare "$1_idle.png" "$1_frame.png" -compose src -highlight-color white -lowlight-color black png:- \
        2>/dev/null | convert - -format '%@' info:)
    if [ $# -ge 2 ]; then
        w=${box%%x*}
        rest=${box#*x}
        h=${rest%%+*}
        [ "$w" -le 3 ] && [ "$h" -le 24 ] && return 0
    fi
    fail "$1: one more frame changed $differ pixels ($box) with the pointer still"
}

kestro_settle
xdotool mousemove 600 450
xdotool windowfocus --sync "$wid"
xdotool key ctrl+k
kestro_settle
xdotool mousemove 790 400  # Apply
kestro_settle
xdotool click 1
unchanged_after_a_frame frame_apply
xdotool key c
kestro_settle
xdotool mousemove 147 72  # the ratio button, "Free"
kestro_settle
xdotool click 1
unchanged_after_a_frame ratio_popup caret
xdotool mousemove 106 231  # the 16:9 chip
kestro_settle
xdotool click 1
unchanged_after_a_frame ratio_chip caret
kestro_stop
