# Sourced first by the shell tests that run the editor more than once
# under one X display:
#
#   here=$1
#   . "$here/harness.sh"
#   under_xvfb "$@"
#
# under_xvfb runs the test again under xvfb.sh (its own X display, scratch
# folder and settings folder, kept for the whole test). Back under the
# display, $bin is the editor and $tmp the scratch folder, also the working
# folder; when the test fails, the logs named in $failure_logs are shown.
# A test that needs a larger X screen than the default names it in
# $xvfb_screen (WxHxD) before under_xvfb.

test_name=$(basename "$0" .sh)
failure_logs=

under_xvfb() {
    if [ -z "${KESTRO_TEST_TMP:-}" ]; then
        exec "$here/xvfb.sh" ${xvfb_screen:+--screen "$xvfb_screen"} "$0" "$@"
    fi
    bin=${KESTRO_BIN:?KESTRO_BIN names the kestro executable}
    tmp=$KESTRO_TEST_TMP
    cd "$tmp"
    trap harness_exit EXIT
}

harness_exit() {
    status=$?
    # A window the pointer driver started.
    [ -z "${kestro_pid:-}" ] || kestro_stop
    if [ "$status" != 0 ]; then
        for f in $failure_logs; do
            if [ -f "$f" ]; then
                echo "---- $f" >&2
                cat "$f" >&2
            fi
        done
    fi
    exit "$status"
}

fail() {
    echo "$test_name: $1" >&2
    exit 1
}

expect() {  # expect WHAT GOT WANT
    [ "$2" = "$3" ] || fail "$1: got $2, expected $3"
}

# png_rgb PNG X Y: the red, green and blue of one pixel of a screenshot,
# as ImageMagick reads it, separated by spaces.
png_rgb() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- |
        sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -n 1
}

# qa_run SCRIPT: the editor runs SCRIPT (commands separated by ";"), its
# standard error in $tmp/stderr; a failing run fails the test.
qa_run() {
    printf '%s\n' "$1" | tr ';' '\n' > "$tmp/script.qa"
    qa_status=0
    "$bin" --qa "@$tmp/script.qa" 2> "$tmp/stderr" || qa_status=$?
    [ "$qa_status" = 0 ] || fail "the editor ended with status $qa_status"
}

# copied_png SCRIPT OUT LOG: the editor runs SCRIPT, which copies and then
# holds the window; meanwhile the PNG it offers on the clipboard is read
# into OUT as another program reads it, and then the hold ends.
copied_png() {
    release="$tmp/copied.release"
    rm -f "$release"
    KESTRO_QA_RELEASE="$release" "$bin" --qa "$1" 2> "$3" &
    copier=$!
    got=0
    for _ in $(seq 1 80); do
        sleep 0.25
        if xclip -o -selection clipboard -t image/png > "$2" 2>/dev/null && [ -s "$2" ]; then
            got=1
            break
        fi
    done
    : > "$release"
    wait "$copier"
    [ "$got" = 1 ] || fail "no image on the clipboard"
}
