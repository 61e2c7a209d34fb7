"""Ordered dithering onto any palette by pattern (a plan of 64 entries per colour), for tests.

The 8x8 Bayer matrix is built by doubling [[0]]: each doubling puts 4 M, 4 M + 2 in the top
row of quadrants and 4 M + 3, 4 M + 1 in the bottom one. For a pixel of colour C the plan is 64
entries: with an error E starting at 0, each time the entry nearest (squared RGB distance, first
on ties) to C + floor(E / 4) clamped to 0..255 is added and E grows by C - that entry. The plan is sorted by
the entries' luma 299 R + 587 G + 114 B (the lower index first on ties) and the pixel at (x, y)
takes the plan's entry at the Bayer matrix's value at (x mod 8, y mod 8). With "preserve", a pixel
whose colour is an entry takes the first such entry.

Usage: dither_pattern_reference.py INPUT.json -> the indices, one row per line.
INPUT: {"width", "height", "pixels": [[r,g,b],...], "palette": [[r,g,b],...], "preserve"}
"""
import json
import sys


def bayer():
    m = [[0]]
    while len(m) < 8:
        n = len(m)
        m = [[4 * m[y % n][x % n] + [[0, 2], [3, 1]][y // n][x // n] for x in range(2 * n)]
             for y in range(2 * n)]
    return m


def main():
    data = json.load(open(sys.argv[1]))
    w, h = data["width"], data["height"]
    pix, pal = data["pixels"], data["palette"]
    matrix = bayer()

    def nearest(c):
        return min(range(len(pal)), key=lambda i: (sum((c[k] - pal[i][k]) ** 2 for k in range(3)), i))

    def luma(i):
        return (299 * pal[i][0] + 587 * pal[i][1] + 114 * pal[i][2], i)

    for y in range(h):
        row = []
        for x in range(w):
            c = pix[y * w + x]
            if data["preserve"] and c in pal:
                row.append(pal.index(c))
                continue
            e = [0, 0, 0]
            plan = []
            for _ in range(64):
                i = nearest([min(max(c[k] + e[k] // 4, 0), 255) for k in range(3)])
                plan.append(i)
                e = [e[k] + c[k] - pal[i][k] for k in range(3)]
            plan.sort(key=luma)
            row.append(plan[matrix[y % 8][x % 8]])
        print(" ".join(str(i) for i in row))


if __name__ == "__main__":
    main()
