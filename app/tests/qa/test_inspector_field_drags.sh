#!/bin/sh
# A number field of the inspector dragged with the real pointer (xdotool)
# while a command changes the document half way through: Delete, or
# Ctrl+Z. The drag ends there. Nothing more is applied after the command,
# neither to the layer left active in the deleted one's place nor to the
# layer that undo restored, and the release applies nothing either. What
# the drag did before the command (a position or opacity changes live; a
# size or turn waits for the release) is one undo step of its own, and
# the redo stack an undo made is still there after the release.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"

# Three 100 × 100 layers side by side on a 400 × 300 canvas: quad at x 0,
# B at 150, C at 300 (active, on top). The last step is C's rename, which
# Ctrl+Z takes back when the drag itself has taken no step yet.
setup='new:400,300,30,90,200,255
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
setup_steps=11
c_as_was='assert:layer=300,0,100,100
assert:frame=100,100,0
assert:pixel:350,50=30,90,200,255'

# Each field: where it is in the 1280 × 820 window, how far it is dragged
# (the command comes after half of it), and what C shows of the half done
# before the command.
fields='position 1135 704 80 assert:layer=310,0,100,100
size 1135 734 80 assert:layer=300,0,100,100
rotation 1135 765 80 assert:frame=100,100,0
opacity 1236 105 -80 assert:pixel:350,50=30,90,200,230~2'

echo "$fields" | while read -r field x y dx before_command; do
    # Delete: B, now active, and quad are left as they were; undo brings C
    # back as the command found it, and the undo before that as it was.
    cat > "$tmp/$field-delete.qa" <<QA
$setup
assert:layers=2
assert:active=B
assert:layer=150,0,100,100
assert:frame=100,100,0
assert:pixel:200,50=30,90,200,255
assert:pixel:50,50=30,90,200,255
select:0
assert:layer=0,0,100,100
assert:frame=100,100,0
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
    for command in delete undo; do
        key=Delete
        [ "$command" = undo ] && key=ctrl+z
        failure_logs="$tmp/$field-$command.err"
        kestro_start "$field-$command" -- --qa "@$tmp/$field-$command.qa"
        kestro_wait_step $setup_steps
        kestro_drag "$x" "$y" $((x + dx)) "$y" "$key"
        kestro_still_at $setup_steps
        kestro_wait_pass
    done
done
