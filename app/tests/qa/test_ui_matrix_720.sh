#!/bin/sh
# The screenshot matrix of every panel, popup and dialog at 720×480.
dims=720x480
. "$1/ui_matrix.sh"
