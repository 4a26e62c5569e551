#!/bin/sh
# Real typing into focused text fields runs no plain-key shortcut: "youtube"
# in the crop size search ("u" is the Rectangle tool, "e" the Ellipse
# tool), "1280" there finds the sizes, and "del" in the shortcuts dialog's
# search ("l" is the Line tool) leave the tool and the popups as they were.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=typing.err
cat > "$tmp/typing.qa" <<QA
new:800,600
tool:crop
dlg:size
wait:20000
assert:tool=crop
shot:$tmp/size_search.png
dlg:none
tool:crop
dlg:size
wait:20000
shot:$tmp/size_numbers.png
dlg:none
dlg:shortcuts
wait:20000
assert:tool=crop
shot:$tmp/shortcuts_search.png
quit
QA
kestro_start typing -- --qa "@$tmp/typing.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
type_during() {  # type_during STEP TEXT [X Y]: types while the runner holds at STEP, after a click at X, Y
    kestro_wait_step "$1"
    if [ $# -ge 4 ]; then
        xdotool mousemove "$3" "$4" click 1
        kestro_frames_pass 3
    fi
    xdotool type --delay 80 "$2"
    kestro_frames_pass 5
    kestro_still_at "$1"
}
type_during 4 youtube
type_during 10 1280
type_during 14 del 810 102  # the dialog's search field
kestro_wait_pass
[ -z "${KESTRO_SHOTS:-}" ] || cp "$tmp/size_search.png" "$tmp/size_numbers.png" "$tmp/shortcuts_search.png" "$KESTRO_SHOTS/"
