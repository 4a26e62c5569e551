#!/usr/bin/python3
"""Every file our writers make, read back by programs we did not write.

    check_files.py WRITE_FILES GROUP

WRITE_FILES is the write_files program (interop/write_files.cpp); GROUP
one of the groups at the end. Each case prints one line of the table
(writer, content, size, reader, figure) and the run fails when any case
fails. Needs Debian's python3 with PIL, numpy and psd-tools, and djpeg,
dwebp, pngcheck and unzip."""

import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # our own test files, 48 MP at most

SMALL = [(1, 1), (3, 2), (640, 480), (1920, 1080), (1921, 1081)]
LARGE = [(4000, 3000), (4001, 2999), (300, 20000)]
HUGE = (8000, 6000)
CONTENTS = ["noise", "gradient", "screen"]

# The least PSNR (dB, RGB over white) of a correct encoder, a little under
# what libjpeg-turbo and libwebp give on these pictures.
JPEG_BARS = {("screen", 90): 41.5, ("screen", 50): 30.5, ("gradient", 90): 49.0, ("noise", 90): 29.0}
# WebP lossy halves the chroma resolution, which noise does not survive.
WEBP_BARS = {"screen": 37.5, "gradient": 49.0, "noise": 12.0}
# psd-tools blends in floating point; ours rounds each layer to 8 bits.
PSD_COMPOSITE_TOLERANCE = 3

failures = []
writer = None
work = None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def row(name, content, size, reader, figure):
    print(f"{name:<14} {content:<9} {size[0]:>5}x{size[1]:<5} {reader:<28} {figure}", flush=True)


def fail(name, content, size, why):
    row(name, content, size, "FAILED", why)
    failures.append(f"{name} {content} {size[0]}x{size[1]}: {why}")


def write(*args):
    r = run([writer] + [str(a) for a in args])
    if r.returncode != 0:
        raise RuntimeError("write_files: " + r.stderr.decode(errors="replace").strip())


def raw(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)


def read_netpbm(data):
    """A binary PPM (djpeg) or PAM (dwebp) as an array of its channels."""
    f = io.BytesIO(data)
    magic = f.readline().strip()
    if magic == b"P6":
        fields = []
        while len(fields) < 3:
            line = f.readline()
            if not line.startswith(b"#"):
                fields += line.split()
        w, h, _ = map(int, fields)
        return np.frombuffer(f.read(w * h * 3), dtype=np.uint8).reshape(h, w, 3)
    if magic == b"P7":
        head = {}
        for line in iter(f.readline, b""):
            if line.strip() == b"ENDHDR":
                break
            key, _, value = line.decode().partition(" ")
            head[key] = value.strip()
        w, h, d = int(head["WIDTH"]), int(head["HEIGHT"]), int(head["DEPTH"])
        return np.frombuffer(f.read(w * h * d), dtype=np.uint8).reshape(h, w, d)
    raise ValueError("not a PPM or PAM")


def over_white(rgba):
    """The colour over white, rounded to 8 bits as an encoder is given it."""
    if np.all(rgba[..., 3] == 255):
        return rgba[..., :3]
    a = rgba[..., 3:4].astype(np.float32) / 255.0
    return np.rint(rgba[..., :3].astype(np.float32) * a + 255.0 * (1.0 - a)).astype(np.uint8)


def psnr(expected, got):
    d = expected.astype(np.int16) - got.astype(np.int16)
    mse = np.mean(np.square(d, dtype=np.int32))
    return math.inf if mse == 0 else 10.0 * math.log10(255.0 * 255.0 / mse)


def require_psnr(reader, expected, decoded, bar):
    """The PSNR of what `reader` decoded; below `bar` dB is a failure."""
    db = psnr(expected, decoded)
    if db < bar:
        raise ValueError(f"{reader}: PSNR {db:.2f} dB, below {bar} dB")
    return db


def require_pil_agrees(reader, path, mode, decoded):
    """PIL must decode the file to the pixels `reader` gave."""
    if not np.array_equal(pil_pixels(path, mode), decoded):
        raise ValueError(f"PIL decodes other pixels than {reader}")


def tiny(size):
    """Below one 8 × 8 block every picture is as rough as noise."""
    return min(size) < 8


