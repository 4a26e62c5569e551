#!/bin/sh
# Every default shortcut, pressed with exactly its modifiers, runs its own
# action and no other: first as the QA word "key", then as real key events
# from xdotool. The editor logs each shortcut it runs; an empty editor keeps
# the actions from changing what later presses reach (the two that open
# dialogs come last).
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="keys.err real.err"

# action id, the QA key word, the xdotool key
cat > "$tmp/table" <<'TABLE'
crop_apply Enter Return
crop_apply_copy cmd+Enter ctrl+Return
crop_cancel Escape Escape
open cmd+O ctrl+o
save cmd+S ctrl+s
save_as cmd+shift+S ctrl+shift+s
export cmd+alt+shift+W ctrl+alt+shift+w
undo cmd+Z ctrl+z
redo cmd+shift+Z ctrl+shift+z
copy_merged cmd+C ctrl+c
cut cmd+X ctrl+x
paste cmd+V ctrl+v
select_all cmd+A ctrl+a
deselect cmd+D ctrl+d
resize cmd+alt+I ctrl+alt+i
canvas_size cmd+alt+C ctrl+alt+c
adjust cmd+U ctrl+u
desaturate cmd+shift+U ctrl+shift+u
invert cmd+I ctrl+i
layer_rename F2 F2
flatten cmd+shift+F ctrl+shift+f
layer_new cmd+shift+N ctrl+shift+n
layer_dup cmd+J ctrl+j
layer_merge cmd+E ctrl+e
layer_delete Delete Delete
layer_group cmd+G ctrl+g
layer_ungroup cmd+shift+G ctrl+shift+g
layer_up cmd+CloseBracket ctrl+bracketright
layer_down cmd+OpenBracket ctrl+bracketleft
layer_front cmd+shift+CloseBracket ctrl+shift+bracketright
layer_back cmd+shift+OpenBracket ctrl+shift+bracketleft
free_transform cmd+T ctrl+t
zoom_in cmd+Equals ctrl+equal
zoom_out cmd+Minus ctrl+minus
zoom_fit cmd+0 ctrl+0
zoom_100 cmd+1 ctrl+1
toggle_panel cmd+L ctrl+l
toggle_grid cmd+Quote ctrl+apostrophe
toggle_snap cmd+shift+Semicolon ctrl+shift+semicolon
close_document cmd+W ctrl+w
tool_move V v
tool_select M m
tool_pan H h
tool_crop C c
tool_text T t
tool_pen B b
tool_rect U u
tool_ellipse E e
tool_line L l
tool_arrow A a
tool_badge N n
tool_mosaic shift+M shift+m
tool_eyedropper I i
batch cmd+shift+B ctrl+shift+b
shortcuts cmd+Comma ctrl+comma
TABLE
expect "default bindings in the table" "$(wc -l < "$tmp/table")" 55
cut -d' ' -f1 "$tmp/table" > "$tmp/want"

# The actions the log says the shortcuts ran, in order.
ran() { sed -n 's/.*shortcut .* runs \([a-z_0-9]*\)$/\1/p' "$1"; }

{
    while read -r _ word _; do printf 'key:%s\nwait:2\n' "$word"; done < "$tmp/table"
    echo quit
} > "$tmp/keys.qa"
SPDLOG_LEVEL=kestro::app=debug "$bin" --qa "@$tmp/keys.qa" 2> "$tmp/keys.err" || fail "the key: run failed"
ran "$tmp/keys.err" > "$tmp/got"
diff -u "$tmp/want" "$tmp/got" >&2 || fail "key: words ran other actions than their own"

export SPDLOG_LEVEL=kestro::app=debug
kestro_start real -- --qa "wait:4294967295;quit"
kestro_wait_step 1
xdotool windowfocus --sync "$wid" 2>/dev/null || true
while read -r _ _ keys; do
    xdotool key --window "$wid" "$keys" 2>/dev/null || xdotool key "$keys"
    kestro_frames_pass 3
done < "$tmp/table"
for _ in $(seq 1 100); do
    [ "$(ran "$tmp/real.err" | wc -l)" -ge 55 ] && break
    sleep 0.1
done
kestro_stop
ran "$tmp/real.err" > "$tmp/got"
diff -u "$tmp/want" "$tmp/got" >&2 || fail "real key presses ran other actions than their own"
