#!/usr/bin/env python3
"""Writes small pictures with straight alpha in the formats Qt reads for us, made by Pillow.

Usage: make_rgba_pictures.py OUTDIR
OUTDIR receives rgba.tiff (8-bit RGBA, unassociated alpha) and rgba.webp (lossless, so that
Pillow's reading of it is the picture itself): 9 x 7 pixels whose alpha runs through 0, 1, 128,
254 and 255 and whose colours differ in every pixel, clear ones included.
"""

import os
import sys

from PIL import Image


def main():
    out = sys.argv[1]
    alphas = [0, 255, 128, 1, 254, 64]
    im = Image.new("RGBA", (9, 7))
    im.putdata([((x * 29 + 3) % 256, (y * 37 + 11) % 256, (x * y * 17 + 5) % 256,
                 alphas[(x + 2 * y) % len(alphas)]) for y in range(7) for x in range(9)])
    im.save(os.path.join(out, "rgba.tiff"), compression="tiff_deflate")
    im.save(os.path.join(out, "rgba.webp"), lossless=True, exact=True)


if __name__ == "__main__":
    main()
