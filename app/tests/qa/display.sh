#!/bin/sh
# display.sh [--screen WxHxD] COMMAND...: runs COMMAND under an Xvfb server
# of its own (screen 1600x1000x24 unless given) and ends with its status.
# Servers start one at a time, each on a display number no server holds:
# `xvfb-run -a` picks a number and then starts a server on it, which races
# when many tests start at once, and a test could then reach another
# test's server (seen as "Authorization required" and windows that could
# not be found). The server never resets: a reset, when its last client
# leaves, refuses a client connecting meanwhile ("Can't open display"), as
# a loaded machine makes likely between two short clients. The cookie,
# valid for any display number, keeps other tests' and users' clients out.
set -eu
screen=1600x1000x24
if [ "${1:-}" = --screen ]; then
    screen=$2
    shift 2
fi
dir=$(mktemp -d)
server=
command=
stop_server() {
    [ -z "$command" ] || kill "$command" 2>/dev/null || true
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# Family and display number wild; the name is MIT-MAGIC-COOKIE-1.
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
    xauth -q -f "$dir/auth" nmerge - 2>/dev/null
mkfifo "$dir/display"
exec 9> /tmp/.kestro-display.lock
flock 9
number=100
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
# The server says its number on fd 3 once it takes connections.
Xvfb ":$number" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$dir/auth" \
    3> "$dir/display" 9>&- 2> "$dir/server.log" &
server=$!
ready=
read -r ready < "$dir/display" || true
exec 9>&-
if [ "$ready" != "$number" ]; then
    echo "display.sh: Xvfb did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
fi
# In the background (its input kept), so that a signal, a test's time
# running out, stops the command and the server at once.
exec 8<&0
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@" 0<&8 8<&- &
command=$!
status=0
wait "$command" || status=$?
command=
exit "$status"
