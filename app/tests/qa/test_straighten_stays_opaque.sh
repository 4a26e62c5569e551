#!/bin/sh
# An opaque photo stays opaque through a straighten with its crop, crops
# and resizes: no pixel of the exported files, read by dwebp and ImageMagick,
# has an alpha below 255.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="stderr"
# Photo-like: smooth light and a fine grain, as a JPEG.
convert -size 1921x1081 gradient:'rgb(250,180,60)-rgb(20,60,140)' \( +clone +noise Gaussian -colorspace gray \) \
    -compose overlay -composite -quality 92 photo.jpg
# Straighten, then resize; a crop by hand to a corner, then a resize; the
# crop to an exact size, which scales.
for steps in "rotfree:3:crop;resize:879,494" "rotfree:-3:crop;resize:1318,741" \
    "rotfree:7.5:crop;crop:0,0,900,500;apply;resize:500,300" \
    "rotfree:3:crop;crop:0,0,1757,988;preset:size:640,360;apply;assert:size=640x360"; do
    rm -f out.webp out.png
    qa_run "open:photo.jpg;$steps;export:out.webp;export:out.png;quit"
    [ -s out.webp ] && [ -s out.png ] || fail "$steps: nothing exported"
    alpha=$(dwebp -pam out.webp -o - 2>/dev/null | convert pam:- -alpha extract -format '%[min]' info:)
    expect "$steps: least alpha in the WebP" "$alpha" 65535
    expect "$steps: least alpha in the PNG" "$(convert out.png -alpha extract -format '%[min]' info:)" 65535
done
