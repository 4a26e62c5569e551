#!/bin/sh
# The Export dialog's Copy against xclip: at 50 % the flattened image
# reaches another program scaled, pixel for pixel.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=copy.err
# 50 % in the scale row, then the copy button.
copied_png "new:64,32,10,20,30,255;dlg:export;wait:10;click:555,223;wait:5;click:457,351;wait:5;\
assert:status~Copied 32×16 to clipboard;wait:400;quit" copied.png copy.err
expect "copied" "$(convert copied.png -format '%wx%h %[pixel:p{5,5}]' info:)" "32x16 srgba(10,20,30,1)"
