"""Screenshots as the shell tests read them: width, height and RGB bytes,
decoded by ImageMagick (an independent reader)."""
import subprocess


def load_rgb(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = map(int, size.split())
    return w, h, subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
