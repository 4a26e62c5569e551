#!/bin/sh
# --screenshot writes a 1280×820 PNG, also to a path holding ";" and "#".
set -eu
here=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out="$tmp/dir;#x/shot;#1.png"
"$here/xvfb.sh" "$KESTRO_BIN" --screenshot "$out" 2> "$tmp/stderr"
grep -qxF "qa: shot $out" "$tmp/stderr"
[ "$(identify -format '%m %wx%h' "$out")" = "PNG 1280x820" ]
