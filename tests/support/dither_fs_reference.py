"""Floyd-Steinberg error diffusion as the textbook gives it, in exact fractions, for golden tests.

Each pixel's wanted colour is its own colour plus the error that reached it, clamped to 0..255;
it takes the palette entry nearest (squared RGB distance, first entry on ties) to that colour
rounded to whole levels (halves up), and strength x (wanted - entry) is passed on: 7/16 to the
next pixel in scan order, 3/16 to the pixel below and behind, 5/16 below, 1/16 below and ahead.
Errors falling outside the picture are lost. Serpentine scans run odd rows right to left with the
weights mirrored.

Quantisation rules the program keeps too: the strength is rounded to 1/256, and strength x error
is rounded (halves up) to 1/4096 of a level before it is split.
With "preserve", a pixel whose colour is exactly a palette entry takes the first such entry; the
error that reached it is dropped and it passes none on.

Usage: dither_fs_reference.py INPUT.json -> prints the indices, one row per line.
INPUT: {"width", "height", "pixels": [[r,g,b],...] row by row, "palette": [[r,g,b],...],
        "strength", "serpentine", "preserve"}
"""
import json
import math
import sys
from fractions import Fraction


def round_half_up(x):
    return math.floor(x + Fraction(1, 2))


def main():
    data = json.load(open(sys.argv[1]))
    w, h = data["width"], data["height"]
    pix = data["pixels"]
    pal = data["palette"]
    strength = Fraction(round(data["strength"] * 256), 256)
    err = [[[Fraction(0)] * 3 for _ in range(w)] for _ in range(h)]
    out = [[0] * w for _ in range(h)]

    def nearest(c):
        best, index = None, 0
        for i, e in enumerate(pal):
            d = sum((c[k] - e[k]) ** 2 for k in range(3))
            if best is None or d < best:
                best, index = d, i
        return index

    for y in range(h):
        backwards = data["serpentine"] and y % 2 == 1
        xs = range(w - 1, -1, -1) if backwards else range(w)
        step = -1 if backwards else 1
        for x in xs:
            src = pix[y * w + x]
            if data["preserve"] and src in pal:
                out[y][x] = pal.index(src)
                continue
            wanted = [min(max(src[k] + err[y][x][k], 0), 255) for k in range(3)]
            index = nearest([round_half_up(v) for v in wanted])
            out[y][x] = index
            carried = [Fraction(round_half_up((wanted[k] - pal[index][k]) * strength * 4096), 4096)
                       for k in range(3)]
            for dx, dy, weight in ((step, 0, 7), (-step, 1, 3), (0, 1, 5), (step, 1, 1)):
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and ny < h:
                    for k in range(3):
                        err[ny][nx][k] += carried[k] * weight / 16
    for row in out:
        print(" ".join(str(i) for i in row))


if __name__ == "__main__":
    main()
