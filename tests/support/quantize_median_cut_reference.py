"""Heckbert's median cut on a grid of 6 bits a channel, for tests.

The pixels fall in cells (each channel >> 2). All cells start in one box. Repeatedly, until
there are `colors` boxes or none can be split: the box with the most pixels among those whose
cells differ in some coordinate (the earliest made on ties) is split along the axis where its
cells' coordinates span furthest (red, then green, then blue on ties). Going through its cells in
order of that coordinate, the median coordinate is that of the cell at which the running count
of pixels first reaches half the box's; cells with a coordinate up to it form the first box and
the others the second, unless the median is the largest coordinate, when the first box takes the
cells below it. The first box keeps the split box's place; the second is added at the end. Each
box's entry is its pixels' mean colour rounded (halves up).

Usage: quantize_median_cut_reference.py INPUT.json -> one "r g b" line per entry.
INPUT: {"pixels": [[r,g,b],...], "colors"}
"""
import json
import sys


def main():
    data = json.load(open(sys.argv[1]))
    cells = {}
    for p in data["pixels"]:
        key = tuple(v >> 2 for v in p)
        cell = cells.setdefault(key, [0, 0, 0, 0])
        for k in range(3):
            cell[k] += p[k]
        cell[3] += 1
    boxes = [sorted(cells)]

    def count(box):
        return sum(cells[c][3] for c in box)

    while len(boxes) < data["colors"]:
        best = None
        for i, box in enumerate(boxes):
            spans = [max(c[a] for c in box) - min(c[a] for c in box) for a in range(3)]
            if max(spans) == 0:
                continue
            if best is None or count(box) > count(boxes[best[0]]):
                best = (i, spans.index(max(spans)))
        if best is None:
            break
        i, axis = best
        box = boxes[i]
        total, seen = count(box), 0
        for c in sorted(box, key=lambda c: c[axis]):
            seen += cells[c][3]
            if 2 * seen >= total:
                median = c[axis]
                break
        top = max(c[axis] for c in box)
        if median < top:
            low = [c for c in box if c[axis] <= median]
        else:
            low = [c for c in box if c[axis] < median]
        boxes[i] = low
        boxes.append([c for c in box if c not in low])
    for box in boxes:
        n = count(box)
        print(" ".join(str((2 * sum(cells[c][k] for c in box) + n) // (2 * n)) for k in range(3)))


if __name__ == "__main__":
    main()
