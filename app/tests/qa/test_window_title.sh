#!/bin/sh
# The window title reaches an X11 window manager as UTF-8: _NET_WM_NAME in
# UTF-8 and WM_NAME converted (COMPOUND_TEXT, since the title holds "—"),
# both read back by xprop for a modified document with a CJK file name;
# WM_CLASS is the application id.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs=title.err
convert -size 20x10 xc:red "$tmp/写真.png"
kestro_start title -- "$tmp/写真.png" --qa "flip:h;wait:4294967295;quit"
kestro_wait_step 1
want='写真 • — Kestro'
got=
for _ in $(seq 1 100); do
    got=$(LC_ALL=C.UTF-8 xprop -id "$wid" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
    [ "$got" = "$want" ] && break
    sleep 0.1
done
expect "_NET_WM_NAME" "$got" "$want"
wm_name=$(LC_ALL=C.UTF-8 xprop -id "$wid" WM_NAME)
expect "WM_NAME" "$wm_name" "WM_NAME(COMPOUND_TEXT) = \"$want\""
expect "WM_CLASS" "$(xprop -id "$wid" WM_CLASS)" 'WM_CLASS(STRING) = "com.fennelgate.kestro", "com.fennelgate.kestro"'
kestro_stop
