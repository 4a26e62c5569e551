#!/bin/sh
# The Export dialog's Copy against xclip: at 50 % the flattened image
# reaches another program scaled, pixel for pixel.
set -eu
here=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
cat > run.sh <<'INNER'
#!/bin/sh
set -eu
bin=$1
# 50 % in the scale row, then the copy button.
"$bin" --qa "new:64,32,10,20,30,255;dlg:export;wait:10;click:555,223;wait:5;click:457,351;wait:5;assert:status~Copied 32×16 to clipboard;wait:400;quit" 2> copy.err &
pid=$!
ok=0
for i in $(seq 1 80); do
    sleep 0.25
    if xclip -o -selection clipboard -t image/png > copied.png 2>/dev/null && [ -s copied.png ]; then ok=1; break; fi
done
wait $pid
[ $ok = 1 ] || { echo "no image on the clipboard" >&2; exit 1; }
got=$(convert copied.png -format '%wx%h %[pixel:p{5,5}]' info:)
[ "$got" = "32x16 srgba(10,20,30,1)" ] || { echo "copied: $got" >&2; exit 1; }
INNER
chmod +x run.sh
if ! "$here/xvfb.sh" ./run.sh "$KESTRO_BIN"; then
    [ -f copy.err ] && { echo "---- copy.err"; cat copy.err; } >&2
    exit 1
fi
