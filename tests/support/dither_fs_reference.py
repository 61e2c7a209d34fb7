"""Error diffusion as the textbooks give it, in exact fractions, for golden tests: Floyd-Steinberg
and, with "kernel", the other published kernels (KERNELS below, weights over their divisor).

Each pixel's wanted colour is its own colour plus the error that reached it, clamped to 0..255;
it takes the palette entry nearest (squared RGB distance, first entry on ties) to that colour
rounded to whole levels (halves up), and strength x (wanted - entry) is passed on: 7/16 to the
next pixel in scan order, 3/16 to the pixel below and behind, 5/16 below, 1/16 below and ahead.
Errors falling outside the picture are lost. Serpentine scans run odd rows right to left with the
weights mirrored.

The error that reaches a pixel is first limited on each channel to `limit_per_spacing` times the
palette's spacing (the mean, over the distinct entries, of the distance to the nearest other
one), that limit rounded (halves up) to 1/65536 of a level; then the sum is clamped to 0..255.

With "band_rows", the picture is diffused in bands of that many rows, each on its own: it starts
"warm_rows" rows above its first row with no error, and the indices of those rows are the
previous band's.

Quantisation rules the program keeps too: the strength is rounded to 1/256, and strength x error
divided by the kernel's divisor is rounded (halves up) to 1/65536 of a level before it is
multiplied by each weight (for Floyd-Steinberg: strength x error rounded to 1/4096, then split in
sixteenths). A "limit_per_spacing" of null lifts the limit.
With "preserve", a pixel whose colour is exactly a palette entry takes the first such entry; the
error that reached it is dropped and it passes none on.

With "shape" (Floyd-Steinberg only), the strength follows the picture: a pixel's activity is the
largest difference, on any channel, between it and its four neighbours (a neighbour outside the
picture is the pixel itself). Up to "calm" x spacing the pixel passes its error on at full
strength, from "busy" x spacing on at "busy_strength", and linearly between (bounds in 1/16 of a
level, busy_strength in 1/256, the line's value in 1/256, each rounded halves up); that times the
strength asked for, rounded halves up to 1/256, is the pixel's strength. With "still_exact", a
pixel of no activity whose colour is exactly an entry passes nothing on. "limit_per_spacing"
still gives the carry limit.

With "drift", the result's drift from the source as seen from afar: each band's kept rows are cut
into blocks of 8 x 8 pixels from its first kept row and the left edge (smaller at the band's end
and the right edge); a block's mean colour in the source and in the result (the mean of the 8-bit
sRGB values) goes to CIELAB (the sRGB curve undone, the sRGB primaries' matrix to XYZ, D65 white),
and the Euclidean distance of the two, rounded (halves up) to 1/65536, is added up.

Usage: dither_fs_reference.py INPUT.json -> prints the indices, one row per line; with "demand"
true, prints instead for each entry the sums of the wanted colours of the pixels that took it (in
1/65536 of a level) and their count, one entry per line; with "drift" true, then prints the drift's
sum and the number of blocks on one more line.
INPUT: {"width", "height", "pixels": [[r,g,b],...] row by row, "palette": [[r,g,b],...],
        "strength", "serpentine", "preserve", "limit_per_spacing", "demand", "band_rows",
        "warm_rows", "kernel", "shape": {"calm", "busy", "busy_strength", "still_exact"}, "drift"
        (the last six optional)}
"""
import json
import math
import sys
from fractions import Fraction


# (dx for a row scanned left to right, dy, weight), divisor.
KERNELS = {
    "floyd-steinberg": ([(1, 0, 7), (-1, 1, 3), (0, 1, 5), (1, 1, 1)], 16),
    "atkinson": ([(1, 0, 1), (2, 0, 1), (-1, 1, 1), (0, 1, 1), (1, 1, 1), (0, 2, 1)], 8),
    "burkes": ([(1, 0, 8), (2, 0, 4), (-2, 1, 2), (-1, 1, 4), (0, 1, 8), (1, 1, 4), (2, 1, 2)],
               32),
    "jarvis-judice-ninke": ([(1, 0, 7), (2, 0, 5),
                             (-2, 1, 3), (-1, 1, 5), (0, 1, 7), (1, 1, 5), (2, 1, 3),
                             (-2, 2, 1), (-1, 2, 3), (0, 2, 5), (1, 2, 3), (2, 2, 1)], 48),
    "stucki": ([(1, 0, 8), (2, 0, 4),
                (-2, 1, 2), (-1, 1, 4), (0, 1, 8), (1, 1, 4), (2, 1, 2),
                (-2, 2, 1), (-1, 2, 2), (0, 2, 4), (1, 2, 2), (2, 2, 1)], 42),
    "sierra-3": ([(1, 0, 5), (2, 0, 3),
                  (-2, 1, 2), (-1, 1, 4), (0, 1, 5), (1, 1, 4), (2, 1, 2),
                  (-1, 2, 2), (0, 2, 3), (1, 2, 2)], 32),
    "sierra-2": ([(1, 0, 4), (2, 0, 3), (-2, 1, 1), (-1, 1, 2), (0, 1, 3), (1, 1, 2), (2, 1, 1)],
                 16),
    "sierra-lite": ([(1, 0, 2), (-1, 1, 1), (0, 1, 1)], 4),
}


def round_half_up(x):
    return math.floor(x + Fraction(1, 2))


def lab_of_mean(colours):
    """CIELAB of the mean of 8-bit sRGB colours."""
    def linear(v):
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(sum(c[k] for c in colours) / (255.0 * len(colours))) for k in range(3))
    x = (0.412453 * r + 0.357580 * g + 0.180423 * b) / 0.95047
    y = 0.212671 * r + 0.715160 * g + 0.072169 * b
    z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883

    def f(t):
        return t ** (1.0 / 3.0) if t > 0.008856 else 7.787 * t + 16.0 / 116.0
    return 116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))


