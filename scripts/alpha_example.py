#!/usr/bin/python3
"""Makes the transparent example picture of the README's screenshots: a 256 x 256 RGBA badge
(a disc of a colour sweep with a soft rim, a half-clear glass ring, a soft drop shadow) on a
clear background, the kind of soft edges an icon theme is full of.

Usage: scripts/alpha_example.py OUT.png
"""
import math
import sys

from PIL import Image

SIZE = 256


def clamp(v):
    return max(0.0, min(1.0, v))


def main(out):
    img = Image.new("RGBA", (SIZE, SIZE))
    px = img.load()
    c = SIZE * 0.46
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x - c, y - c)
            disc = clamp((SIZE * 0.34 - d) / 2.0 + 0.5)
            ring = 0.55 * clamp(1.0 - abs(d - SIZE * 0.40) / 6.0)
            ds = math.hypot(x - c - 10, y - c - 14)
            shadow = 0.45 * clamp((SIZE * 0.40 - ds) / 18.0 + 0.5)
            angle = math.atan2(y - c, x - c)
            r = 0.5 + 0.5 * math.cos(angle)
            g = 0.5 + 0.5 * math.cos(angle - 2.1)
            b = 0.5 + 0.5 * math.cos(angle + 2.1)
            light = 0.75 + 0.25 * clamp(1.0 - d / (SIZE * 0.34))
            # Disc over ring over shadow, straight colours.
            layers = [((0.0, 0.0, 0.0), shadow), ((0.85, 0.92, 1.0), ring),
                      ((r * light, g * light, b * light), disc)]
            a_out, rgb = 0.0, [0.0, 0.0, 0.0]
            for colour, a in layers:
                for i in range(3):
                    rgb[i] = colour[i] * a + rgb[i] * (1 - a)
                a_out = a + a_out * (1 - a)
            if a_out <= 0:
                continue
            px[x, y] = tuple(round(255 * v) for v in rgb) + (round(255 * a_out),)
    # rgb above is premultiplied: straighten it.
    for y in range(SIZE):
        for x in range(SIZE):
            r, g, b, a = px[x, y]
            if a:
                px[x, y] = (min(255, round(r * 255 / a)), min(255, round(g * 255 / a)),
                            min(255, round(b * 255 / a)), a)
    img.save(out)


if __name__ == "__main__":
    main(sys.argv[1])
