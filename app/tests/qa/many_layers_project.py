#!/usr/bin/env python3
"""Writes a project file of COUNT layers named "Layer N", each in a group
"Group N" of its own, all sharing one 1x1 PNG entry, as a fuzzer found it:
a small archive that opens into a huge layer stack. With ON_CANVAS, only
that many topmost layers lie on the 100x80 canvas and the others beside it,
so a test of the document's walks spends no time drawing.

    many_layers_project.py PATH COUNT [ON_CANVAS]
"""
import json
import struct
import sys
import zipfile
import zlib


def one_pixel_png():
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    header = struct.pack('>IIBBBBB', 1, 1, 8, 6, 0, 0, 0)
    pixels = zlib.compress(b'\x00' + bytes([200, 40, 40, 255]))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', pixels) + chunk(b'IEND', b'')


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    on_canvas = int(sys.argv[3]) if len(sys.argv) > 3 else count
    first_on_canvas = count - on_canvas
    layers = [{'id': i + 1, 'name': 'Layer %d' % (i + 1), 'visible': True, 'opacity': 1.0,
               'x': i % 100 + (0 if i >= first_on_canvas else 200), 'y': i % 80,
               'file': 'layers/1.png', 'group': count + i + 1} for i in range(count)]
    groups = [{'id': count + i + 1, 'name': 'Group %d' % (i + 1), 'visible': True, 'opacity': 1.0,
               'collapsed': False} for i in range(count)]
    manifest = {'version': 1, 'width': 100, 'height': 80, 'active': count - 1, 'layers': layers, 'groups': groups}
    with zipfile.ZipFile(path, 'w') as archive:
        archive.writestr(zipfile.ZipInfo('layers/1.png'), one_pixel_png())
        archive.writestr('manifest.json', json.dumps(manifest, separators=(',', ':')),
                         compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


main()
