#!/bin/sh
# A window that waits for the clipboard's owner to say what it holds (the
# empty window asks at start, to offer pasting an image) draws nothing
# while it waits: the answer, or giving up on it, wakes it. With the owner
# stopped, the window draws no more frames in all than it does when nobody
# owns the clipboard.
set -eu
here=$1
. "$here/harness.sh"
. "$here/pointer_driver.sh"
under_xvfb "$@"
failure_logs="alone.err stalled.err"

# frames_in_all NAME: the frames a window without a document draws in its
# first seconds, well past the 5 s it waits for a clipboard answer.
frames_in_all() {
    kestro_start "$1" 800 600 --
    sleep 6
    kestro_settle
    kestro_frames
    kestro_stop
}
alone=$(frames_in_all alone)

convert -size 10x10 xc:red red.png
xclip -quiet -selection clipboard -t image/png -i red.png 2> /dev/null &
owner=$!
release_owner() {
    owner_status=$?
    kill -CONT "$owner" 2> /dev/null || true
    kill "$owner" 2> /dev/null || true
    (exit $owner_status)
    harness_exit
}
trap release_owner EXIT
offered=
for _ in $(seq 1 600); do
    if xclip -o -selection clipboard -t TARGETS 2> /dev/null | grep -q image/png; then
        offered=1
        break
    fi
    sleep 0.05
done
[ -n "$offered" ] || fail "the clipboard's owner never offered its PNG"
kill -STOP "$owner"
stalled=$(frames_in_all stalled)
[ "$stalled" -le $((alone + 2)) ] ||
    fail "$stalled frames while the clipboard's owner did not answer, $alone with no owner"
