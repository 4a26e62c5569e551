"""Screenshots as the shell tests read them: width, height and RGB bytes,
decoded by ImageMagick (an independent reader)."""
import subprocess


def load_rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = map(int, size.split())
    return w, h, subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout



def colour_corner(path, rgb, run=100):
    """The top-left corner (x, y) of the area of exactly this colour: the
    leftmost start and the topmost row of its rows at least `run` pixels
    long, which leaves out small things of that colour (thumbnails); None
    without any."""
    w, h, px = load_rgb(path)
    want = bytes(rgb) * run
    xs, ys = [], []
    for y in range(h):
        row = px[y * w * 3:(y + 1) * w * 3]
        at = row.find(want)
        while at >= 0 and at % 3 != 0:
            at = row.find(want, at + 1)
        if at >= 0:
            xs.append(at // 3)
            ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys)


if __name__ == "__main__":
    # screen_pixels.py PNG R G B [RUN]: prints the corner as "X Y".
    import sys
    corner = colour_corner(sys.argv[1], [int(v) for v in sys.argv[2:5]], *map(int, sys.argv[5:6]))
    if corner is None:
        sys.exit("no area of that colour")
    print(*corner)
