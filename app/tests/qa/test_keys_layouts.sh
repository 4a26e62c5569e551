#!/bin/sh
# The punctuation shortcuts on US, German and French keyboard layouts, as
# real key events from xdotool: a shortcut runs from the keys that type its
# character on the layout (Ctrl+Shift+0 is Ctrl+= on a German keyboard, not
# Ctrl+0), "+" and the keypad's plus and minus zoom, and menus and tooltips
# name those keys. Letters follow the layout (Ctrl+Z is the key that types z)
# and, on a Russian one, the key's place. The same keys work behind Export.
# Text typed fast (several keys in a frame) reaches a text edit on the
# canvas whole and in order, Ctrl+- after it adds no "-", and typed in the
# search of a dialog over the edit it leaves the edit as it was; neither
# runs a shortcut. The server keeps its layout between the runs (it never
# resets); xdotool is given only keys and characters of the layout, with the
# modifiers spelled out, so it never remaps a key of its own.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="us.err de.err fr.err ru.err"
export SPDLOG_LEVEL=kestro::app=debug

# layout: "press" action keys, or "shown" action text (no ";" in a QA line)
cat > "$tmp/table" <<'TABLE'
us press zoom_in ctrl+equal
us press zoom_in ctrl+shift+equal
us press zoom_in ctrl+KP_Add
us press zoom_out ctrl+minus
us press zoom_out ctrl+KP_Subtract
us press zoom_fit ctrl+0
us press zoom_fit ctrl+KP_Insert
us press layer_up ctrl+bracketright
us press layer_down ctrl+bracketleft
us press layer_front ctrl+shift+bracketright
us press layer_back ctrl+shift+bracketleft
us press toggle_grid ctrl+apostrophe
us press toggle_snap ctrl+shift+semicolon
us press shortcuts ctrl+comma
us shown zoom_in Ctrl+=
us shown zoom_out Ctrl+-
us shown layer_up Ctrl+]
us shown layer_back Ctrl+Shift+[
us shown toggle_grid Ctrl+'
us shown shortcuts Ctrl+,
de press zoom_in ctrl+plus
de press zoom_in ctrl+shift+0
de press zoom_in ctrl+KP_Add
de press zoom_out ctrl+minus
de press zoom_out ctrl+KP_Subtract
de press zoom_fit ctrl+0
de press layer_down ctrl+ISO_Level3_Shift+8
de press layer_up ctrl+ISO_Level3_Shift+9
de press layer_back ctrl+ISO_Level3_Shift+7
de press layer_front ctrl+ISO_Level3_Shift+0
de press toggle_grid ctrl+shift+numbersign
de press toggle_snap ctrl+shift+comma
de press undo ctrl+z
de press shortcuts ctrl+comma
de shown zoom_in Ctrl++
de shown zoom_out Ctrl+-
de shown layer_down Ctrl+AltGr+8
de shown layer_up Ctrl+AltGr+9
de shown layer_back Ctrl+AltGr+7
de shown layer_front Ctrl+AltGr+0
de shown toggle_grid Ctrl+Shift+#
de shown toggle_snap Ctrl+Shift+,
de shown undo Ctrl+Z
de shown shortcuts Ctrl+,
fr press zoom_out ctrl+minus
fr press zoom_out ctrl+KP_Subtract
fr press zoom_in ctrl+equal
fr press zoom_in ctrl+shift+equal
fr press zoom_in ctrl+KP_Add
fr press zoom_fit ctrl+agrave
fr press zoom_100 ctrl+ampersand
fr press layer_down ctrl+ISO_Level3_Shift+parenleft
fr press layer_up ctrl+ISO_Level3_Shift+parenright
fr press layer_back ctrl+ISO_Level3_Shift+apostrophe
fr press layer_front ctrl+ISO_Level3_Shift+equal
fr press toggle_grid ctrl+apostrophe
fr press toggle_snap ctrl+shift+semicolon
fr press shortcuts ctrl+comma
fr shown zoom_in Ctrl+=
fr shown zoom_out Ctrl+-
fr shown layer_down Ctrl+AltGr+5
fr shown layer_up Ctrl+AltGr+)
fr shown layer_back Ctrl+AltGr+4
fr shown layer_front Ctrl+AltGr+=
fr shown toggle_grid Ctrl+'
fr shown shortcuts Ctrl+,
ru press undo ctrl+Cyrillic_ya
ru press tool_pen Cyrillic_i
ru press tool_arrow Cyrillic_ef
de behind undo ctrl+z
de behind redo ctrl+shift+z
de behind tool_arrow a
de behind resize ctrl+alt+i
fr behind undo ctrl+z
fr behind tool_arrow a
fr behind tool_select m
fr behind zoom_100 ctrl+ampersand
ru behind undo ctrl+Cyrillic_ya
ru behind resize ctrl+alt+Cyrillic_sha
us typed Wave 1.2,3
de typed zyäß Q.,1
fr typed azmù Q.,1
ru typed яиф Б.,1
TABLE

