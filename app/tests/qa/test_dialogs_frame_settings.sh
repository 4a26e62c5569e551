#!/bin/sh
# The Screenshot frame dialog's Apply writes its options to the settings
# file: a second run (same settings folder) frames with them.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="apply.err reuse.err"
# Padding to 300 (the slider's right end), then Apply.
"$bin" --qa "new:1000,500,9,9,9,255;dlg:frame;wait:10;click:786,148;wait:5;click:830,400;wait:10;assert:size=1600x1100;quit" 2> apply.err
grep -q '"padding": 300' "$XDG_CONFIG_HOME/Kestro/settings.json" || fail "padding not saved"
"$bin" --qa "new:10,10,9,9,9,255;frame;assert:size=610x610;quit" 2> reuse.err
