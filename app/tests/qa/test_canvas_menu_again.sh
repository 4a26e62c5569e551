#!/bin/sh
# Every right-click on the canvas opens its menu, with the real pointer:
# after the menu was dismissed with Escape (which leaves the selection
# alone) or with a left click on the canvas, and while it is still open
# (the click elsewhere on the canvas opens it there). Each time the click
# makes the topmost layer under it active, and the menu it opened works.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=menu.err

# At zoom 1 the image's origin is at 336,294. Bottom fills the image, Top
# is moved 100 pixels right: the first point is on Bottom alone, the
# second on both. The menu opens at the pointer; its Bottom row (below
# Top) lies 64,72 from it.
bottom_only="380 444"
both="586 380"
row_bottom=650,452

cat > "$tmp/menu.qa" <<QA
new:400,300,40,90,200,255
rename:Bottom
dup
rename:Top
nudge:100,0
select:0
zoom:1
sel:10,10,50,50
wait:3
wait:4294967295
assert:active=Top; assert:selection=10,10,50,50
click:$row_bottom
wait:3
assert:active=Bottom
wait:4294967295
assert:active=Top
click:$row_bottom
wait:3
assert:active=Bottom
wait:4294967295
assert:active=Top
click:$row_bottom
wait:3
assert:active=Bottom
quit
QA

# menu_shown X Y: the menu stands where a right-click at X, Y opened it, as
# the screen shows it (the layer's own blue shows there without it).
menu_shown() {
    import -window root "$tmp/screen.png"
    [ "$(png_rgb "$tmp/screen.png" $(($1 + 120)) $(($2 + 56)))" != "40 90 200" ]
}
right_click() {
    xdotool mousemove "$1" "$2"
    kestro_frames_pass 3
    xdotool click 3
    kestro_frames_pass 5
}

kestro_start menu -- --qa "@$tmp/menu.qa"
xdotool windowfocus --sync "$wid" 2>/dev/null || true

# shellcheck disable=SC2086
{
    kestro_wait_step 10
    right_click $bottom_only
    menu_shown $bottom_only || fail "the first right-click opened no menu"
    xdotool key Escape
    kestro_frames_pass 5
    ! menu_shown $bottom_only || fail "Escape left the menu open"
    right_click $both
    menu_shown $both || fail "the right-click after Escape opened no menu"
    kestro_still_at 10 || fail "the hold for Escape ended early"

    kestro_wait_step 16
    right_click $bottom_only
    xdotool mousemove 300 700
    kestro_frames_pass 3
    xdotool click 1
    kestro_frames_pass 5
    ! menu_shown $bottom_only || fail "a left click on the canvas left the menu open"
    right_click $both
    menu_shown $both || fail "the right-click after a left click opened no menu"
    kestro_still_at 16 || fail "the hold for the left click ended early"

    kestro_wait_step 21
    right_click $bottom_only
    right_click $both
    menu_shown $both || fail "a right-click beside the open menu did not open it there"
    kestro_still_at 21 || fail "the hold for the open menu ended early"
}
kestro_wait_pass || fail "a right-click did not make the layer under it active, or its menu did not work"
