#!/bin/sh
# qa_dup.sh BUILD-DIR [COUNT]: the time a QA script of COUNT (2,000) `dup`
# commands of a 100×100 layer takes in the real window under Xvfb, from
# start to exit, against the same script with no `dup` (start-up, the
# warm-up frames and the exit), and the goal of 30 s for 2,000.
set -eu
build=${1:?usage: qa_dup.sh BUILD-DIR [COUNT]}
count=${2:-2000}
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
script() {
    echo "new:100,100,200,40,40,255" > "$tmp/$1.qa"
    i=0
    while [ "$i" -lt "$2" ]; do echo dup >> "$tmp/$1.qa"; i=$((i + 1)); done
    echo "assert:layers=$(($2 + 1))" >> "$tmp/$1.qa"
    echo quit >> "$tmp/$1.qa"
}
run_ms() {
    start=$(date +%s%N)
    "$root/app/tests/qa/xvfb.sh" "$build/app/kestro" --qa "@$tmp/$1.qa" 2> "$tmp/$1.err" ||
        { echo "bench: qa dup: the script failed" >&2; cat "$tmp/$1.err" >&2; exit 1; }
    echo $(( ($(date +%s%N) - start) / 1000000 ))
}
script none 0
script dups "$count"
base=$(run_ms none)
ours=$(run_ms dups)
echo "bench: qa dup $count layers: ours $ours ms, the same script without dup $base ms, goal 30000 ms for 2000; load $(load)"
