#!/bin/sh
# GTK is not linked: the editor starts without it, and loads it only for
# the clipboard and native dialogs. Where the library found first cannot
# be opened, or is one without GTK's functions, the editor still runs;
# copy and paste fail with the clipboard unavailable, as with no display,
# and the log says why.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="stderr"

needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no NEEDED entries"
if printf '%s\n' "$needed" | grep -E '^lib(gtk|gdk)-3\.'; then
    fail "the executable links GTK"
fi
if ldd "$bin" | grep -E 'lib(gtk|gdk)-3\.'; then
    fail "a linked library brings GTK"
fi

mkdir -p empty stranger
: > empty/libgtk-3.so.0
libz=$(ldd "$bin" | awk '$1 == "libz.so.1" { print $3 }')
[ -f "$libz" ] || fail "libz.so.1 not found through ldd"
cp "$libz" stranger/libgtk-3.so.0
for case in "empty:file too short" "stranger:lacks gtk_disable_setlocale"; do
    dir=${case%%:*}
    why=${case#*:}
    (
        export LD_LIBRARY_PATH="$tmp/$dir"
        qa_run "new:8,8,1,2,3,255;copy;assert:status~Copy failed: clipboard unavailable;paste;assert:status~Nothing to paste: no image in clipboard (clipboard unavailable;quit"
    )
    grep -q "clipboard and file dialogs unavailable: .*$why" stderr || fail "$dir: the log does not say why"
done
