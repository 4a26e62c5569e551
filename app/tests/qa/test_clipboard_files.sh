#!/bin/sh
# Files copied in another program are pasted: the clipboard holds them as
# text/uri-list (what file managers offer) or as plain text, with names
# percent-encoded in file:// URIs (file:///path, file://localhost/path) or
# as a literal path. A URI of another host is no local file.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="stderr"
mkdir -p "$tmp/my shots"
convert -size 9x4 xc:'rgb(30,60,90)' "$tmp/my shots/my shot 1.png"
dir=$(printf '%s' "$tmp/my shots" | sed 's/ /%20/g')

paste_opens() {  # paste_opens TARGET CLIPBOARD-TEXT
    printf '%s' "$2" | xclip -i -selection clipboard -t "$1"
    qa_run "paste;assert:size=9x4;assert:pixel:3,2=30,60,90,255;assert:status~/my shots/my shot 1.png (9×4);quit"
}
paste_opens text/uri-list "# copied
file://$dir/my%20shot%201.png
"
paste_opens text/uri-list "file://localhost$dir/my%20shot%201.png
"
paste_opens UTF8_STRING "file://$dir/my%20shot%201.png"
paste_opens UTF8_STRING "$tmp/my shots/my shot 1.png"

for target in text/uri-list UTF8_STRING; do
    printf '%s' "file://elsewhere$dir/my%20shot%201.png" | xclip -i -selection clipboard -t $target
    qa_run "paste;assert:layers=0;assert:status~Nothing to paste;quit"
done
