# Sourced by the test_ui_matrix_*.sh tests, one per window size, after they
# set $dims (W×H): every panel, popup and dialog in light and dark, in
# English, German and Japanese, in one editor that switches language and
# theme inside its script. The pixels are then measured for the faults that
# screenshots showed before: the edge lines of the chrome are one crisp
# pixel, the tool palette's last slot ends clear of the colour swatch, and
# the batch dialog's card editors leave its Run button uncovered.
# With KESTRO_SHOTS set the screenshots are kept in that folder, to be
# looked at.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

shots=${KESTRO_SHOTS:-$tmp/shots}
mkdir -p "$shots"

# Where the pointer rests for the eyedropper's loupe: the middle of the
# canvas area (beside the inspector where it shows).
loupe_x() { if [ "$1" -ge 860 ]; then echo $(((52 + $1 - 260) / 2)); else echo $(((52 + $1) / 2)); fi; }
loupe_y() { echo $(((92 + $1 - 24) / 2)); }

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
wait:2
shot:$shots/${tag}_picker.png
key:Escape
tool:pan
click:$(loupe_x "$w"),$(loupe_y "$h")
wait:2
tool:eyedropper
wait:3
shot:$shots/${tag}_loupe.png
action:tool_move
action:close_document
wait:1
shot:$shots/${tag}_dlg_unsaved.png
key:Escape
QA
    # The blend-mode popup of the layer properties, where the inspector shows;
    # a click on the status bar closes it. A frame passes first: a press in
    # the frame of the Escape that closes the prompt lands on its backdrop.
    if [ "$w" -ge 860 ]; then
        printf 'wait:1\nclick:%s,105\nwait:1\nshot:%s/%s_blend.png\nclick:300,%s\nwait:1\n' \
            "$((w - 170))" "$shots" "$tag" "$((h - 10))"
    fi
    for a in export canvas_size batch frame shortcuts about resize adjust; do
        printf 'action:%s\nwait:1\nshot:%s/%s_dlg_%s.png\n' "$a" "$shots" "$tag" "$a"
        # The batch cards' editors, each opened and closed by its card.
        if [ "$a" = batch ]; then
            for card in 0 1 2; do
                x=$((w / 2 - 182 + card * 181))
                printf 'click:%s,300\nwait:3\nshot:%s/%s_batch_editor_%s.png\nclick:%s,300\nwait:1\n' \
                    "$x" "$shots" "$tag" "$card" "$x"
            done
        fi
        echo "key:Escape"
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

# fill_count FILE COLOUR: how many pixels have exactly that colour.
fill_count() {
    convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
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
    # A name with characters above U+FFFF: an emoji and a CJK Extension B
    # ideograph, drawn in the layers list.
    echo "rename:A😀B 𠮷"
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
kestro_wait_step 4
kestro_still_at 4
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

        # The batch cards' editors leave the Run button whole: nearly as many
        # pixels of its fill as in the dialog without an editor (the editor's
        # soft shadow may reach its top edge). The fill is read 5 points in
        # from its right end, clear of its label.
        base="$shots/${dims}_${lang}_${theme}_dlg_batch.png"
        run_fill=$(pixels "$base" "$((w / 2 + 254)),376")
        whole=$(fill_count "$base" "$run_fill")
        for card in 0 1 2; do
            f="$shots/${dims}_${lang}_${theme}_batch_editor_$card.png"
            got=$(fill_count "$f" "$run_fill")
            [ $((got * 100)) -ge $((whole * 95)) ] || fail "$(basename "$f"): the editor covers the Run button ($got of $whole pixels of $run_fill)"
        done
    done
done

# The rotate panel fits its bar: its last two controls are the buttons
# (Cancel and Apply, or their icons), and what comes before them ends at
# least 8 points before Cancel (a control running under it would join it
# into one wide run of ink). Light theme, the bar's rows 57 to 87.
bar_right=$w
[ "$w" -lt 860 ] || bar_right=$((w - 261))
for lang in en de ja; do
    python3 - "$shots/${dims}_${lang}_light_rotate.png" "$bar_right" <<'PY' || fail "$dims $lang: the rotate panel runs under its buttons"
import subprocess, sys
path, right = sys.argv[1], int(sys.argv[2])
w = int(subprocess.run(["identify", "-format", "%w", path], check=True, capture_output=True, text=True).stdout)
px = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
at = lambda x, y: px[(y * w + x) * 3:(y * w + x) * 3 + 3]
bg = at(right - 4, 55)
far = lambda a: sum(abs(i - j) for i, j in zip(a, bg)) > 60
runs = []
for x in range(64, right - 2):
    if any(far(at(x, y)) for y in range(57, 88)):
        if runs and x - runs[-1][1] <= 3:
            runs[-1][1] = x
        else:
            runs.append([x, x])
if len(runs) < 3:
    sys.exit("%s: not a rotate panel" % path)
apply, cancel, before = runs[-1], runs[-2], runs[-3]
wide = max(apply[1] - apply[0], cancel[1] - cancel[0]) + 1
print("%s: buttons at most %d px wide, %d px after the control before them" % (path.rsplit("/", 1)[-1], wide,
                                                                              cancel[0] - before[1] - 1))
if wide > 130 or cancel[0] - before[1] - 1 < 8:
    sys.exit("overlap")
PY
done

# The blend popup's last row, "Add (Linear Dodge)" ("Addieren (Linear
# abwedeln)"), is whole: its ink is as wide as the label set in the
# interface typeface by ImageMagick (an elided label is narrower) and ends
# a row's inset (8) before the popup's edge (a clipped one runs into it).
if [ "$w" -ge 860 ]; then
    inter=/usr/share/fonts/opentype/inter/Inter-Regular.otf
    for lang in en de; do
        [ "$lang" = en ] && label="Add (Linear Dodge)" || label="Addieren (Linear abwedeln)"
        full=$(convert -font "$inter" -pointsize 13 label:"$label" -trim -format '%w' info:)
        for theme in light dark; do
            python3 - "$shots/${dims}_${lang}_${theme}_blend.png" "$((w - 248))" "$full" <<'PY' || fail "$dims $lang $theme: the blend popup cuts \"$label\""
import subprocess, sys
path, left, full = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
w, h = map(int, subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                               text=True).stdout.split())
px = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
at = lambda x, y: px[(y * w + x) * 3:(y * w + x) * 3 + 3]
far = lambda a, b: sum(abs(i - j) for i, j in zip(a, b)) > 40
# The popup's fill, in its left margin beside the first row.
x, y = left + 4, 150
bg = at(x, y)
bottom = next(b for b in range(y, h) if far(at(x, b), bg))
right = next(r for r in range(x, w) if far(at(r, bottom - 6), bg))
# Up to the popup's outline, which may be a pixel inside the edge found.
ink = [c for c in range(left + 20, right - 2) for r in range(bottom - 8 - 26, bottom - 8) if far(at(c, r), bg)]
if not ink:
    sys.exit("no label in the last row")
