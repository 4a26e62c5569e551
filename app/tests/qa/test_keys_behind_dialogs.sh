#!/bin/sh
# Real key presses behind a modal dialog: with Export open, Delete, Ctrl+
# Shift+N, Ctrl+J, Ctrl+] and Ctrl+Y (with a step to redo) leave the
# document as the dialog shows it; Escape still closes the dialog, and then
# Delete deletes the layer.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=dialog.err
cat > "$tmp/dialog.qa" <<'QA'
new:200,100,10,20,30,255
action:layer_new
action:layer_new
action:undo
wait:3
assert:layers=2
dlg:export
wait:4294967295
assert:layers=2; assert:undo=1
wait:4294967295
assert:layers=1
quit
QA
kestro_start dialog -- --qa "@$tmp/dialog.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
kestro_wait_step 8
for keys in Delete ctrl+shift+n ctrl+j ctrl+bracketright ctrl+y; do
    xdotool key "$keys"
    kestro_frames_pass 3
done
kestro_still_at 8 || fail "the hold with the dialog open ended early"
kestro_wait_step 11
xdotool key Escape
kestro_frames_pass 3
xdotool key Delete
kestro_frames_pass 3
kestro_still_at 11 || fail "the hold after the dialog ended early"
kestro_wait_pass || fail "keys behind the dialog changed the document, or Escape did not close it"

# With a text edit in progress under Export, Escape closes the dialog and
# leaves the edit as it was; the next Escape ends the edit.
failure_logs=text.err
cat > "$tmp/text.qa" <<'QA'
new:400,200,40,40,40,255
tool:text
place:100,60
edittext
keys:Hi
dlg:export
wait:4294967295
assert:caret=6,6
wait:4294967295
assert:caret=none
quit
QA
kestro_start text -- --qa "@$tmp/text.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
for step in 7 9; do
    kestro_wait_step $step
    xdotool key Escape
    kestro_frames_pass 3
    kestro_still_at $step || fail "the hold at command $step ended early"
done
kestro_wait_pass || fail "Escape did not close the dialog over the text edit first, or then end the edit"
