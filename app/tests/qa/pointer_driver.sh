# Sourced by the tests and benchmarks that drive the real pointer with
# xdotool while a QA script holds the window open. QA words can only click,
# so a script sets up, then holds with a long wait; the frame statistics
# (KESTRO_FRAME_STATS) tell the driver which command the runner is at, so
# it acts once the set-up has run, checks that the hold outlasted it and
# then ends the hold (KESTRO_QA_RELEASE): a wait in a driven window ends
# only so or when its count runs out, never because the window is idle.
# The caller sets $bin (the editor) and $tmp (a scratch folder) and runs
# under xvfb.sh (the tests through harness.sh).

kestro_pid=
driver_stats=
driver_release=

# kestro_start NAME [W H] -- ARGS...: starts the editor, its window moved
# to the screen's top-left corner (and sized W × H when given), so window
# points are screen points.
kestro_start() {
    driver_name=$1
    shift
    size=
    if [ "$1" != "--" ]; then
        size="$1 $2"
        shift 2
    fi
    shift
    driver_stats="$tmp/$driver_name.stats"
    driver_release="$tmp/$driver_name.release"
    : > "$driver_stats"
    rm -f "$driver_release"
    KESTRO_FRAME_STATS="$driver_stats" KESTRO_QA_RELEASE="$driver_release" "$bin" "$@" > "$tmp/$driver_name.err" 2>&1 &
    kestro_pid=$!
    wid=
    for _ in $(seq 1 1200); do
        # The toolkit's helper windows share the pid; the editor's has its class.
        wid=$(xdotool search --onlyvisible --classname kestro 2>/dev/null | tail -n 1 || true)
        [ -n "$wid" ] && xdotool windowmove "$wid" 0 0 2>/dev/null && break
        wid=
        # A short script may be done before its window was seen; its exit
        # status is the caller's to read.
        kill -0 "$kestro_pid" 2>/dev/null || return 0
        sleep 0.1
    done
    if [ -z "$wid" ]; then
        echo "$driver_name: the window did not appear" >&2
        cat "$tmp/$driver_name.err" >&2
        return 1
    fi
    # shellcheck disable=SC2086
    [ -z "$size" ] || xdotool windowsize "$wid" $size
}

# The QA runner's next command as the last frame reported it.
kestro_step() { tail -n 1 "$driver_stats" 2>/dev/null | sed -n 's/.* step=\([0-9]*\) .*/\1/p'; }

# kestro_wait_step N: until the runner has run its first N commands, then
# a few frames for the window to settle (frames, not time: a fast window
# would otherwise spend a script's hold while the driver sleeps).
kestro_wait_step() {
    for _ in $(seq 1 3000); do
        s=$(kestro_step)
        if [ -n "$s" ] && [ "$s" -ge "$1" ]; then
            kestro_frames_pass 5 || true
            return 0
        fi
        kill -0 "$kestro_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$driver_name: the runner never reached command $1" >&2
    cat "$tmp/$driver_name.err" >&2
    return 1
}

# kestro_still_at N: the runner has not gone past command N (the hold);
# the driver is done with it, so the hold ends.
kestro_still_at() {
    if [ "$(kestro_step)" = "$1" ]; then
        kestro_release
        return 0
    fi
    echo "$driver_name: the hold ended before the pointer was done; lengthen it" >&2
    return 1
}

# Ends the runner's current (or next) hold.
kestro_release() { : > "$driver_release"; }

kestro_stop() {
    kill -9 "$kestro_pid" 2>/dev/null || true
    wait "$kestro_pid" 2>/dev/null || true
    kestro_pid=
}

# The editor's exit status once its script has run out.
kestro_wait_exit() {
    set +e
    wait "$kestro_pid"
    driver_status=$?
    set -e
    kestro_pid=
    return $driver_status
}

# kestro_wait_pass: the editor's script ran out and passed; otherwise its
# QA lines (or its whole log) are shown.
kestro_wait_pass() {
    kestro_wait_exit && return 0
    echo "$driver_name: the script failed (status $driver_status)" >&2
    grep '^qa: ' "$tmp/$driver_name.err" >&2 || cat "$tmp/$driver_name.err" >&2
    return 1
}

