#!/bin/sh
# The clipboard against xclip in both directions: a copied image reaches
# another program pixel for pixel, an image another program offers is
# pasted, and a tiny PNG claiming 60000×60000 pixels is refused without
# the memory its header asks for.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="copy.err paste.err bomb.err"
# Ours to theirs: copy, then read it with xclip while the editor holds it.
copied_png "new:64,32,10,20,30,255;copy;wait:400;quit" copied.png copy.err
expect "copied" "$(convert copied.png -format '%wx%h %[pixel:p{5,5}]' info:)" "64x32 srgba(10,20,30,1)"

# Theirs to ours: xclip offers a PNG made by ImageMagick.
convert -size 7x5 xc:'rgb(200,100,50)' offered.png
xclip -i -selection clipboard -t image/png offered.png
"$bin" --qa "paste;assert:size=7x5;assert:pixel:3,2=200,100,50,255;assert:status~Pasted 7×5;quit" 2> paste.err

# A 60000×60000 header: refused as too large, not as no image, and the
# process stays small.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
ihdr = struct.pack('>IIBBBBB', 60000, 60000, 8, 6, 0, 0, 0)
idat = zlib.compress(b'\0' * 64)
open('bomb.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b''))
PY
xclip -i -selection clipboard -t image/png bomb.png
/usr/bin/time -f '%M' -o rss.txt "$bin" --qa "paste;assert:layers=0;assert:status~Nothing to paste: the clipboard image cannot be opened (image of 60000×60000 px exceeds the decoding limit;quit" 2> bomb.err
rss=$(tail -1 rss.txt)
[ "$rss" -lt 400000 ] || fail "paste of the bomb took ${rss} KB"