def fmt_db(v):
    return "exact" if v == math.inf else f"{v:.2f} dB"


def pil_pixels(path, mode):
    with Image.open(path) as im:
        im.load()
        return np.asarray(im.convert(mode))


# ---- JPEG ---------------------------------------------------------------

def djpeg(path, keep=True):
    """djpeg's pixels, or an error naming its complaint: any warning counts."""
    r = run(["djpeg", "-outfile", "/dev/stdout" if keep else "/dev/null", str(path)])
    if r.returncode != 0 or r.stderr:
        raise ValueError("djpeg: " + r.stderr.decode(errors="replace").strip())
    return read_netpbm(r.stdout) if keep else None


def check_jpeg(content, size, quality):
    w, h = size
    name = f"JPEG q{quality}"
    out, src = work / "out.jpg", work / "src.rgba"
    write("image", content, w, h, f"jpeg:{quality}", out, src)
    expected = over_white(raw(src, w, h))
    decoded = djpeg(out)
    if decoded.shape != (h, w, 3):
        raise ValueError(f"djpeg gives {decoded.shape[1]}x{decoded.shape[0]}")
    bar = JPEG_BARS[(content, quality) if not tiny(size) else ("noise", 90)]
    db = require_psnr("djpeg", expected, decoded, bar)
    row(name, content, size, "djpeg (no warning)", fmt_db(db))
    # PIL decodes with libjpeg's defaults too, so its pixels are djpeg's.
    require_pil_agrees("djpeg", out, "RGB", decoded)
    row(name, content, size, "PIL", "= djpeg")


def pictures(sizes):
    """Every picture at the sizes bands and rows are cut at; one at each
    larger size, in turn."""
    for i, size in enumerate(sizes):
        for content in (CONTENTS if size[0] * size[1] <= 1921 * 1081 else [CONTENTS[i % 3]]):
            yield content, size


def jpeg_cases(sizes):
    for content, size in pictures(sizes):
        yield check_jpeg, content, size, 90
    for size in sizes:
        yield check_jpeg, "screen", size, 50


# ---- PNG ----------------------------------------------------------------

def pngcheck(path):
    r = run(["pngcheck", "-q", str(path)])
    if r.returncode != 0:
        raise ValueError("pngcheck: " + (r.stdout + r.stderr).decode(errors="replace").strip())


def check_png(content, size):
    w, h = size
    out, src = work / "out.png", work / "src.rgba"
    write("image", content, w, h, "png", out, src)
    pngcheck(out)
    row("PNG", content, size, "pngcheck", "valid")
    if not np.array_equal(pil_pixels(out, "RGBA"), raw(src, w, h)):
        raise ValueError("PIL decodes other pixels")
    row("PNG", content, size, "PIL", "exact")


def png16_file(path, w, h):
    """A 16-bit RGBA PNG of random samples, written here with zlib."""
    import struct
    import zlib
    samples = np.random.default_rng(w * 7919 + h).integers(0, 65536, size=(h, w * 4), dtype=np.uint64)
    rows = np.zeros((h, 1 + w * 8), dtype=np.uint8)
    rows[:, 1::2] = (samples >> 8).astype(np.uint8)
    rows[:, 2::2] = (samples & 255).astype(np.uint8)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows.tobytes(), 1)) +
                     chunk(b"IEND", b""))
    return samples.reshape(h, w, 4)


def check_png16(content, size):
    w, h = size
    deep, out = work / "deep.png", work / "out.png"
    samples = png16_file(deep, w, h)
    write("reencode", deep, out)
    pngcheck(out)
    ours = pil_pixels(out, "RGBA")
    # Rounded to the nearest 8-bit value, v × 255 / 65535, worked out here
    # from the samples this script wrote.
    nearest = np.floor(samples.astype(np.float64) * 255.0 / 65535.0 + 0.5).astype(np.uint8)
    if not np.array_equal(ours, nearest):
        raise ValueError(f"not rounded to nearest: {np.count_nonzero(ours != nearest)} samples differ")
    row("PNG 16->8 bit", content, size, "pngcheck + PIL", "exact (nearest)")


def png_cases(sizes):
    for content, size in pictures(sizes):
        yield check_png, content, size


