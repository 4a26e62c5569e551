#!/bin/sh
# Crafted project files are refused on the status line at once, and the
# editor goes on: a small archive whose hundred directory records share one
# stored 2000×2000 PNG (a zip bomb), a canvas of 0×0 pixels, a turned text
# layer whose size or outline no image could hold (its transform box had no
# finite corners, and the first frame with the Move tool killed the
# editor). An entry that no layer names, with a name that is not the UTF-8
# it claims, is ignored; a text turned by 3e38 degrees and opacities outside
# 0..1 open as stored, and frames with the Move tool's box go on.
set -eu
here=$1
. "$here/harness.sh"
under_xvfb "$@"

python3 - "$tmp" <<'EOF'
import json, os, struct, sys, zlib

def png(w, h):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    ihdr = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
    data = zlib.compress((b'\0' + b'\x10\x20\x30\xff' * w) * h, 9)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', data) + chunk(b'IEND', b'')

def archive(path, entries):
    """entries: (name, data, flags, offset of a local header to share or None)"""
    body, records = b'', b''
    for name, data, flags, shared in entries:
        crc = zlib.crc32(data)
        offset = len(body) if shared is None else shared
        if shared is None:
            body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                                len(name), 0) + name + data
        records += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, 0, 0, 0x21, crc, len(data),
                               len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(records), len(body), 0)
    with open(os.path.join(sys.argv[1], path), 'wb') as f:
        f.write(body + records + end)

def manifest(w, h, files):
    layers = [{"id": i + 1, "name": "L", "visible": True, "opacity": 1.0, "x": 0, "y": 0, "file": f}
              for i, f in enumerate(files)]
    return (b'manifest.json', json.dumps({"version": 1, "width": w, "height": h, "layers": layers}).encode(), 0, None)

def text_manifest(opacity, **text):
    props = {"text": "Hi\nthere", "size": 48.0, "color": [0, 0, 0, 255]}
    props.update(text)
    layer = {"id": 1, "name": "T", "visible": True, "opacity": opacity, "x": 0, "y": 0, "file": "layers/1.png",
             "text": props}
    return (b'manifest.json', json.dumps({"version": 1, "width": 4, "height": 4, "layers": [layer]}).encode(), 0, None)

big, small = png(2000, 2000), png(4, 4)
names = ['layers/%d.png' % i for i in range(1, 101)]
archive('bomb.kzp', [(names[0].encode(), big, 0, None)] + [(n.encode(), big, 0, 0) for n in names[1:]] +
        [manifest(2000, 2000, names)])
archive('empty.kzp', [(b'layers/1.png', small, 0, None), manifest(0, 0, ['layers/1.png'])])
archive('stray.kzp', [(b'\xff\xfe.png', small, 0x800, None), (b'layers/1.png', small, 0, None),
                      manifest(4, 4, ['layers/1.png'])])
for name, opacity, text in [('huge_text.kzp', 1.0, {"size": 3e38, "rotation": 45.0}),
                            ('wide_outline.kzp', 1.0, {"outline": 3e38, "rotation": 45.0}),
                            ('far_turn.kzp', -1.0, {"rotation": 3e38}),
                            ('turned.kzp', 3e38, {"size": 4000.0, "outline": 50.0, "rotation": 45.0})]:
    archive(name, [(b'layers/1.png', small, 0, None), text_manifest(opacity, **text)])
EOF
[ "$(wc -c < bomb.kzp)" -lt 40000 ] || fail "the bomb is not small"

failure_logs="$tmp/stderr"
qa_run "open:bomb.kzp;assert:status~Could not open bomb.kzp: invalid Zip archive: entries layers/1.png and layers/2.png overlap (possible zip bomb);assert:layers=0;open:empty.kzp;assert:status~Could not open empty.kzp: project canvas 0×0 has no pixels;assert:layers=0;open:stray.kzp;assert:status~Opened stray.kzp;assert:size=4x4;assert:layers=1;quit"
grep -q '^qa: 7 assertion(s) passed, 0 failed$' "$tmp/stderr" || fail "not every assertion passed"

too_wide="makes the text wider than any image can be"
qa_run "tool:move;open:huge_text.kzp;wait:3;assert:status~Could not open huge_text.kzp: layer 1 text size 3e+38 $too_wide;assert:layers=0;open:wide_outline.kzp;wait:3;assert:status~Could not open wide_outline.kzp: layer 1 text outline 3e+38 $too_wide;assert:layers=0;open:far_turn.kzp;wait:3;assert:status~Opened far_turn.kzp;assert:layers=1;open:turned.kzp;wait:3;assert:status~Opened turned.kzp;assert:layers=1;assert:tool=move;wait:3;quit"
grep -q '^qa: 9 assertion(s) passed, 0 failed$' "$tmp/stderr" || fail "not every assertion of the text projects passed"
