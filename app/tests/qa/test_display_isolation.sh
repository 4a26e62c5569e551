#!/bin/sh
# Tests start their X servers all at once: each display.sh gets a server
# of its own that only it can reach. Forty start together; each marks its
# server, waits until all have marked theirs and reads its mark back, so
# two sharing a server, or one reaching another's or none, shows; a client
# without the cookie is refused.
set -eu
here=$1
runs=40
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The mark is what the run's xclip offers on its server's clipboard (a
# root window property would go with the server's reset).
cat > "$tmp/mark.sh" <<'SH'
#!/bin/sh
set -eu
out=$1
printf '%s' "$out" | xclip -quiet -selection clipboard -i 2> /dev/null &
owner=$!
until [ -n "$(xclip -o -selection clipboard 2> /dev/null)" ]; do sleep 0.05; done
if XAUTHORITY=/dev/null xclip -o -selection clipboard > /dev/null 2>&1; then echo open > "$out.open"; fi
echo "$DISPLAY" > "$out.display"
for _ in $(seq 1 1200); do
    [ "$(ls "${out%/*}" | grep -c '\.display$')" -lt "$2" ] || break
    sleep 0.05
done
xclip -o -selection clipboard > "$out.mark"
kill "$owner"
SH
chmod +x "$tmp/mark.sh"
pids=
for i in $(seq 1 $runs); do
    timeout 90 "$here/display.sh" --screen 320x200x24 "$tmp/mark.sh" "$tmp/run$i" $runs 2> "$tmp/run$i.err" &
    pids="$pids $!"
done
for pid in $pids; do wait "$pid" || true; done
for i in $(seq 1 $runs); do
    if [ ! -f "$tmp/run$i.mark" ]; then
        echo "test_display_isolation: run $i did not finish:" >&2
        cat "$tmp/run$i.err" >&2
        exit 1
    fi
    got=$(cat "$tmp/run$i.mark")
    [ "$got" = "$tmp/run$i" ] || { echo "test_display_isolation: run $i reached another server: $got" >&2; exit 1; }
    [ ! -f "$tmp/run$i.open" ] || { echo "test_display_isolation: run $i's server let a client in without its cookie" >&2; exit 1; }
done
distinct=$(cat "$tmp"/run*.display | sort -u | wc -l)
[ "$distinct" = $runs ] || { echo "test_display_isolation: $runs runs had only $distinct displays" >&2; exit 1; }