# ---- WebP ---------------------------------------------------------------

def dwebp(path, keep=True):
    r = run(["dwebp", str(path), "-pam", "-o", "-" if keep else "/dev/null"])
    if r.returncode != 0:
        raise ValueError("dwebp: " + r.stderr.decode(errors="replace").strip())
    return read_netpbm(r.stdout) if keep else None


def check_webp(content, size, lossless):
    w, h = size
    name = "WebP lossless" if lossless else "WebP q85"
    out, src = work / "out.webp", work / "src.rgba"
    write("image", content, w, h, "webp-lossless" if lossless else "webp:85", out, src)
    expected = raw(src, w, h)
    decoded = dwebp(out)
    if decoded.shape != (h, w, 4):
        raise ValueError(f"dwebp gives {decoded.shape}")
    if lossless:
        # libwebp may change the colour under fully transparent pixels.
        seen = expected[..., 3] > 0
        if not (np.array_equal(decoded[..., 3], expected[..., 3]) and np.array_equal(decoded[seen], expected[seen])):
            raise ValueError("dwebp decodes other pixels")
        row(name, content, size, "dwebp", "exact")
    else:
        bar = WEBP_BARS[content if not tiny(size) else "noise"]
        db = require_psnr("dwebp", over_white(expected), over_white(decoded), bar)
        row(name, content, size, "dwebp", fmt_db(db))
    require_pil_agrees("dwebp", out, "RGBA", decoded)
    row(name, content, size, "PIL", "= dwebp")


def webp_cases(sizes):
    for size in sizes:
        for content in CONTENTS:
            yield check_webp, content, size, False
            yield check_webp, content, size, True
    # libwebp takes seconds a picture at 12 MP: one picture there.
    yield check_webp, "screen", LARGE[1], False
    yield check_webp, "screen", LARGE[1], True


# ---- layered files: PSD and project -----------------------------------------

def layer_table():
    out = []
    for i, line in enumerate((work / "layers.tsv").read_text(encoding="utf-8").splitlines()):
        name, x, y, lw, lh, opacity, key, entry = line.split("\t")
        lw, lh = int(lw), int(lh)
        out.append(dict(name=name, x=int(x), y=int(y), w=lw, h=lh, opacity=float(opacity), key=key, entry=entry,
                        pixels=raw(work / f"{i}.rgba", lw, lh)))
    return out


def merged_figure(reader, merged, composite):
    """How far a merged image read back is from our composite. Alpha must be
    exact and opaque colour too; 8 bits of colour matted at alpha A come back
    within 127.5 / A levels, rounded or cut by the reader: within 1 level
    from alpha 128 up. Transparent colour is no picture."""
    a = composite[..., 3].astype(np.int32)
    if not np.array_equal(merged[..., 3], composite[..., 3]):
        raise ValueError(f"{reader} reads other alpha in the merged image")
    diff = np.max(np.abs(merged[..., :3].astype(np.int32) - composite[..., :3]), axis=-1)
    bound = np.where(a == 255, 0, np.floor(1 + 127.5 / np.maximum(a, 1))).astype(np.int32)
    shown = a > 0
    over = shown & (diff > bound)
    if np.any(over):
        y, x = np.argwhere(over)[0]
        raise ValueError(f"{reader} reads {tuple(merged[y, x])} at ({x}, {y}) in the merged image for our "
                         f"{tuple(composite[y, x])}; {int(np.count_nonzero(over))} pixels beyond the bound")
    translucent = shown & (a < 255)
    if not np.any(translucent):
        return "exact (opaque)"
    half = translucent & (a >= 128)
    worst_half = int(np.max(diff[half])) if np.any(half) else 0
    return (f"alpha exact; colour max difference {worst_half} from alpha 128 up, "
            f"{int(np.max(diff[translucent]))} below (bound {int(np.max(bound[translucent]))})")


