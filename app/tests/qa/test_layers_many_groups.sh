#!/bin/sh
# Small projects that open into huge layer stacks, each layer in a group of
# its own (a fuzzer found the first): the window stays interactive. The
# script's commands start only after 20 frames, then a click on a row of the
# list selects its group and the window closes, all within a bound meant
# for a slow machine, not as a measure (the benchmark measures). The most
# layers a project holds, 65,534, must open; the 80,000 of the fuzzer's
# file may open or be refused, and either way the window answers. Only the
# top 400 layers lie on the canvas, so the software renderer draws little.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"

# Rows are 41 points apart, the first centred at y 155; names at x 1150.
# Top down: the top group, its layer, the group below.
# run_many COUNT CHECKS-BEFORE CHECKS-AFTER-THE-CLICK (";"-separated)
run_many() {
    count=$1
    python3 "$here/many_layers_project.py" "$tmp/many$count.kzp" "$count" 400
    printf '%s\n' "$2" "click:1150,237" "wait:3" "$3" "quit" | tr ';' '\n' > "$tmp/many$count.qa"
    failure_logs="$tmp/many$count.log"
    status=0
    timeout 120 "$bin" --qa "@$tmp/many$count.qa" "$tmp/many$count.kzp" 2> "$tmp/many$count.log" || status=$?
    [ "$status" = 0 ] || fail "$count layers: the editor ended with status $status"
    grep -q '^qa: quit' "$tmp/many$count.log" || fail "$count layers: the script did not reach its end"
}

run_many 65534 "assert:layers=65534;assert:groups=65534;assert:group=none" "assert:group=Group 65533"
run_many 80000 "assert:undo=0" "assert:undo=0"
