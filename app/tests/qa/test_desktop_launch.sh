#!/bin/sh
# Started as the desktop entry starts it, with a file manager's file://
# URI for a file whose name needs percent-encoding: the file opens, and the
# window's class is the entry's StartupWMClass, so the desktop matches the
# window to its entry.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# The template the build writes the entry from; this line is copied as it is.
entry="$here/../../../desktop/com.fennelgate.kestro.desktop.in"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
mkdir -p "$tmp/ä b"
convert -size 7x5 xc:'#3080c0' "$tmp/ä b/shot #1.png"
uri="file://$(printf '%s' "$tmp" | sed 's/ /%20/g')/%C3%A4%20b/shot%20%231.png"

kestro_start launch -- --qa "assert:layers=1;assert:size=7x5;wait:300;quit" "$uri"
[ -n "$wid" ] || fail "the window did not stay long enough to be seen"
# Only the class part of WM_CLASS, the whole of it.
class_regex="^$(printf '%s' "$wm_class" | sed 's/\./\\./g')\$"
xdotool search --class "$class_regex" 2>/dev/null | grep -qx "$wid" \
    || fail "the window's class is not $wm_class"
kestro_release
kestro_wait_pass