def check_psd(content, size):
    from psd_tools import PSDImage
    w, h = size
    out = work / "out.psd"
    write("layered", content, w, h, out, work)
    layers = layer_table()
    psd = PSDImage.open(out)
    if (psd.width, psd.height) != size:
        raise ValueError(f"psd-tools reads {psd.width}x{psd.height}")
    theirs = list(psd.descendants())
    if len(theirs) != len(layers):
        raise ValueError(f"psd-tools reads {len(theirs)} layers, not {len(layers)}")
    for ours, layer in zip(layers, theirs):
        # psd-tools keeps UTF-16 units one per character; pair surrogates.
        name = layer.name.encode("utf-16-be", "surrogatepass").decode("utf-16-be")
        record = (name, layer.left, layer.top, layer.width, layer.height, layer.opacity, layer.blend_mode.value)
        want = (ours["name"], ours["x"], ours["y"], ours["w"], ours["h"], round(ours["opacity"] * 255),
                ours["key"].encode())
        if record != want:
            raise ValueError(f"psd-tools reads layer {record}, not {want}")
        if not np.array_equal(np.asarray(layer.topil().convert("RGBA")), ours["pixels"]):
            raise ValueError(f"psd-tools reads other pixels in layer {ours['name']}")
    row("PSD", content, size, "psd-tools layers", "names, places, opacity, blend, pixels exact")
    composite = raw(work / "composite.rgba", w, h)
    # Readers take the merged image's colour as matted on white, as
    # Photoshop stores it, and un-matte it.
    merged = np.asarray(psd.topil().convert("RGBA"))
    row("PSD", content, size, "psd-tools merged image", merged_figure("psd-tools", merged, composite))
    im = run(["convert", f"{out}[0]", "-depth", "8", "rgba:-"])
    if im.returncode != 0:
        raise ValueError("convert: " + im.stderr.decode(errors="replace").strip())
    merged = np.frombuffer(im.stdout, dtype=np.uint8).reshape(h, w, 4)
    row("PSD", content, size, "ImageMagick merged image", merged_figure("ImageMagick", merged, composite))
    blended = np.asarray(psd.composite(ignore_preview=True).convert("RGBA")).astype(np.int32)
    diff = int(np.max(np.abs(blended - composite))) if composite.size else 0
    if diff > PSD_COMPOSITE_TOLERANCE:
        raise ValueError(f"psd-tools' own composite differs from ours by up to {diff}")
    row("PSD", content, size, "psd-tools composite", f"max difference {diff}")


def check_project(content, size):
    w, h = size
    out = work / "out.kzp"
    # Our reader reopening the same document is checked by write_files.
    write("layered", content, w, h, out, work)
    row("project", content, size, "our reader", "same document")
    r = run(["unzip", "-tq", str(out)])
    if r.returncode != 0:
        raise ValueError("unzip -t: " + (r.stdout + r.stderr).decode(errors="replace").strip())
    row("project", content, size, "unzip -t", "no errors")
    layers = layer_table()
    with zipfile.ZipFile(out) as z:
        bad = z.testzip()
        if bad is not None:
            raise ValueError(f"zipfile: bad CRC in {bad}")
        names = z.namelist()
        manifest = json.loads(z.read("manifest.json"))
        if names != [l["entry"] for l in layers] + ["manifest.json"]:
            raise ValueError(f"zipfile lists {names}")
        if [l["name"] for l in manifest["layers"]] != [l["name"] for l in layers]:
            raise ValueError("the manifest names other layers")
        for ours in layers:
            with Image.open(io.BytesIO(z.read(ours["entry"]))) as im:
                if not np.array_equal(np.asarray(im.convert("RGBA")), ours["pixels"]):
                    raise ValueError(f"PIL decodes other pixels in {ours['entry']}")
    row("project", content, size, "zipfile + PIL", "every entry, pixels exact")


def layered_cases(check, sizes):
    for i, size in enumerate(sizes):
        yield check, CONTENTS[i % 3], size


# ---- batch ----------------------------------------------------------------

BATCH_SIZE = (3000, 2000)
BATCH_PHOTOS = 30


def batch_inputs(folder):
    """Thirty photo-like JPEGs, written by PIL: smooth light and fine grain,
    each photo the same scene moved."""
    folder.mkdir(parents=True, exist_ok=True)
    w, h = BATCH_SIZE
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    scene = np.stack([128 + 100 * np.sin(xx / 300 + c) * np.cos(yy / 250 - c) for c in (0.0, 1.3, 2.6)], axis=-1)
    grain = np.random.default_rng(5).integers(-6, 7, size=(h, w, 1), dtype=np.int16).astype(np.float32)
    for i in range(BATCH_PHOTOS):
        photo = np.roll(scene, (37 * i, 53 * i), axis=(0, 1)) + np.roll(grain, 11 * i, axis=1)
        Image.fromarray(np.clip(photo, 0, 255).astype(np.uint8), "RGB").save(folder / f"photo{i:02d}.jpg", quality=92)


