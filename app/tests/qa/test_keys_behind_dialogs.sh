#!/bin/sh
# Real key presses behind dialogs. With Export open every shortcut runs and
# the canvas shows it: Ctrl+Y, Ctrl+Z, Ctrl+Shift+N, Ctrl+J and Delete edit
# the document, Ctrl+Alt+I opens Image size over Export (both drawn), and
# Escape closes only the dialog on top. A text field in a dialog keeps the
# keys it types with; Adjust colors keeps every key from the document; a
# text edit on the canvas under Export leaves Escape to the dialog; and
# Export's size estimate follows an undo made behind it.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# keys_at STEP KEYS...: presses each key once the runner holds at STEP.
keys_at() {
    at=$1
    shift
    kestro_wait_step "$at"
    for keys in "$@"; do
        xdotool key "$keys"
        kestro_frames_pass 3
    done
    kestro_still_at "$at" || fail "the hold at command $at ended early"
}
# The channels of a pixel that png_rgb read.
red_of() { echo "$1" | cut -d' ' -f1; }
green_of() { echo "$1" | cut -d' ' -f2; }

# Inside Export's left margin, left of where Image size lies (the dialogs
# are 440 and 400 points wide, centred on the 1280-point window).
export_margin="430 300"
# On the canvas, left of the dialogs, over the image.
canvas_point="150 700"

failure_logs=export.err
cat > "$tmp/export.qa" <<QA
new:2000,1400,200,40,40,255
action:invert
action:layer_new
action:layer_new
action:undo
wait:3
assert:layers=2
dlg:export
wait:4294967295
assert:layers=1
shot:$tmp/undone.png
wait:4294967295
assert:layers=4
wait:4294967295
shot:$tmp/stacked.png
click:573,222
wait:5
click:788,338
wait:10
assert:size=500x350
shot:$tmp/export_left.png
wait:4294967295
assert:layers=3
quit
QA
kestro_start export -- --qa "@$tmp/export.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool mousemove 5 810
# Two undos (a new layer and the invert: one layer, red again); three redos,
# a new layer, a copy of it and Delete: four layers.
keys_at 9 ctrl+z ctrl+z
keys_at 12 ctrl+y ctrl+y ctrl+y ctrl+shift+n ctrl+j Delete
keys_at 14 ctrl+alt+i
keys_at 22 Escape Delete
kestro_wait_pass || fail "keys behind Export did not edit the document, or Image size did not open over it"

# shellcheck disable=SC2086
behind=$(png_rgb "$tmp/undone.png" $canvas_point)
[ "$(red_of "$behind")" -gt $(($(green_of "$behind") + 60)) ] ||
    fail "the canvas behind Export does not show the undone invert: $behind"
# shellcheck disable=SC2086
expect "Export before Image size" "$(png_rgb "$tmp/undone.png" $export_margin)" "255 255 255"
# Image size's backdrop lies over Export, which is still drawn beneath it.
# shellcheck disable=SC2086
under=$(png_rgb "$tmp/stacked.png" $export_margin)
[ "$(red_of "$under")" -lt 250 ] && [ "$(red_of "$under")" -gt 150 ] ||
    fail "Export is not drawn under an Image size dialog: $under"
# shellcheck disable=SC2086
expect "Export after Image size applied" "$(png_rgb "$tmp/export_left.png" $export_margin)" "255 255 255"

# The keyboard shortcuts' search field types B and takes Ctrl+Z and Delete;
# once Escape has left the field, B picks the Pen and Ctrl+Z undoes.
failure_logs=field.err
cat > "$tmp/field.qa" <<'QA'
new:300,200,10,20,30,255
action:layer_new
wait:3
assert:layers=2
dlg:shortcuts
click:810,102
wait:3
wait:4294967295
assert:tool=move; assert:layers=2
key:Escape
wait:3
wait:4294967295
assert:tool=pen; assert:layers=1
key:Escape
wait:3
quit
QA
kestro_start field -- --qa "@$tmp/field.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
keys_at 8 b ctrl+z Delete
keys_at 13 b ctrl+z
kestro_wait_pass || fail "a dialog's text field lost its keys to the shortcuts, or the shortcuts did not run after it"

# Adjust colors previews on the layer itself: no key reaches the document
# until it closes.
failure_logs=adjust.err
cat > "$tmp/adjust.qa" <<'QA'
new:300,200,10,20,30,255
action:layer_new
wait:3
action:adjust
wait:5
wait:4294967295
assert:layers=2; assert:undo=1; assert:tool=move
wait:4294967295
assert:layers=3
quit
QA
kestro_start adjust -- --qa "@$tmp/adjust.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
keys_at 6 ctrl+shift+n ctrl+z ctrl+j ctrl+alt+i b
keys_at 10 Escape ctrl+shift+n
kestro_wait_pass || fail "keys behind Adjust colors changed the document, or did not work once it closed"

# With a text edit in progress under Export, Escape closes the dialog and
# leaves the edit as it was; the next Escape ends the edit. The edit takes
# no keys while the dialog is over it: Ctrl+Z there is the document's undo,
# whose first effect is to end the edit.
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
edittext
dlg:export
wait:4294967295
assert:caret=none; assert:layers=2
quit
QA
kestro_start text -- --qa "@$tmp/text.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
keys_at 7 Escape
keys_at 9 Escape
keys_at 13 ctrl+z
kestro_wait_pass || fail "Escape did not close the dialog over the text edit first, or then end the edit, or Ctrl+Z behind the dialog did not end it"

# The estimate follows the document: a window without a script (it draws
# only while something is pending, so a still window has its estimate),
# an image half flat red and half noise, desaturated, then Export opened and
# Ctrl+Z pressed behind it. The estimate then reads as Export opened afresh
# on the undone image, not as before the undo.
failure_logs=estimate.err
convert -size 600x400 xc:'#C83C28' \( -size 300x400 xc: +noise Random \) -geometry +300+0 -composite \
    "$tmp/half.png"
kestro_start estimate 1280 820 -- "$tmp/half.png"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool mousemove 5 810
kestro_settle
shoot() {
    kestro_settle
    import -window root "$tmp/$1.png"
    # The readout's estimate cell.
    convert "$tmp/$1.png" -crop 220x48+630+262 +repage "$tmp/$1_estimate.png"
}
xdotool key ctrl+shift+u
kestro_settle
xdotool key ctrl+alt+shift+w
shoot est_grey
xdotool key ctrl+z
shoot est_undone
xdotool key Escape
kestro_settle
xdotool key ctrl+alt+shift+w
shoot est_fresh
kestro_stop
flat=$(png_rgb "$tmp/est_undone.png" 300 500)
[ "$(red_of "$flat")" -gt $(($(green_of "$flat") + 60)) ] || fail "the undo behind Export is not drawn: $flat"
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
[ "$(differing "$tmp/est_grey_estimate.png" "$tmp/est_undone_estimate.png")" != 0 ] ||
    fail "the estimate did not change with the undo behind Export"
expect "estimate after the undo, against Export opened afresh" \
    "$(differing "$tmp/est_undone_estimate.png" "$tmp/est_fresh_estimate.png")" 0
