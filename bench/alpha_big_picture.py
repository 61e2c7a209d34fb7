#!/usr/bin/env python3
"""The 12-megapixel picture with alpha of bench/alpha_results.md, made from the icon set.

Twelve icons of the set (the first twelve by name) enlarged to 1000 x 1000 with Lanczos (soft
edges and shadows grow with them) and laid over a 4000 x 3000 band of smooth colour whose
alpha rises from clear on the left to opaque on the right, cut by hard clear squares.

Usage: alpha_big_picture.py ICON_FOLDER OUT.png
"""
import glob
import sys

import numpy as np
from PIL import Image


def main():
    icons = sorted(glob.glob(sys.argv[1] + "/*.png"))[:12]
    width, height = 4000, 3000
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    band = np.zeros((height, width, 4))
    band[..., 0] = 128 + 100 * np.sin(x / 370.0)
    band[..., 1] = 128 + 100 * np.cos(y / 290.0)
    band[..., 2] = 128 + 90 * np.sin((x + y) / 510.0)
    band[..., 3] = np.clip((x / width) * 300 - 20, 0, 255)
    band[(x // 250 + y // 250) % 5 == 0, 3] = 0
    canvas = Image.fromarray(band.round().astype(np.uint8), "RGBA")
    for i, path in enumerate(icons):
        icon = Image.open(path).convert("RGBA").resize((1000, 1000), Image.LANCZOS)
        canvas.alpha_composite(icon, ((i % 4) * 1000, (i // 4) * 1000))
    canvas.save(sys.argv[2])


if __name__ == "__main__":
    main()