# The actions the log says the shortcuts ran, in order.
ran() { sed -n 's/.*shortcut .* runs \([a-z_0-9]*\)$/\1/p' "$1"; }
# hold_for STEP TEXT KEYS...: once the runner holds at STEP, presses each
# key, types TEXT at once, then Ctrl+- (on every layout's first level, and
# left to the shortcuts by a text field), and ends the hold once the log has
# all the actions expected so far: the keys before it have arrived by then.
hold_for() {
    at=$1
    typed=$2
    shift 2
    kestro_wait_step "$at"
    for keys in "$@"; do
        xdotool key "$keys"
        kestro_frames_pass 3
    done
    [ -z "$typed" ] || xdotool type --delay 0 "$typed"
    xdotool key ctrl+minus
    echo zoom_out >> "$tmp/want"
    for _ in $(seq 1 300); do
        [ "$(ran "$tmp/$layout.err" | wc -l)" -ge "$(wc -l < "$tmp/want")" ] && break
        sleep 0.1
    done
    kestro_still_at "$at" || fail "$layout: the hold ended early"
}
keys_of() { grep "^$layout $1 " "$tmp/table" | cut -d' ' -f4; }

for layout in us de fr ru; do
    setxkbmap "$layout"
    typing=$(grep "^$layout typed " "$tmp/table" | cut -d' ' -f3-)
    {
        grep "^$layout shown " "$tmp/table" | while read -r _ _ id text; do echo "assert:shortcut:$id=$text"; done
        echo 'new:400,200,40,40,40,255'
        echo 'wait:4294967295'
        echo 'dlg:none'
        echo 'dlg:export'
        echo 'wait:4294967295'
        echo 'dlg:none'
        echo 'tool:text'
        echo 'place:100,60'
        echo 'edittext'
        echo 'wait:4294967295'
        echo "assert:text=Text$typing"
        echo 'dlg:shortcuts'
        echo 'click:810,102'
        echo 'wait:3'
        echo 'wait:4294967295'
        echo "assert:text=Text$typing"
        echo 'assert:tool=text'
        echo 'assert:layers=2'
        echo quit
    } > "$tmp/$layout.qa"
    grep -n '^wait:4294967295$' "$tmp/$layout.qa" | cut -d: -f1 > "$tmp/holds"
    : > "$tmp/want"
    kestro_start "$layout" -- --qa "@$tmp/$layout.qa"
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool mousemove 5 810
    # Without a dialog, behind Export, typing on the canvas, and typing in
    # the search of a dialog over the canvas's text edit.
    grep "^$layout press " "$tmp/table" | cut -d' ' -f3 >> "$tmp/want"
    # shellcheck disable=SC2046
    hold_for "$(sed -n 1p "$tmp/holds")" "" $(keys_of press)
    grep "^$layout behind " "$tmp/table" | cut -d' ' -f3 >> "$tmp/want"
    # shellcheck disable=SC2046
    hold_for "$(sed -n 2p "$tmp/holds")" "" $(keys_of behind)
    hold_for "$(sed -n 3p "$tmp/holds")" "$typing"
    hold_for "$(sed -n 4p "$tmp/holds")" "$typing"
    kestro_wait_pass || fail "$layout: menus and tooltips named other keys, or the typed text did not arrive whole"
    ran "$tmp/$layout.err" > "$tmp/got"
    diff -u "$tmp/want" "$tmp/got" >&2 || fail "$layout: the keys ran other actions than their shortcuts'"
done
