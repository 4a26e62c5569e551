#!/bin/sh
# Keyboard shortcuts dialog end to end: Ctrl+K recorded for Undo runs it;
# a recorded Ctrl+S (Save project's) shows the conflict and does not save;
# Replace moves it; the settings file holds the bindings and the next run
# uses them; Restore defaults brings Ctrl+Z back.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr
file="$XDG_CONFIG_HOME/Kestro/settings.json"
binding() {  # binding ID: the id's entry of the keymap on one line
    python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["keymap"]["bindings"].get(sys.argv[2], "absent"), sort_keys=True))' "$file" "$1"
}

# The Undo row is at (600,444); Replace of its conflict strip at (863,482).
qa_run "new:100,100;save:proj.kzp;open:proj.kzp;key:cmd+shift+N;wait:2;assert:layers=2;\
dlg:shortcuts;wait:5;click:600,444;wait:3;key:cmd+K;wait:3;shot:recorded.png;\
click:600,444;wait:3;key:cmd+S;wait:3;shot:conflict.png;assert:layers=2;\
click:863,482;wait:3;shot:replaced.png;dlg:none;\
key:cmd+S;wait:3;assert:layers=1;key:cmd+shift+Z;wait:3;assert:layers=2;quit"
expect "undo" "$(binding undo)" '{"alt": false, "cmd": true, "ctrl": false, "key": "S", "shift": false}'
expect "save" "$(binding save)" "null"
# The recorded Ctrl+S never reached Save project: the file has one layer.
expect "saved layers" "$(unzip -l proj.kzp | grep -c 'layers/')" "1"

# The next run reads the bindings; Restore defaults puts Ctrl+Z back.
qa_run "new:100,100;key:cmd+shift+N;wait:2;key:cmd+S;wait:3;assert:layers=1;\
dlg:shortcuts;wait:5;click:435,713;wait:3;dlg:none;key:cmd+shift+N;wait:2;assert:layers=2;\
key:cmd+Z;wait:2;assert:layers=1;quit"
expect "restored undo" "$(binding undo)" '{"alt": false, "cmd": true, "ctrl": false, "key": "Z", "shift": false}'
expect "restored save" "$(binding save)" '{"alt": false, "cmd": true, "ctrl": false, "key": "S", "shift": false}'
