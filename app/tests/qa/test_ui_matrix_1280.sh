#!/bin/sh
# The screenshot matrix of every panel, popup and dialog at 1280×820.
dims=1280x820
. "$1/ui_matrix.sh"
