#!/bin/sh
# Ctrl+O over unsaved work with the real open dialog: the chosen project
# waits for the unsaved-changes prompt. Escape there keeps the work (the
# title still marks it unsaved); Don't Save opens the project.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=open.err
convert -size 60x40 xc:red "$tmp/photo.png"
"$bin" --qa "new:30,20;save:$tmp/other.kzp;quit" 2> make.err || fail "the project was not written"
kestro_start open 1200 800 -- "$tmp/photo.png"

title() { xdotool getwindowname "$wid"; }
wait_title() {
    for _ in $(seq 1 300); do
        [ "$(title)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "the title is \"$(title)\", expected \"$1\""
}
# choose_in_open_dialog PATH: Ctrl+O, the path typed into the dialog, Enter.
choose_in_open_dialog() {
    xdotool windowfocus --sync "$wid"
    xdotool key ctrl+o
    dialog=
    for _ in $(seq 1 300); do
        dialog=$(xdotool search --onlyvisible --pid "$kestro_pid" 2>/dev/null | grep -vx "$wid" | tail -n 1 || true)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || fail "no open dialog appeared"
    xdotool windowfocus --sync "$dialog"
    sleep 0.5  # the dialog's own drawing is not counted
    xdotool type --delay 30 "$1"
    xdotool key Return
    for _ in $(seq 1 300); do
        xdotool search --onlyvisible --pid "$kestro_pid" 2>/dev/null | grep -qvx "$wid" || break
        sleep 0.1
    done
    # Not --sync: the focus the dialog leaves behind is not always reported.
    xdotool windowfocus "$wid"
    kestro_settle
}

wait_title "photo — Kestro"
xdotool mousemove 600 500
xdotool windowfocus --sync "$wid"
xdotool key ctrl+shift+n
wait_title "photo • — Kestro"
choose_in_open_dialog "$tmp/other.kzp"
xdotool key Escape
kestro_settle
wait_title "photo • — Kestro"
choose_in_open_dialog "$tmp/other.kzp"
xdotool mousemove 476 253 click 1  # Don't Save
wait_title "other — Kestro"
kestro_stop
