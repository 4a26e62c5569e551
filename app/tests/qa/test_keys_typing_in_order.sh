#!/bin/sh
# Real typing that reaches the editor all at once, as when frames are slow:
# the editor is stopped while xdotool types and then continues, so one frame
# gets every key and character. "600" and Tab in Image size's width commit
# 600 (the locked ratio makes the height 450). In the colour picker's hex
# field, Ctrl held from an earlier frame, then A pressed, Ctrl let go before
# A and "123" typed select "#f80" and replace it: the pen paints #112233.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="size.err hex.err"

# type_at_once STEP KEYS...: while the runner holds at STEP, each argument
# ("key:K", "down:K", "up:K" or "type:TEXT") is sent to the stopped editor.
type_at_once() {
    kestro_wait_step "$1"
    shift
    kill -STOP "$kestro_pid"
    for what in "$@"; do
        case $what in
            key:*) xdotool key "${what#key:}" ;;
            down:*) xdotool keydown "${what#down:}" ;;
            up:*) xdotool keyup "${what#up:}" ;;
            type:*) xdotool type --delay 20 "${what#type:}" ;;
        esac
    done
    kill -CONT "$kestro_pid"
    kestro_frames_pass 8
}

cat > "$tmp/size.qa" <<'QA'
new:800,600
action:resize
wait:5
click:595,150
wait:3
wait:4294967295
click:790,339
wait:5
assert:size=600x450
quit
QA
kestro_start size -- --qa "@$tmp/size.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
type_at_once 6 key:ctrl+a type:600 key:Tab
kestro_still_at 6 || fail "the hold in Image size ended early"
kestro_wait_pass || fail "the width typed in one frame was not 600"

cat > "$tmp/hex.qa" <<'QA'
new:400,300,255,255,255,255
tool:pen
dlg:picker
wait:5
click:110,682
wait:3
key:End
key:Backspace
key:Backspace
key:Backspace
key:Backspace
key:Backspace
key:Backspace
wait:3
keys:#f80
wait:3
wait:4294967295
click:600,72
wait:3
pen:20,150,380,150
assert:pixel:200,150=17,34,51,255
quit
QA
kestro_start hex -- --qa "@$tmp/hex.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
kestro_wait_step 17
xdotool keydown ctrl
kestro_frames_pass 3
type_at_once 17 down:a up:ctrl up:a type:123
kestro_still_at 17 || fail "the hold in the colour picker ended early"
kestro_wait_pass || fail "Ctrl+A and the code typed in one frame did not replace the hex code"
