#!/bin/sh
# Tiles hidden under opaque tiles of layers above, and tiles with nothing
# to show, are not drawn, and never uploaded, and tiles of one colour go up
# as a single texel: the canvas looks exactly the same as with every tile
# drawn from all its pixels (KESTRO_DRAW_HIDDEN_TILES=1), on documents with
# overlapping, transparent, hidden, grouped and blended layers, flat and
# not, in several tiles each (small tiles), zoomed in and out and in the
# straighten preview; and the shortcuts upload less, flat layers next to
# nothing. Tiles of a zoomed-out view hold only the mip levels it samples:
# a large document looks exactly the same as with every level of every tile
# (KESTRO_ALL_TILE_LEVELS=1) at fit, zoomed in after the fit (finer levels
# made then), far out again and in the straighten preview, and uploads less.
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
# A flat layer drawn, then cut into: its tiles of one colour no longer are.
edited="new:700,500,200,100,50,255
zoom:fit
wait:3
sel:100,80,300,200
cut
deselect"
# A picture whose first tile column is a gradient and the rest one
# translucent colour but for one pixel at the end of a tile; copies of it
# moved over it, one of them faded.
convert -size 700x500 xc:'rgba(40,160,220,0.5)' \( -size 256x500 gradient:'rgba(255,0,0,1)-rgba(0,0,255,0.3)' \) \
    -geometry +0+0 -composite -fill 'rgba(250,250,0,1)' -draw 'point 511,499' "$tmp/part_flat.png"
picture="open:$tmp/part_flat.png
assert:layers=1
dup
nudge:-60,-40
opacity:0.7
dup
nudge:200,90
dup
nudge:-300,-120"

# A large photo of fine detail in many small tiles, opened once the empty
# window is drawn (its tiles' storage made for the fitted view while it is
# decoded), under a faded, turned copy with transparent corners and soft
# edges.
convert -size 600x400 -seed 5 plasma:fractal -resize '6000x4000!' \( -size 6000x4000 tile:pattern:hexagons \) \
    -compose multiply -composite -quality 92 "$tmp/large.jpg"
large="wait:2
open:$tmp/large.jpg
dup
rotlayer:30
opacity:0.8"

# The views shot after the script, as name:zoom, then the straighten preview
# at fit (turned).
views="fit:fit z2:2 z03:0.3 z4:4"

shots() {  # name mode script...: the window's pictures of the document
    name=$1
    mode=$2
    shift 2
    {
        printf '%s\n' "$@" "tool:pan"
        for v in $views; do
            printf '%s\n' "zoom:${v#*:}" "wait:3" "shot:$tmp/$name-$mode-${v%%:*}.png"
        done
        printf '%s\n' "zoom:fit" "rotpreview:17" "wait:3" "shot:$tmp/$name-$mode-turned.png" "quit"
    } > "$tmp/$name.qa"
    case $mode in
        all) switch=KESTRO_DRAW_HIDDEN_TILES=1 ;;
        every) switch=KESTRO_ALL_TILE_LEVELS=1 ;;
        *) switch=KESTRO_DEFAULTS=1 ;;
    esac
    status=0
    env "$switch" KESTRO_FRAME_STATS="$tmp/$name-$mode.stats" "$bin" --qa "@$tmp/$name.qa" 2> "$tmp/stderr" ||
        status=$?
    [ "$status" = 0 ] || { cat "$tmp/stderr" >&2; fail "$name ($mode): the editor ended with status $status"; }
}
same() {  # name mode other: the two runs' pictures of every view are equal
    for view in $views turned; do
        view=${view%%:*}
        # The canvas area; the chrome around it (a status message that
        # times out) may differ between two runs.
        area='[968x704+52+92]'
        diff=$(compare -metric AE "$tmp/$1-$2-$view.png$area" "$tmp/$1-$3-$view.png$area" null: 2>&1 || true)
        [ "$diff" = 0 ] || fail "$1 at $view: $diff pixels differ between $2 and $3"
    done
}
uploaded() { awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^upload_bytes=/) { sub(/^upload_bytes=/, "", $i); s += $i } }
                  END { printf "%.0f\n", s }' "$1"; }

for doc in stack grouped blended picture edited; do
    eval "body=\$$doc"
    shots "$doc" skip "$body"
    shots "$doc" all "$body"
    same "$doc" skip all
    skip=$(uploaded "$tmp/$doc-skip.stats")
    all=$(uploaded "$tmp/$doc-all.stats")
    [ "$skip" -lt "$all" ] || fail "$doc: $skip bytes uploaded with the skipping, $all without"
    # Layers of one colour each: a texel per tile, not the tile, so little
    # more than the chrome's icons goes up.
    case $doc in stack | grouped)
        [ $((skip * 20)) -lt "$all" ] || fail "$doc: flat layers uploaded $skip bytes, $all in full" ;;
    esac
done

views="fit:fit z05:0.5 z2:2 z004:0.04"
shots large levels "$large"
shots large every "$large"
same large levels every
levels=$(uploaded "$tmp/large-levels.stats")
every=$(uploaded "$tmp/large-every.stats")
[ "$levels" -lt "$every" ] || fail "large: $levels bytes uploaded with the levels a view needs, $every with all"