def drift_of_band(pix, pal, out, w, first, end):
    """The sum of the rounded block distances of rows [first, end), and the number of blocks."""
    total, blocks = 0, 0
    for y0 in range(first, end, 8):
        for x0 in range(0, w, 8):
            cells = [(x, y) for y in range(y0, min(y0 + 8, end)) for x in range(x0, min(x0 + 8, w))]
            want = lab_of_mean([pix[y * w + x] for x, y in cells])
            got = lab_of_mean([pal[out[y][x]] for x, y in cells])
            total += math.floor(math.dist(want, got) * 65536 + 0.5)
            blocks += 1
    return total, blocks


def main():
    data = json.load(open(sys.argv[1]))
    w, h = data["width"], data["height"]
    pix = data["pixels"]
    pal = data["palette"]
    strength = Fraction(round(data["strength"] * 256), 256)
    distinct = []
    for e in pal:
        if e not in distinct:
            distinct.append(e)
    spacing = 0.0
    if len(distinct) > 1:
        total = 0.0
        for e in distinct:
            total += math.sqrt(min(sum((e[k] - o[k]) ** 2 for k in range(3))
                                   for o in distinct if o != e))
        spacing = total / len(distinct)
    if data["limit_per_spacing"] is None:
        limit = Fraction(10 ** 9)
    else:
        limit = Fraction(math.floor(data["limit_per_spacing"] * spacing * 65536 + 0.5), 65536)
    taps, divisor = KERNELS[data.get("kernel", "floyd-steinberg")]

    def half_up(x):
        return math.floor(Fraction(x) + Fraction(1, 2))

    # Each pixel's strength: the one asked for, or the shape's.
    pixel_strength = [strength] * (w * h)
    shape = data.get("shape")
    if shape:
        calm = half_up(Fraction(shape["calm"]) * Fraction(spacing) * 16)
        busy = max(calm + 1, half_up(Fraction(shape["busy"]) * Fraction(spacing) * 16))
        low = Fraction(half_up(Fraction(shape["busy_strength"]) * 256), 256)
        for y in range(h):
            for x in range(w):
                c = pix[y * w + x]
                near = [pix[ny * w + nx] for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1),
                                                        (x, y + 1)) if 0 <= nx < w and 0 <= ny < h]
                activity = max([abs(c[k] - n[k]) for n in near for k in range(3)] + [0])
                if activity * 16 <= calm:
                    f = Fraction(1)
                elif activity * 16 >= busy:
                    f = low
                else:
                    f = low + (1 - low) * Fraction(busy - activity * 16, busy - calm)
                f = Fraction(half_up(f * 256), 256)
                s = Fraction(half_up(strength * f * 256), 256)
                if shape["still_exact"] and activity == 0 and c in pal:
                    s = None
                pixel_strength[y * w + x] = s
    demand = [[0, 0, 0, 0] for _ in pal]
    out = [[0] * w for _ in range(h)]

    def nearest(c):
        best, index = None, 0
        for i, e in enumerate(pal):
            d = sum((c[k] - e[k]) ** 2 for k in range(3))
            if best is None or d < best:
                best, index = d, i
        return index

    def diffuse(start, first, end):
        """Rows [start, end) from no error; indices and demand kept from row `first` on."""
        err = {y: [[Fraction(0)] * 3 for _ in range(w)] for y in range(start, end)}
        for y in range(start, end):
            backwards = data["serpentine"] and y % 2 == 1
            xs = range(w - 1, -1, -1) if backwards else range(w)
            step = -1 if backwards else 1
            for x in xs:
                src = pix[y * w + x]
                if data["preserve"] and src in pal:
                    if y >= first:
                        out[y][x] = pal.index(src)
                    continue
                if pixel_strength[y * w + x] is None:  # still and exact: kept, asks its own colour
                    if y >= first:
                        index = pal.index(src)
                        out[y][x] = index
                        for k in range(3):
                            demand[index][k] += src[k] * 65536
                        demand[index][3] += 1
                    continue
                carried_in = [min(max(err[y][x][k], -limit), limit) for k in range(3)]
                wanted = [min(max(src[k] + carried_in[k], 0), 255) for k in range(3)]
                index = nearest([round_half_up(v) for v in wanted])
                if y >= first:
                    out[y][x] = index
                    for k in range(3):
                        assert (wanted[k] * 65536).denominator == 1
                        demand[index][k] += int(wanted[k] * 65536)
                    demand[index][3] += 1
                part = [Fraction(round_half_up((wanted[k] - pal[index][k])
                                               * pixel_strength[y * w + x] * 65536 / divisor),
                                 65536) for k in range(3)]
                for dx, dy, weight in taps:
                    nx, ny = x + dx * step, y + dy
                    if 0 <= nx < w and ny < end:
                        for k in range(3):
                            err[ny][nx][k] += part[k] * weight

    # Bands of band_rows rows, each started warm_rows above its first row with no error.
    band, warm = data.get("band_rows", h), data.get("warm_rows", 0)
    drift = [0, 0]
    for first in range(0, h, band):
        diffuse(max(0, first - warm), first, min(first + band, h))
        if data.get("drift"):
            d = drift_of_band(pix, pal, out, w, first, min(first + band, h))
            drift = [drift[0] + d[0], drift[1] + d[1]]
    for row in demand if data.get("demand") else out:
        print(" ".join(str(i) for i in row))
    if data.get("drift"):
        print(drift[0], drift[1])


if __name__ == "__main__":
    main()
