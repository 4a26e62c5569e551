#!/bin/sh
# A preference that allows no OpenGL back end makes the first attempt fail:
# the program logs it, runs itself again with LIBGL_ALWAYS_SOFTWARE=1 and
# exits with the child's status.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"

# `! grep` would not stop the script: set -e ignores a negated command.
not_logged() {
    if grep -q "$1" "$2"; then
        echo "unexpected '$1' in the log:" >&2
        cat "$2" >&2
        exit 1
    fi
}

status=0
KESTRO_PREFER_BACKEND="Vulkan, DX12" "$bin" --qa "assert:size=0x0;quit" 2> "$tmp/ok" || status=$?
[ "$status" = 0 ]
grep -q 'GPU backend failed (no GPU adapter found for the allowed back ends (vulkan, dx12)); relaunching with LIBGL_ALWAYS_SOFTWARE=1' "$tmp/ok"
[ "$(grep -c '^qa: 1 assertion(s) passed, 0 failed$' "$tmp/ok")" = 1 ]

status=0
KESTRO_PREFER_BACKEND=vulkan "$bin" --qa "assert:size=1x1;quit" 2> "$tmp/fail" || status=$?
[ "$status" = 1 ]
grep -q 'relaunching with LIBGL_ALWAYS_SOFTWARE=1' "$tmp/fail"

# With the back-end variable set, the preference is not read: no relaunch.
status=0
LIBGL_ALWAYS_SOFTWARE=1 KESTRO_PREFER_BACKEND=vulkan "$bin" --qa "quit" 2> "$tmp/set" || status=$?
[ "$status" = 0 ]
not_logged 'relaunching' "$tmp/set"

# A window that cannot be created is printed as an error with status 1.
status=0
SDL_VIDEODRIVER=nonexistent "$bin" --qa quit 2> "$tmp/nowin" || status=$?
[ "$status" = 1 ]
grep -q '^Error: ' "$tmp/nowin"
not_logged 'relaunching' "$tmp/nowin"
