#!/bin/sh
# The clipboard against xclip in both directions: a copied image reaches
# another program pixel for pixel, an image another program offers is
# pasted, and a tiny PNG claiming 60000×60000 pixels is refused without
# the memory its header asks for.
set -eu
here=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
cat > run.sh <<'INNER'
#!/bin/sh
set -eu
bin=$1
# Ours to theirs: copy, then read it with xclip while the editor holds it.
"$bin" --qa "new:64,32,10,20,30,255;copy;wait:400;quit" 2> copy.err &
pid=$!
ok=0
for i in $(seq 1 80); do
    sleep 0.25
    if xclip -o -selection clipboard -t image/png > copied.png 2>/dev/null && [ -s copied.png ]; then ok=1; break; fi
done
wait $pid
[ $ok = 1 ] || { echo "no image on the clipboard" >&2; exit 1; }
[ "$(convert copied.png -format '%wx%h %[pixel:p{5,5}]' info:)" = "64x32 srgba(10,20,30,1)" ] || {
    echo "copied: $(convert copied.png -format '%wx%h %[pixel:p{5,5}]' info:)" >&2; exit 1; }

# Theirs to ours: xclip offers a PNG made by ImageMagick.
convert -size 7x5 xc:'rgb(200,100,50)' offered.png
xclip -i -selection clipboard -t image/png offered.png
"$bin" --qa "paste;assert:size=7x5;assert:pixel:3,2=200,100,50,255;assert:status~Pasted 7×5;quit" 2> paste.err

# A 60000×60000 header: refused, and the process stays small.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
ihdr = struct.pack('>IIBBBBB', 60000, 60000, 8, 6, 0, 0, 0)
idat = zlib.compress(b'\0' * 64)
open('bomb.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b''))
PY
xclip -i -selection clipboard -t image/png bomb.png
/usr/bin/time -f '%M' -o rss.txt "$bin" --qa "paste;assert:layers=0;assert:status~Nothing to paste;quit" 2> bomb.err
rss=$(tail -1 rss.txt)
[ "$rss" -lt 400000 ] || { echo "paste of the bomb took ${rss} KB" >&2; exit 1; }
INNER
chmod +x run.sh
if ! "$here/xvfb.sh" ./run.sh "$KESTRO_BIN"; then
    for f in copy.err paste.err bomb.err; do [ -f "$f" ] && { echo "---- $f"; cat "$f"; } >&2; done
    exit 1
fi
