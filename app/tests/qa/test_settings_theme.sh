#!/bin/sh
# Settings written by one run are read by the next, and the theme setting's
# palette shows in the screenshot: the top bar is filled with the palette's
# top-bar colour (dark 50,50,54; light 239,239,242).
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr
file="$XDG_CONFIG_HOME/Kestro/settings.json"
convert -size 8x6 xc:red "$tmp/a.png"
convert -size 4x4 xc:blue "$tmp/b.png"

run() {  # run SHOT [FILE...]
    shot=$1
    shift
    "$bin" --screenshot "$shot" "$@" 2> "$tmp/stderr"
}
top_bar() { convert "$1" -format '%[fx:int(255*p{5,5}.r)],%[fx:int(255*p{5,5}.g)],%[fx:int(255*p{5,5}.b)]' info:; }

# No file: System, which the QA runner takes as light.
run "$tmp/0.png"
expect "default theme" "$(top_bar "$tmp/0.png")" "239,239,242"
[ ! -e "$file" ]

# A file holding only the theme; opening a file saves the whole record.
mkdir -p "$(dirname "$file")"
printf '{"theme": "Dark"}' > "$file"
run "$tmp/1.png" "$tmp/a.png"
expect "dark theme" "$(top_bar "$tmp/1.png")" "50,50,54"
grep -q '^  "theme": "Dark",$' "$file"
grep -q '^  "recent": \[$' "$file"

# The next run reads that file: the theme stays and the recent list grows.
run "$tmp/2.png" "$tmp/b.png"
expect "theme read back" "$(top_bar "$tmp/2.png")" "50,50,54"
expect "recent list" "$(grep -A2 '"recent": \[' "$file" | tail -2 | tr -d ' ,' | tr '\n' ' ')" "\"$tmp/b.png\" \"$tmp/a.png\" "

# Light.
sed -i 's/"theme": "Dark"/"theme": "Light"/' "$file"
run "$tmp/3.png"
expect "light theme" "$(top_bar "$tmp/3.png")" "239,239,242"

# A bad file: defaults and one warning; the file stays until the next save.
printf '{"theme": "Dark", "theme": "Dark"}' > "$file"
run "$tmp/4.png"
expect "bad file theme" "$(top_bar "$tmp/4.png")" "239,239,242"
expect "warnings" "$(grep -c 'settings: duplicate field `theme` at line 1 column [0-9]*; using defaults' "$tmp/stderr")" 1
expect "bad file stays" "$(cat "$file")" '{"theme": "Dark", "theme": "Dark"}'

# A copy of it outlives the next save, byte for byte, and the status line
# says where it is; a start with a good file says nothing of it.
printf '\357\273\277{"theme": "Dark",\n "recent": ["/a.png",]}\r\n' > "$file"
cp "$file" "$tmp/broken.json"
qa_run "assert:status~Settings could not be read and were kept as $file.bad;setting:copy_after_crop:1;quit"
expect "kept log" "$(grep -c "settings: the unreadable file was kept as $file.bad" "$tmp/stderr")" 1
cmp "$file.bad" "$tmp/broken.json" || fail "the kept copy differs from the bad file"
grep -q '^  "copy_after_crop": true,$' "$file"
qa_run "quit"
expect "no second notice" "$(grep -c 'kept as' "$tmp/stderr")" 0
cmp "$file.bad" "$tmp/broken.json" || fail "a good start replaced the kept copy"
