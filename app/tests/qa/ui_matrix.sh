# Sourced by the test_ui_matrix_*.sh tests, one per window size, after they
# set $dims (W×H): every panel, popup and dialog in light and dark, in
# English, German and Japanese, in one editor that switches language and
# theme inside its script. The pixels are then measured for the faults that
# screenshots showed before: the edge lines of the chrome are one crisp
# pixel, and the tool palette's last slot ends clear of the colour swatch.
# With KESTRO_SHOTS set the screenshots are kept in that folder, to be
# looked at.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

shots=${KESTRO_SHOTS:-$tmp/shots}
mkdir -p "$shots"

# surfaces W H TAG: the script lines that shoot each surface once. Actions,
# clicks and Escape open and close them, as a person would.
surfaces() {
    w=$1 h=$2 tag=$3
    cat <<QA
action:tool_crop
wait:1
shot:$shots/${tag}_crop.png
click:110,72
wait:1
shot:$shots/${tag}_crop_sizes.png
key:Escape
action:tool_move
rotpreview:12.5
wait:1
shot:$shots/${tag}_rotate.png
key:Escape
click:27,26
wait:1
click:60,167
wait:1
shot:$shots/${tag}_menu_view.png
key:Escape
key:Escape
click:26,$((h - 49))
wait:1
shot:$shots/${tag}_picker.png
key:Escape
action:close_document
wait:1
shot:$shots/${tag}_dlg_unsaved.png
key:Escape
QA
    for a in export canvas_size batch frame shortcuts about resize adjust; do
        printf 'action:%s\nwait:1\nshot:%s/%s_dlg_%s.png\nkey:Escape\n' "$a" "$shots" "$tag" "$a"
    done
    printf 'wait:1\nshot:%s/%s_chrome.png\n' "$shots" "$tag"
}

# pixels FILE X,Y...: the colours of those pixels, one a line, read with
# one ImageMagick run.
pixels() {
    f=$1
    shift
    format=
    for at in "$@"; do format="$format%[pixel:p{$at}]\n"; done
    convert "$f" -format "$format" info:
}

# crisp LINE: one line of the chrome, given as the five pixels across it
# (two before, the line, two after): the line differs from its neighbours
# and the two pixels on each side are the same flat background, so a line
# split into two half-tone pixels fails.
crisp() {
    set -- $1
    if [ "$3" = "$2" ] || [ "$3" = "$4" ] || [ "$1" != "$2" ] || [ "$4" != "$5" ]; then
        return 1
    fi
}

# across X Y DX DY: the five pixels across a line at (X, Y).
across() {
    for i in -2 -1 0 1 2; do printf '%s,%s ' $(($1 + i * $3)) $(($2 + i * $4)); done
}

w=${dims%x*} h=${dims#*x}
{
    # The driver sizes the window once it shows, then ends this hold; the
    # shots are checked for the size below.
    echo "new:1200,800,230,230,235,255"
    echo "action:layer_new"
    echo "wait:20000"
    for lang in en de ja; do
        echo "lang:$lang"
        echo "action:theme_light"
        surfaces "$w" "$h" "${dims}_${lang}_light"
        echo "action:theme_dark"
        surfaces "$w" "$h" "${dims}_${lang}_dark"
    done
    echo "quit"
} > "$tmp/matrix_$dims.qa"
failure_logs="$tmp/matrix_$dims.err"
if [ "$dims" = 1280x820 ]; then
    kestro_start "matrix_$dims" -- --qa "@$tmp/matrix_$dims.qa"
else
    kestro_start "matrix_$dims" "$w" "$h" -- --qa "@$tmp/matrix_$dims.qa"
fi
# A few frames in the hold take the new size.
kestro_wait_step 3
kestro_still_at 3
kestro_wait_pass
if grep -E '^qa: (ASSERT FAILED|unknown)' "$tmp/matrix_$dims.err" >&2; then fail "$dims: the script went wrong"; fi

wrong=$(identify -format '%f %wx%h\n' "$shots/${dims}"_*.png | grep -v " $dims\$" || true)
[ -z "$wrong" ] || fail "screenshots of the wrong size: $wrong"
for lang in en de ja; do
    for theme in light dark; do
        f="$shots/${dims}_${lang}_${theme}_chrome.png"
        # The top bar's, options bar's and status bar's bottom or top
        # edges, the tool palette's right edge and the inspector's left.
        lines="$(across 300 51 0 1)|$(across 300 91 0 1)|$(across 300 $((h - 24)) 0 1)|$(across 51 300 1 0)"
        [ "$w" -lt 860 ] || lines="$lines|$(across $((w - 260)) 300 1 0)"
        # The palette column just above the swatch, with the background.
        swatch_top=$((h - 24 - 12 - 26))
        above="26,$((swatch_top - 4)) 26,$((swatch_top - 3)) 26,$((swatch_top - 2)) 26,$((swatch_top - 1)) 8,$((swatch_top - 4))"
        # shellcheck disable=SC2086
        got=$(pixels "$f" $(echo "$lines" | tr '|' ' ') $above | tr '\n' ' ')
        set -- $got
        for line in $(echo "$lines" | tr ' |' '_ '); do
            crisp "$1 $2 $3 $4 $5" || fail "$(basename "$f"): the line at ${line} is not one crisp pixel: $1 $2 [$3] $4 $5"
            shift 5
        done
        [ "$1 $2 $3 $4" = "$5 $5 $5 $5" ] || fail "$(basename "$f"): a palette slot reaches the swatch: $1 $2 $3 $4 (background $5)"
    done
done