width, margin = max(ink) + 1 - min(ink), right - 1 - max(ink)
print("%s: label %d px (set alone %d), %d px before the edge" % (path.rsplit("/", 1)[-1], width, full, margin))
if width < full - 3 or margin < 8:
    sys.exit("cut")
PY
        done
    done
fi

# The colour picker's square shows at each point the colour that point
# picks: white to the hue across, darkened to black down. Its bottom row is
# the one long run of black; the hue is worked out from points across the
# square, and nearly every point of a grid must then match (a square drawn
# as two gradient triangles is off by up to 16 levels inside).
for lang in en de ja; do
    for theme in light dark; do
        python3 - "$shots/${dims}_${lang}_${theme}_picker.png" <<'PY' || fail "$dims $lang $theme: the colour square shows colours it does not pick"
import statistics, subprocess, sys
path = sys.argv[1]
w, h = map(int, subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                               text=True).stdout.split())
px = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
at = lambda x, y: px[(y * w + x) * 3:(y * w + x) * 3 + 3]
found = None
for y in range(h - 1, 0, -1):
    run = 0
    for x in range(w):
        run = run + 1 if max(at(x, y)) <= 1 else 0
        if run >= 200:
            found = (x - run + 1, y)
    if found:
        break
if not found:
    sys.exit("%s: no colour square" % path)
left, bottom = found
x = left
while max(at(x + 1, bottom)) <= 1:
    x += 1
# The run stops short of the rounded corners (6 points each side).
left, right = left - 6, x + 6
top = bottom - 147
span_x, span_y = right - left, bottom - top
def colour(s, t):
    return at(round(left + s * span_x), round(top + t * span_y))
grid = [(0.15 + 0.175 * i, 0.15 + 0.175 * j) for i in range(5) for j in range(5)]
hues = []
for s, t in grid:
    p = colour(s, t)
    hues.append([(c / (1 - t) - (1 - s) * 255) / s for c in p])
hue = [statistics.median(h[k] for h in hues) for k in range(3)]
good = 0
for s, t in grid:
    want = [((1 - s) * 255 + s * hue[k]) * (1 - t) for k in range(3)]
    good += max(abs(a - b) for a, b in zip(colour(s, t), want)) <= 4
print("%s: %d of %d points match hue %s" % (path.rsplit("/", 1)[-1], good, len(grid), [round(c) for c in hue]))
if good < len(grid) - 3:
    sys.exit("wrong colours")
PY
    done
done

# The loupe's hex sits on the badge fill: the pixel just left of its text,
# over the light canvas, is dark.
for lang in en de ja; do
    for theme in light dark; do
        f="$shots/${dims}_${lang}_${theme}_loupe.png"
        set -- $(convert "$f" -format "%[fx:round(255*p{$(($(loupe_x "$w") + 17)),$(($(loupe_y "$h") + 72))}.intensity)]" info:)
        [ "$1" -lt 110 ] || fail "$(basename "$f"): the loupe's hex has no backing (intensity $1 beside it)"
    done
done
