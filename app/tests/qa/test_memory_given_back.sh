#!/bin/sh
# Memory that a large document used goes back to the system once the editor
# idles: after a 6000×4000 document with 10 undo steps is replaced by an 8×8
# one, the editor soon holds at most 300 MB more than a fresh editor with
# the 8×8 document. Both hold their window until released; the resident
# size is read from /proc, polled against a generous deadline.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="fresh.err large.err"

rss_mb() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$1/status"; }

# hold NAME SCRIPT: starts the editor on SCRIPT and a long wait; its pid
# in $held once every command before the wait has run.
hold() {
    printf '%s\n' "$2" | tr ';' '\n' > "$1.qa"
    printf 'wait:100000000\nquit\n' >> "$1.qa"
    rm -f "$1.release"
    KESTRO_QA_RELEASE="$tmp/$1.release" "$bin" --qa "@$tmp/$1.qa" 2> "$1.err" &
    held=$!
    for _ in $(seq 1 600); do
        grep -q '^qa: wait:' "$1.err" && return 0
        kill -0 "$held" 2>/dev/null || fail "$1: the editor ended early"
        sleep 0.2
    done
    fail "$1: the script did not reach its wait"
}
release() {  # release NAME PID
    : > "$1.release"
    wait "$2" || fail "$1: the editor ended with status $?"
}

# A fresh editor settles at its size within a few seconds.
hold fresh "new:8,8"
fresh_pid=$held
sleep 3
fresh=$(rss_mb "$fresh_pid")
release fresh "$fresh_pid"

steps=""
for _ in $(seq 1 10); do steps="$steps;flip:h"; done
hold large "new:6000,4000$steps;assert:undo=1;new:8,8;assert:size=8x8"
large_pid=$held
bound=$((fresh + 300))
got=$(rss_mb "$large_pid")
for _ in $(seq 1 120); do
    [ "$got" -le "$bound" ] && break
    sleep 0.5
    got=$(rss_mb "$large_pid")
done
release large "$large_pid"
[ "$got" -le "$bound" ] || fail "the editor still holds $got MB after a minute idle; a fresh one holds $fresh MB"
grep -q '^qa: 2 assertion(s) passed, 0 failed$' large.err || fail "the large document's script failed"
