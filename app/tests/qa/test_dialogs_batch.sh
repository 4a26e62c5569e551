#!/bin/sh
# Batch process dialog end to end: a folder with a corrupt file among good
# ones runs to Finished with the failure listed and every good file
# written; a long run stopped with Stop leaves only whole output files; the
# job is saved in the settings.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr

mkdir good
for i in 1 2 3 4 5; do convert -size 64x48 "xc:rgb($((i * 40)),10,10)" "good/p$i.png"; done
head -c 3000 /dev/urandom > good/broken.png
# Run is the bottom-right button with files listed (875,288); Stop, below
# the progress block, is at (873,319).
qa_run "dlg:batch;batchrun:$tmp/good;wait:3;shot:listed.png;click:875,288;wait:60;shot:finished.png;quit"
[ "$(ls good/*_edit.png | wc -l)" = 5 ] || fail "outputs: $(ls good)"
for f in good/*_edit.png; do [ "$(identify -format '%wx%h' "$f")" = 64x48 ] || fail "bad output $f"; done
grep -q '"suffix": "_edit"' "$XDG_CONFIG_HOME/Kestro/settings.json" || fail "the job is not in the settings"

mkdir big
convert -size 2400x2400 xc: +noise Random big/n00.png
# Links: the run reads the same large file forty times, and nothing
# copies 700 MB to get there.
for i in $(seq 1 39); do ln big/n00.png "big/n$(printf %02d "$i").png"; done
qa_run "dlg:batch;batchrun:$tmp/big;wait:3;click:875,288;wait:2;click:873,319;wait:100;shot:stopped.png;quit"
written=$(ls big/*_edit.png 2>/dev/null | wc -l)
[ "$written" -lt 40 ] || fail "Stop did not stop the run ($written written)"
for f in big/*_edit.png; do
    [ -e "$f" ] || continue
    [ "$(identify -format '%wx%h' "$f")" = 2400x2400 ] || fail "half-written output $f"
done
