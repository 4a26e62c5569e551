#!/bin/sh
# The punctuation shortcuts on US, German and French keyboard layouts, as
# real key events from xdotool: a shortcut runs from the keys that type its
# character on the layout (Ctrl+Shift+0 is Ctrl+= on a German keyboard, not
# Ctrl+0), "+" and the keypad's plus and minus zoom, and menus and tooltips
# name those keys. The server keeps its layout between the runs (it never
# resets); xdotool is given only keys of the layout's first level, with the
# modifiers spelled out, so it never remaps a key of its own.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="us.err de.err fr.err"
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
TABLE

# The actions the log says the shortcuts ran, in order.
ran() { sed -n 's/.*shortcut .* runs \([a-z_0-9]*\)$/\1/p' "$1"; }

for layout in us de fr; do
    setxkbmap "$layout"
    grep "^$layout press " "$tmp/table" | cut -d' ' -f3 > "$tmp/want"
    {
        grep "^$layout shown " "$tmp/table" | while read -r _ _ id text; do echo "assert:shortcut:$id=$text"; done
        echo 'wait:4294967295'
        echo quit
    } > "$tmp/$layout.qa"
    holds_at=$(($(grep -c "^$layout shown " "$tmp/table") + 1))
    kestro_start "$layout" -- --qa "@$tmp/$layout.qa"
    kestro_wait_step "$holds_at"
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    grep "^$layout press " "$tmp/table" | while read -r _ _ _ keys; do
        xdotool key "$keys"
        kestro_frames_pass 3
    done
    for _ in $(seq 1 100); do
        [ "$(ran "$tmp/$layout.err" | wc -l)" -ge "$(wc -l < "$tmp/want")" ] && break
        sleep 0.1
    done
    kestro_still_at "$holds_at" || fail "$layout: the hold ended early"
    kestro_wait_pass || fail "$layout: menus and tooltips named other keys"
    ran "$tmp/$layout.err" > "$tmp/got"
    diff -u "$tmp/want" "$tmp/got" >&2 || fail "$layout: the keys ran other actions than their shortcuts'"
done