# Every output is decoded by the independent reader; every sixth is also
# compared with its photo.
BATCH_COMPARED = 6


def check_batch(fmt, folder):
    out = work / "out"
    out.mkdir()
    write("batch", folder, out, {"JPEG": "jpeg:90", "PNG": "png", "WebP": "webp:85"}[fmt])
    inputs = sorted(folder.glob("*.jpg"))
    outputs = sorted(out.iterdir())
    if len(outputs) != len(inputs):
        raise ValueError(f"{len(outputs)} outputs for {len(inputs)} photos")
    worst = math.inf
    for i, (src, made) in enumerate(zip(inputs, outputs)):
        if fmt == "PNG":
            pngcheck(made)
        if i % BATCH_COMPARED != 0:
            if fmt == "JPEG":
                djpeg(made, keep=False)
            elif fmt == "WebP":
                dwebp(made, keep=False)
            continue
        photo = pil_pixels(src, "RGB")
        decoded = {"JPEG": lambda: djpeg(made), "PNG": lambda: pil_pixels(made, "RGB"),
                   "WebP": lambda: dwebp(made)[..., :3]}[fmt]()
        if decoded.shape != photo.shape:
            raise ValueError(f"{made.name} is {decoded.shape[1]}x{decoded.shape[0]}")
        worst = min(worst, psnr(photo, decoded))
    bar = {"JPEG": 42.0, "PNG": math.inf, "WebP": 36.0}[fmt]
    if worst < bar:
        raise ValueError(f"the worst output is at {worst:.2f} dB, below {bar}")
    reader = {"JPEG": "djpeg (no warning)", "PNG": "pngcheck + PIL", "WebP": "dwebp"}[fmt]
    row(f"batch {fmt}", f"{BATCH_PHOTOS} photos", BATCH_SIZE, reader, "every file, worst " + fmt_db(worst))


# ---- groups ---------------------------------------------------------------

def groups():
    batch_folder = work.parent / "batch-photos"
    return {
        "jpeg": lambda: jpeg_cases(SMALL),
        "jpeg_large": lambda: list(jpeg_cases(LARGE)) + [(check_jpeg, "screen", HUGE, 90)],
        "png": lambda: list(png_cases(SMALL)) + [(check_png16, "random16", s) for s in [(3, 2), (1921, 1081)]],
        "png_large": lambda: list(png_cases(LARGE)) + [(check_png, "gradient", HUGE)],
        "webp": lambda: webp_cases(SMALL),
        "psd": lambda: layered_cases(check_psd, SMALL + [(4001, 2999)]),
        "project": lambda: layered_cases(check_project, SMALL + LARGE),
        "batch_inputs": lambda: [(lambda: batch_inputs(batch_folder),)],
        "batch_jpeg": lambda: [(check_batch, "JPEG", batch_folder)],
        "batch_png": lambda: [(check_batch, "PNG", batch_folder)],
        "batch_webp": lambda: [(check_batch, "WebP", batch_folder)],
    }


def main():
    global writer, work
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    writer = os.path.abspath(sys.argv[1])
    # Beside the build's other files: the largest case needs 400 MB.
    work = Path(tempfile.mkdtemp(prefix=f"check-{sys.argv[2]}-", dir=os.getcwd()))
    try:
        cases = groups()[sys.argv[2]]()
        for case in cases:
            fn, args = case[0], case[1:]
            for f in work.iterdir():
                shutil.rmtree(f) if f.is_dir() else f.unlink()
            try:
                fn(*args)
            except (ValueError, RuntimeError) as e:
                content = args[0] if args and isinstance(args[0], str) else ""
                size = next((a for a in args if isinstance(a, tuple)), BATCH_SIZE)
                fail(getattr(fn, "__name__", "case").replace("check_", ""), content, size, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(["", "FAILED:"] + failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
