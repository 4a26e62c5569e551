#!/bin/sh
# Each of the ten interface languages starts, installs its fonts and writes
# a screenshot, with nothing logged at warning level or above. (That every
# character of each language has a glyph is checked on the atlas itself by
# the unit tests.)
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
for tag in en ko-KR ja zh-CN zh-TW de es fr it pt-BR; do
    out="$tmp/$tag.png"
    if ! KESTRO_LANG=$tag "$bin" --screenshot "$out" 2> "$tmp/stderr"; then
        echo "test_languages: $tag: the run failed" >&2
        cat "$tmp/stderr" >&2
        exit 1
    fi
    if grep -E ' (warning|error|critical) ' "$tmp/stderr" >&2; then
        echo "test_languages: $tag: warnings logged" >&2
        exit 1
    fi
    [ "$(identify -format '%m %wx%h' "$out")" = "PNG 1280x820" ]
done
