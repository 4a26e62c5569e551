#!/bin/sh
# The PNG the editor offers on the clipboard, at real sizes, read by other
# programs: xclip takes it as any program pastes it, pngcheck finds it
# valid and PIL decodes exactly the pixels of the picture that was opened
# (noise, half of it translucent, at an odd size and as a tall picture).
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"
failure_logs="copy.err check.txt"
for size in 1921x1081 300x20000; do
    /usr/bin/python3 - "$size" <<'PY'
import sys
import numpy as np
from PIL import Image
w, h = map(int, sys.argv[1].split("x"))
pixels = np.random.default_rng(w + h).integers(0, 256, size=(h, w, 4), dtype=np.uint8)
pixels[: h // 2, :, 3] = 255  # an opaque half, and a translucent one
Image.fromarray(pixels, "RGBA").save("picture.png")
PY
    copied_png "open:$tmp/picture.png;assert:size=$size;copy;wait:400;quit" copied.png copy.err
    pngcheck -q copied.png > check.txt 2>&1 || fail "$size: pngcheck: $(cat check.txt)"
    same=$(/usr/bin/python3 -c '
import sys
import numpy as np
from PIL import Image
a, b = (np.array(Image.open(f).convert("RGBA")) for f in sys.argv[1:])
a[a[..., 3] == 0] = 0  # the composite keeps no colour under clear pixels
print("same" if a.shape == b.shape and np.array_equal(a, b) else "differ")' picture.png copied.png)
    expect "$size: pixels PIL decodes from the clipboard" "$same" "same"
done
