#!/bin/sh
# A drop of several files from another program (an X11 drag source of our
# own) opens what it can and keeps every failure on the status line: one
# file's error is not replaced by the next file's message.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="args.err drop.err alt.err"
convert -size 50x40 xc:'rgb(0,0,255)' good.png
printf 'not an image' > junk.png

# Files named on the command line: every failure stays too.
"$bin" --qa "assert:layers=1;assert:status~2 of 3 files could not be opened: junk.png: ;assert:status~missing.png: ;quit" \
    junk.png good.png missing.png 2> args.err

kestro_start drop -- --qa "new:400,300,255,255,255,255;wait:4294967295;assert:layers=3;assert:status~2 of 4 files could not be opened: junk.png: ;assert:status~missing.png: ;quit"
kestro_wait_step 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
touch released
"$KESTRO_XDND_SOURCE" "$wid" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) released drop \
    "file://$PWD/junk.png" "file://$PWD/good.png" "file://$PWD/missing.png" "file://$PWD/good.png"
kestro_frames_pass 10
kestro_release
kestro_wait_pass

# Alt held over a modified document: the files become layers, and the
# notice that says why stays beside what they became.
rm -f released
kestro_start alt -- --qa "new:400,300,255,255,255,255;flip:h;wait:4294967295;assert:layers=2;assert:status~Save or close the current document first to open a new one · Added layer \"good\";quit"
kestro_wait_step 2
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool keydown alt
"$KESTRO_XDND_SOURCE" "$wid" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) released drop "file://$PWD/good.png" &
source=$!
kestro_frames_pass 20
touch released
wait $source
xdotool keyup alt
kestro_frames_pass 10
kestro_release
kestro_wait_pass
