"""Error diffusion along a Hilbert curve, in exact fractions, for golden tests.

The curve of a side x side square (side a power of two) is drawn by the Lindenmayer system
A -> +BF-AFA-FB+, B -> -AF+BFB+FA- and turned so that it starts at the top-left corner and ends at
the top-right one. The picture is cut in bands of `side` rows and each band in squares left to
right; the curve walks each square in turn, skipping positions outside the picture. `side` is the
picture's shorter side rounded up to a power of two, at most 256. Each band starts with an empty
list of errors.

Each pixel's wanted colour is its own plus (sum of weight x error over the last 16 pixels) / 16,
the weights round(16 ** (i / 15)) for i = 0 (the oldest) .. 15 (the newest), that carried sum
first limited on each channel to limit_per_spacing x the palette's spacing (rounded halves up to
1/65536 of a level; null: no limit), then the sum clamped to 0..255. The pixel takes the entry
nearest to the wanted colour rounded to whole levels (halves up), the first on ties, and its error
is strength x (its own colour - the entry), the strength rounded to 1/256. With "preserve", a
pixel whose colour is an entry takes it directly (its error is then zero).

Usage: dither_riemersma_reference.py INPUT.json -> the indices, one row per line.
INPUT: {"width", "height", "pixels": [[r,g,b],...], "palette": [[r,g,b],...], "strength",
        "preserve", "limit_per_spacing"}
"""
import json
import math
import sys
from fractions import Fraction


def hilbert(side):
    order = side.bit_length() - 1
    text = "A"
    for _ in range(order):
        text = "".join({"A": "+BF-AFA-FB+", "B": "-AF+BFB+FA-"}.get(ch, ch) for ch in text)
    x, y, dx, dy = 0, 0, 1, 0
    points = [(0, 0)]
    for ch in text:
        if ch == "F":
            x, y = x + dx, y + dy
            points.append((x, y))
        elif ch == "+":
            dx, dy = -dy, dx
        elif ch == "-":
            dx, dy = dy, -dx
    mx, my = min(p[0] for p in points), min(p[1] for p in points)
    points = [(px - mx, py - my) for px, py in points]
    n = side - 1
    for swap in (False, True):
        for fx in (False, True):
            for fy in (False, True):
                def turn(p):
                    px, py = (p[1], p[0]) if swap else p
                    return (n - px if fx else px, n - py if fy else py)
                if turn(points[0]) == (0, 0) and turn(points[-1]) == (n, 0):
                    return [turn(p) for p in points]
    raise SystemExit("no orientation")


def round_half_up(x):
    return math.floor(x + Fraction(1, 2))


def main():
    data = json.load(open(sys.argv[1]))
    w, h = data["width"], data["height"]
    pix, pal = data["pixels"], data["palette"]
    strength = Fraction(round(data["strength"] * 256), 256)
    distinct = []
    for e in pal:
        if e not in distinct:
            distinct.append(e)
    spacing = 0.0
    if len(distinct) > 1:
        spacing = sum(math.sqrt(min(sum((e[k] - o[k]) ** 2 for k in range(3))
                                    for o in distinct if o != e)) for e in distinct)
        spacing /= len(distinct)
    if data["limit_per_spacing"] is None:
        limit = Fraction(10 ** 9)
    else:
        limit = Fraction(math.floor(data["limit_per_spacing"] * spacing * 65536 + 0.5), 65536)
    weights = [round(16 ** (i / 15)) for i in range(16)]

    def nearest(c):
        return min(range(len(pal)), key=lambda i: (sum((c[k] - pal[i][k]) ** 2 for k in range(3)), i))

    side = 1
    while side < max(1, min(w, h)) and side < 256:
        side *= 2
    curve = hilbert(side)
    out = [[0] * w for _ in range(h)]
    for top in range(0, h, side):
        errors = [[Fraction(0)] * 3 for _ in range(16)]
        for left in range(0, w, side):
            for cx, cy in curve:
                x, y = left + cx, top + cy
                if x >= w or y >= h:
                    continue
                src = pix[y * w + x]
                if data["preserve"] and src in pal:
                    index = pal.index(src)
                else:
                    carried = [sum(weights[i] * errors[i][k] for i in range(16)) / 16
                               for k in range(3)]
                    wanted = [min(max(src[k] + min(max(carried[k], -limit), limit), 0), 255)
                              for k in range(3)]
                    index = nearest([round_half_up(v) for v in wanted])
                out[y][x] = index
                errors = errors[1:] + [[(src[k] - pal[index][k]) * strength for k in range(3)]]
    for row in out:
        print(" ".join(str(i) for i in row))


if __name__ == "__main__":
    main()
