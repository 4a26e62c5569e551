#!/bin/sh
# Send feedback tells what the desktop's opener did: an opener that finds
# no handler (xdg-open's status 3) is a failure with the address to visit,
# and only one that ends well is "Opened". The stand-in opener is first on
# PATH.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs=stderr
mkdir bin
for status in 3 0; do
    printf '#!/bin/sh\necho "xdg-open: no method available for opening %s" >&2\nexit %s\n' "'\$1'" "$status" \
        > bin/xdg-open
    chmod +x bin/xdg-open
    case $status in
        0) want='Opened https://' ;;
        *) want="Couldn't open the browser. Visit https://" ;;
    esac
    PATH="$tmp/bin:$PATH" qa_run "action:feedback;wait:60;assert:status~$want;quit"
done
