#!/bin/sh
# The screenshot matrix of every panel, popup and dialog at 1600×1000.
dims=1600x1000
. "$1/ui_matrix.sh"
