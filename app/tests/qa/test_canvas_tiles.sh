#!/bin/sh
# Tiles hidden under opaque tiles of layers above, and tiles with nothing
# to show, are not drawn, and never uploaded: the canvas looks exactly the
# same as with every tile drawn (KESTRO_DRAW_HIDDEN_TILES=1), on documents
# with overlapping, transparent, hidden, grouped and blended layers, in
# several tiles each (small tiles), zoomed in and out and in the straighten
# preview; and the skipping uploads less.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
export KESTRO_MAX_TEX=256

# An opaque background, an empty layer, opaque copies overlapping it in
# part and in whole, a faded one and a hidden one.
stack="new:700,500,200,100,50,255
action:layer_new
dup
dup
nudge:90,70
dup
nudge:-300,-200
opacity:0.6
dup
nudge:40,300
visible:0
dup
nudge:-20,-20"
grouped="$stack
action:layer_group
opacity:0.5
dup
nudge:150,-40"
blended="$stack
dup
nudge:10,10
blend:multiply"

shots() {  # name mode script...: the window's pictures of the document
    name=$1
    mode=$2
    shift 2
    {
        printf '%s\n' "$@"
        printf '%s\n' "tool:pan" "zoom:fit" "wait:3" "shot:$tmp/$name-$mode-fit.png" "zoom:2" "wait:3" \
            "shot:$tmp/$name-$mode-z2.png" "zoom:0.3" "wait:3" "shot:$tmp/$name-$mode-z03.png" "zoom:fit" \
            "rotpreview:17" "wait:3" "shot:$tmp/$name-$mode-turned.png" "quit"
    } > "$tmp/$name.qa"
    status=0
    if [ "$mode" = all ]; then
        KESTRO_DRAW_HIDDEN_TILES=1 KESTRO_FRAME_STATS="$tmp/$name-$mode.stats" "$bin" --qa "@$tmp/$name.qa" \
            2> "$tmp/stderr" || status=$?
    else
        KESTRO_FRAME_STATS="$tmp/$name-$mode.stats" "$bin" --qa "@$tmp/$name.qa" 2> "$tmp/stderr" || status=$?
    fi
    [ "$status" = 0 ] || { cat "$tmp/stderr" >&2; fail "$name ($mode): the editor ended with status $status"; }
}
uploaded() { awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^upload_bytes=/) { sub(/^upload_bytes=/, "", $i); s += $i } }
                  END { printf "%.0f\n", s }' "$1"; }

for doc in stack grouped blended; do
    eval "body=\$$doc"
    shots "$doc" skip "$body"
    shots "$doc" all "$body"
    for view in fit z2 z03 turned; do
        # The canvas area; the chrome around it (a status message that
        # times out) may differ between two runs.
        area='[968x704+52+92]'
        diff=$(compare -metric AE "$tmp/$doc-skip-$view.png$area" "$tmp/$doc-all-$view.png$area" null: 2>&1 || true)
        [ "$diff" = 0 ] || fail "$doc at $view: $diff pixels differ from the picture with every tile drawn"
    done
    skip=$(uploaded "$tmp/$doc-skip.stats")
    all=$(uploaded "$tmp/$doc-all.stats")
    [ "$skip" -lt "$all" ] || fail "$doc: $skip bytes uploaded with the skipping, $all without"
done
