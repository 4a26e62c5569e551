#!/bin/sh
# A number field of a panel dragged with the real pointer (xdotool) while
# a command changes the document half way through: Delete, Ctrl+Z, or at
# an interface scale of 2 (GDK_SCALE) Ctrl+I, which inverts the dragged
# layer and leaves it active. The drag ends there. Nothing more is applied
# after the command, neither to the layer left active in the deleted one's
# place, nor to the layer that undo restored or that was inverted, and the
# release applies nothing either. What the drag did before the command (a
# position or opacity changes live; a size, turn or text size waits for
# the release) is one undo step of its own, and the redo stack an undo
# made is still there after the release.
set -eu
here=$1
# Room for the window at scale 2.
xvfb_screen=2700x1800x24
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# Two documents of three layers, quad at the bottom, then B, then C on top
# and active; the last step of each is C's rename, which Ctrl+Z takes back
# when the drag itself has taken no step yet. For each: the set-up ending
# in the hold, and what C, and B with quad, look like untouched.
#
# Rasters: three 100 × 100 squares side by side on a 400 × 300 canvas,
# quad at x 0, B at 150, C at 300.
rasters_setup='new:400,300,30,90,200,255
rename:quad
scalelayer:0,0,100,100
dup
rename:B
scalelayer:150,0,100,100
dup
scalelayer:300,0,100,100
rename:C
assert:active=C
wait:20000'
rasters_c='assert:layer=300,0,100,100
assert:frame=100,100,0
assert:pixel:350,50=30,90,200,255'
rasters_b_quad='assert:layer=150,0,100,100
assert:frame=100,100,0
assert:pixel:200,50=30,90,200,255
assert:pixel:50,50=30,90,200,255
select:0
assert:layer=0,0,100,100
assert:frame=100,100,0'
# Texts: B and C are "Hi" in the default 48 px over the whole-canvas quad,
# with the Text tool's options bar showing.
texts_setup='new:400,300,30,90,200,255
rename:quad
place:100,100
edittext
typetext:Hi
endtext
rename:B
place:300,100
edittext
typetext:Hi
endtext
rename:C
tool:text
assert:active=C
wait:20000'
texts_c='assert:layer=281,74,38,52'
texts_b_quad='assert:layer=64,74,38,52
select:0
assert:layer=0,0,400,300'

# Each field: its document, where it is in the window of 1280 × 820
# points, how far it is dragged (the command comes after half of it), and
# what C shows of the half done before the command.
fields='rasters position 1135 704 80 assert:layer=310,0,100,100
rasters size 1135 734 80 assert:layer=300,0,100,100
rasters rotation 1135 765 80 assert:frame=100,100,0
rasters opacity 1236 105 -80 assert:pixel:350,50=30,90,200,230~2
texts text_size 307 72 80 assert:layer=281,74,38,52'

echo "$fields" | while read -r doc field x y dx before_command; do
    eval "setup=\$${doc}_setup c_as_was=\$${doc}_c b_quad_as_were=\$${doc}_b_quad"
    # Delete: B, now active, and quad are left as they were; undo brings C
    # back as the command found it, and the undo before that as it was.
    cat > "$tmp/$field-delete.qa" <<QA
$setup
assert:layers=2
assert:active=B
$b_quad_as_were
undo
assert:layers=3
assert:active=C
$before_command
undo
assert:layers=3
$c_as_was
quit
QA
    # Ctrl+Z: the step before the drag is taken back and nothing of the
    # drag lands on what it restored; redo brings back what was undone.
    cat > "$tmp/$field-undo.qa" <<QA
$setup
assert:layers=3
$c_as_was
redo
assert:active=C
$before_command
undo
$c_as_was
quit
QA
    # Ctrl+I: inverted back, C is as the command found it; the drag's half
    # is a step of its own under the inversion's.
    cat > "$tmp/$field-invert.qa" <<QA
$setup
assert:layers=3
action:invert
$before_command
undo
undo
$before_command
undo
$c_as_was
select:1
$b_quad_as_were
quit
QA
    steps=$(($(echo "$setup" | wc -l)))
    for run in delete:Delete:1 undo:ctrl+z:1 invert:ctrl+i:2; do
        IFS=: read -r command key scale <<RUN
$run
RUN
        failure_logs="$tmp/$field-$command.err"
        GDK_SCALE=$scale kestro_start "$field-$command" $((1280 * scale)) $((820 * scale)) -- \
            --qa "@$tmp/$field-$command.qa"
        kestro_wait_step "$steps"
        kestro_drag $((x * scale)) $((y * scale)) $(((x + dx) * scale)) $((y * scale)) "$key"
        kestro_still_at "$steps"
        kestro_wait_pass
    done
done
