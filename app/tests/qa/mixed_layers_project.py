#!/usr/bin/env python3
"""Writes a project file of COUNT layers on a WIDTHxHEIGHT canvas: an opaque
background, then layers of mixed sizes and translucent pixels at seeded
places (some partly off the canvas), opacities (some 0 or 1) and
visibility, in runs that share a group (some groups hidden or faded).
The layers share a handful of PNG entries, so the archive stays small.

    mixed_layers_project.py PATH COUNT [WIDTH HEIGHT]
"""
import json
import random
import struct
import sys
import zipfile
import zlib


def png(width, height, pixel):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\x00' + b''.join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (320, 240)
    rng = random.Random(count)
    entries = {'layers/bg.png': png(width, height, lambda x, y: ((x * 3) % 256, (y * 5) % 256, 120, 255))}
    # Small sizes far more often than large ones, so a deep stack stays a
    # stack of a few tens at any pixel.
    sizes = [(1, 1), (7, 5), (33, 17), (64, 64), (100, 40), (150, 120), (width, height)]
    weights = [4, 30, 30, 20, 8, 3, 1]
    for k, (w, h) in enumerate(sizes):
        def pixel(x, y, k=k, w=w, h=h):
            a = (x * 255 // max(w - 1, 1) + y * 97 + k * 50) % 256
            return ((x * 11 + k * 60) % 256, (y * 7 + k * 30) % 256, (x * y + k * 90) % 256, a)
        entries['layers/%d.png' % k] = png(w, h, pixel)
    layers = [{'id': 1, 'name': 'Background', 'visible': True, 'opacity': 1.0, 'x': 0, 'y': 0,
               'file': 'layers/bg.png'}]
    groups = []
    next_id = 2
    i = 1
    while i < count:
        run = min(count - i, rng.randint(1, 12))
        group = None
        if rng.random() < 0.4:
            group = 100000 + len(groups)
            groups.append({'id': group, 'name': 'Group %d' % (len(groups) + 1), 'visible': rng.random() > 0.15,
                           'opacity': rng.choice([1.0, 0.8, 0.5, 0.25]), 'collapsed': False})
        for _ in range(run):
            k = rng.choices(range(len(sizes)), weights)[0]
            w, h = sizes[k]
            layer = {'id': next_id, 'name': 'Layer %d' % next_id, 'visible': rng.random() > 0.1,
                     'opacity': rng.choice([1.0, 0.0, rng.uniform(0.05, 1.0), rng.uniform(0.05, 1.0)]),
                     'x': rng.randint(-w // 2, width - w // 2), 'y': rng.randint(-h // 2, height - h // 2),
                     'file': 'layers/%d.png' % k}
            if group is not None:
                layer['group'] = group
            layers.append(layer)
            next_id += 1
        i += run
    manifest = {'version': 1, 'width': width, 'height': height, 'active': len(layers) - 1, 'layers': layers,
                'groups': groups}
    with zipfile.ZipFile(path, 'w') as archive:
        for name, data in entries.items():
            archive.writestr(zipfile.ZipInfo(name), data)
        archive.writestr('manifest.json', json.dumps(manifest, separators=(',', ':')),
                         compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


main()
