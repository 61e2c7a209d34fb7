#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/ (deterministic; run again only
to change the seeds). Pictures are made with Pillow, an independent encoder, so the seeds do not
come from the code under test."""

import io
import os
import random

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20240611)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def noise(n):
    return bytes(rng.randrange(256) for _ in range(n))


# Decision streams for the palette and GIF targets: short and long, so that both the
# all-defaults tail and fully drawn cases are seeded.
for i, n in enumerate([2, 16, 64, 300, 1200, 4000]):
    write("palette", f"random_{i}", noise(n))
    write("gif_roundtrip", f"random_{i}", noise(n))
# Palette: a few-colour picture through each path (optimal, halftone, direct compaction).
for i, head in enumerate([b"\x07\x07\x00\x01", b"\x0f\x03\x00\x00", b"\x05\x05\x01", b"\x20\x01\x00\x01\xff\x08"]):
    write("palette", f"shaped_{i}", head + noise(600))
# GIF: widths around the row padding, 2, 3, 5, 129 and 256 entries, interlaced or not.
for i, head in enumerate([b"\x00\x00\x00\x00\x00", b"\x0c\x00\x09\x00\x01\x01", b"\x03\x00\x0a\x00\x03\x01",
                          b"\x80\x00\x02\x00\x7f\x00", b"\xff\x00\x10\x00\xfe\x01"]):
    write("gif_roundtrip", f"shaped_{i}", head + noise(900))


def picture(w, h, mode="RGB"):
    img = Image.new("RGB", (w, h))
    img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(w * h)])
    return img if mode == "RGB" else img.convert(mode)


def encoded(img, fmt, **kw):
    out = io.BytesIO()
    img.save(out, fmt, **kw)
    return out.getvalue()


# Pictures, each followed by three bytes the target reads as Dither settings.
def settings():
    return noise(3)


pics = {
    "bmp24.bmp": encoded(picture(7, 5), "BMP"),
    "bmp8.bmp": encoded(picture(9, 4, "P"), "BMP"),
    "bmp1.bmp": encoded(picture(13, 3, "1"), "BMP"),
    "bmp32.bmp": encoded(picture(5, 3, "RGBA"), "BMP"),
    "bmp8_gray.bmp": encoded(picture(6, 6, "L"), "BMP"),
    "jpeg_baseline.jpg": encoded(picture(16, 8), "JPEG", quality=80),
    "jpeg_progressive.jpg": encoded(picture(9, 7), "JPEG", progressive=True),
    "jpeg_gray.jpg": encoded(picture(8, 8, "L"), "JPEG"),
    "jpeg_cmyk.jpg": encoded(picture(8, 4, "CMYK"), "JPEG"),
    "gif87.gif": encoded(picture(10, 6, "P"), "GIF"),
    "gif_interlaced.gif": encoded(picture(5, 11, "P"), "GIF", interlace=True),
    "gif_transparent.gif": encoded(picture(6, 6, "P"), "GIF", transparency=3),
    "png.png": encoded(picture(4, 4), "PNG"),
}
anim = [picture(6, 4, "P") for _ in range(3)]
out = io.BytesIO()
anim[0].save(out, "GIF", save_all=True, append_images=anim[1:], duration=50, loop=0)
pics["gif_animated.gif"] = out.getvalue()
# An RLE8 BMP written by hand: 4 x 2, one run and one literal per row, then end of bitmap.
rle = bytes([4, 1, 0, 0]) + bytes([0, 4, 2, 3, 2, 3]) + bytes([0, 1])
table = b"".join(bytes([i, i, i, 0]) for i in range(4))
info = (40).to_bytes(4, "little") + (4).to_bytes(4, "little") + (2).to_bytes(4, "little", signed=True)
info += (1).to_bytes(2, "little") + (8).to_bytes(2, "little") + (1).to_bytes(4, "little")
info += len(rle).to_bytes(4, "little") + bytes(8) + (4).to_bytes(4, "little") + bytes(4)
offset = 14 + 40 + len(table)
pics["bmp_rle8.bmp"] = b"BM" + (offset + len(rle)).to_bytes(4, "little") + bytes(4) + offset.to_bytes(4, "little") + info + table + rle
for name, data in pics.items():
    write("picture", name, data + settings())
