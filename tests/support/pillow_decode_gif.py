#!/usr/bin/env python3
"""Decodes a GIF file with Pillow, for tests that check our writer against another reader.

Usage: pillow_decode_gif.py GIF OUT
OUT receives: the line "WIDTH HEIGHT PALETTE_BYTES", the palette as red, green, blue bytes,
then WIDTH * HEIGHT palette indices, top row first.
"""

import sys

from PIL import Image


def main():
    gif_path, out_path = sys.argv[1:3]
    with Image.open(gif_path) as im:
        im.load()
        if im.mode != "P":
            sys.exit("not a palettized picture: mode " + im.mode)
        palette = bytes(im.getpalette("RGB"))
        indices = im.tobytes()
        width, height = im.size
    with open(out_path, "wb") as f:
        f.write(b"%d %d %d\n" % (width, height, len(palette)))
        f.write(palette)
        f.write(indices)


if __name__ == "__main__":
    main()
