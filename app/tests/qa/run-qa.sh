#!/bin/sh
# run-qa.sh SCRIPT EXPECTED-EXIT [EXPECTED-LINES]
# Runs the editor ($KESTRO_BIN) on a QA script file under its own Xvfb
# display and settings folder, then checks the exit status and, when an
# expected-lines file is given, that the "qa: " lines on the standard error
# stream are exactly those lines. The script runs from a temporary folder,
# so relative screenshot paths land there.
set -eu
abspath() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); }
script=$(abspath "$1")
want_exit=$2
want_lines=${3:+$(abspath "$3")}
bin=${KESTRO_BIN:?KESTRO_BIN names the kestro executable}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
set +e
"$here/xvfb.sh" "$bin" --qa "@$script" 2> "$tmp/stderr"
got_exit=$?
set -e
status=0
if [ "$got_exit" != "$want_exit" ]; then
    echo "run-qa: $script: exit status $got_exit, expected $want_exit" >&2
    status=1
fi
if [ -n "$want_lines" ]; then
    grep '^qa: ' "$tmp/stderr" > "$tmp/lines" || true
    if ! diff -u "$want_lines" "$tmp/lines" >&2; then
        echo "run-qa: $script: the qa lines differ from $want_lines" >&2
        status=1
    fi
fi
if [ "$status" != 0 ]; then
    echo "---- stderr ----" >&2
    cat "$tmp/stderr" >&2
fi
exit $status