# The number of lines of frame statistics so far.
kestro_frames() { wc -l < "$driver_stats"; }

# kestro_frames_pass N: until N more frames were drawn, so pointer steps
# pace with the window whatever its frame rate.
kestro_frames_pass() {
    until_frame=$(($(kestro_frames) + $1))
    while [ "$(kestro_frames)" -lt "$until_frame" ]; do
        kill -0 "$kestro_pid" 2>/dev/null || return 1
        sleep 0.01
    done
}

# kestro_drag X0 Y0 X1 Y1 [KEY]: a primary drag in 8 steps, each its own
# frame, with KEY (an xdotool key name) pressed half way when given. The
# press is held a few frames before the first motion, or the toolkit takes
# the press one motion late.
kestro_drag() {
    xdotool mousemove "$1" "$2"
    kestro_frames_pass 2
    xdotool mousedown 1
    kestro_frames_pass 4
    drag_step=1
    while [ $drag_step -le 8 ]; do
        xdotool mousemove $(( $1 + ($3 - $1) * drag_step / 8 )) $(( $2 + ($4 - $2) * drag_step / 8 ))
        kestro_frames_pass 2
        if [ $drag_step = 4 ] && [ -n "${5:-}" ]; then
            xdotool key "$5"
            kestro_frames_pass 3
        fi
        drag_step=$((drag_step + 1))
    done
    xdotool mouseup 1
    kestro_frames_pass 4
}

# kestro_steps_drag X Y BUTTON STEPS DX DY: a press at X, Y, then STEPS
# pointer moves of DX, DY, one a frame, then the release.
kestro_steps_drag() {
    xdotool mousemove "$1" "$2"
    kestro_frames_pass 2
    xdotool mousedown "$3"
    kestro_frames_pass 2
    for _ in $(seq 1 "$4"); do
        xdotool mousemove_relative -- "$5" "$6"
        kestro_frames_pass 1
    done
    xdotool mouseup "$3"
    kestro_frames_pass 2
}

# kestro_settle: for a window without a script (which would ask for a
# frame every frame): until it has drawn nothing for 0.3 s while its
# window thread sleeps waiting for events (poll), so a long frame in
# progress on a loaded machine is not taken for rest. A caret blinking
# every 0.5 s still leaves it such a rest. A poll that a signal interrupted
# (a child of another thread ending) sleeps on as restart_syscall (219).
kestro_settle() {
    settle_last=-1
    settle_quiet=0
    for _ in $(seq 1 1200); do
        settle_n=$(kestro_frames)
        settle_call=$(cut -d' ' -f1 "/proc/$kestro_pid/task/$kestro_pid/syscall" 2>/dev/null || true)
        if [ "$settle_n" = "$settle_last" ] && { [ "$settle_call" = 7 ] || [ "$settle_call" = 271 ] || [ "$settle_call" = 219 ]; }; then
            settle_quiet=$((settle_quiet + 1))
        else
            settle_quiet=0
            settle_last=$settle_n
        fi
        [ $settle_quiet -ge 3 ] && return 0
        sleep 0.1
    done
    echo "$driver_name: the window kept drawing" >&2
    return 1
}

# kestro_marked_image PNG: a 400 × 300 image, blue with a red 20-pixel
# square at image (100, 100), for kestro_image_origin to find.
kestro_marked_image() {
    convert -size 400x300 xc:'rgb(30,90,200)' -fill 'rgb(220,40,40)' -draw 'rectangle 100,100 119,119' "PNG24:$1"
}

# kestro_image_origin SHOT: where a marked image at 100 % shows its
# top-left pixel in a screenshot, "X Y" in device pixels. The mark is
# found, not the image's edge, which the canvas outline tints.
kestro_image_origin() {
    set -- $(python3 "$here/screen_pixels.py" "$1" 220 40 40 20)
    echo $(($1 - 100)) $(($2 - 100))
}
