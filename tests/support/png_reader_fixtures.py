#!/usr/bin/env python3
"""Writes small PNG files of every colour type, depth and layout, with the colours a reader
should show for each, for the PNG reader's tests. Written from the file format itself (zlib and
struct only), independent of the reader under test and of libpng.

Usage: png_reader_fixtures.py OUTDIR
For each case NAME, OUTDIR receives NAME.png and NAME.rgb: width * height * 3 bytes (red, green,
blue, top row first) of what the file shows laid over black, 16-bit samples rounded to 8 bits
first (round(v * 255 / 65535)) and alpha applied after (round(c * a / 255)). OUTDIR/cases.txt
lists "NAME WIDTH HEIGHT", one a line.
"""

import os
import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]

GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def pack_row(samples, depth):
    """One row of samples at the given bit depth, without its filter byte."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = acc << depth | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def raw_data(pixels, w, h, depth, interlaced):
    """The filtered (filter 0) scanlines: pixels[y][x] is a tuple of samples."""
    def rows(xs, ys):
        out = b""
        for y in ys:
            samples = [s for x in xs for s in pixels[y][x]]
            out += b"\x00" + pack_row(samples, depth)
        return out

    if not interlaced:
        return rows(range(w), range(h))
    out = b""
    for x0, y0, dx, dy in ADAM7:
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if len(xs) and len(ys):
            out += rows(xs, ys)
    return out


def scale16(v):
    return (v * 255 + 32767) // 65535


def over_black(c, a):
    return (c * a + 127) // 255


class Case:
    def __init__(self, name, w, h, color, depth, interlaced=False):
        self.name, self.w, self.h, self.color, self.depth = name, w, h, color, depth
        self.interlaced = interlaced
        self.palette = []    # (r, g, b)
        self.trns = None     # bytes of the tRNS chunk
        self.extra_before = b""  # chunks between the header and the pixels
        self.extra_after = b""   # chunks between the pixels and the end
        self.idat_split = 0      # bytes per IDAT chunk, 0 for one chunk
        self.trailing = b""      # bytes after the end chunk
        self.rows_written = h    # fewer for a file whose pixels stop early


def sample_pixels(case, seed):
    """Deterministic samples exercising every bit of the depth."""
    top = (1 << case.depth) - 1
    if case.color == PALETTE:
        top = len(case.palette) - 1
    n = CHANNELS[case.color]
    state = seed
    pixels = []
    for y in range(case.h):
        row = []
        for x in range(case.w):
            samples = []
            for c in range(n):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                v = (state >> 7) % (top + 1)
                # Fully opaque and fully transparent pixels as well as partial ones.
                if c == n - 1 and case.color in (GREY_ALPHA, RGBA) and (x + y) % 3 != 2:
                    v = top if (x + y) % 3 == 0 else 0
                samples.append(v)
            row.append(tuple(samples))
        pixels.append(row)
    return pixels


def expected(case, pixels):
    """What the file shows over black, as 8-bit red, green, blue."""
    d = case.depth
    to8 = scale16 if d == 16 else (lambda v: v * 255 // ((1 << d) - 1))
    trns_value = None
    if case.trns is not None and case.color == GREY:
        trns_value = (struct.unpack(">H", case.trns)[0],)
    if case.trns is not None and case.color == RGB:
        trns_value = struct.unpack(">HHH", case.trns)
    out = bytearray()
    for y in range(case.h):
        for x in range(case.w):
            p = pixels[y][x]
            if case.color == PALETTE:
                i = p[0]
                r, g, b = case.palette[i] if i < len(case.palette) else (0, 0, 0)
                a = case.trns[i] if case.trns is not None and i < len(case.trns) else 255
            elif case.color in (GREY, GREY_ALPHA):
                r = g = b = to8(p[0])
                a = to8(p[1]) if case.color == GREY_ALPHA else 255
            else:
                r, g, b = to8(p[0]), to8(p[1]), to8(p[2])
                a = to8(p[3]) if case.color == RGBA else 255
            if trns_value is not None and tuple(p) == trns_value:
                a = 0
            out += bytes((over_black(r, a), over_black(g, a), over_black(b, a)))
    return bytes(out)


def encode(case, pixels):
    header = struct.pack(">IIBBBBB", case.w, case.h, case.depth, case.color, 0, 0,
                         1 if case.interlaced else 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + case.extra_before
    if case.palette:
        png += chunk(b"PLTE", b"".join(bytes(c) for c in case.palette))
    if case.trns is not None:
        png += chunk(b"tRNS", case.trns)
    data = zlib.compress(raw_data(pixels[:case.rows_written], case.w, case.rows_written,
                                  case.depth, case.interlaced), 9)
    step = case.idat_split or len(data)
    for at in range(0, len(data), step):
        png += chunk(b"IDAT", data[at:at + step])
    png += case.extra_after + chunk(b"IEND", b"") + case.trailing
    return png


def palette_of(n):
    return [((i * 97) % 256, (i * 57 + 30) % 256, (255 - i * 13) % 256) for i in range(n)]


def cases():
    out = []
    for depth in (1, 2, 4, 8, 16):
        out.append(Case("grey%d" % depth, 13, 9, GREY, depth))
    for depth in (8, 16):
        out.append(Case("rgb%d" % depth, 13, 9, RGB, depth))
        out.append(Case("grey_alpha%d" % depth, 13, 9, GREY_ALPHA, depth))
        out.append(Case("rgba%d" % depth, 13, 9, RGBA, depth))
    for depth in (1, 2, 4, 8):
        c = Case("palette%d" % depth, 13, 9, PALETTE, depth)
        c.palette = palette_of(min(1 << depth, 200))
        out.append(c)
    c = Case("palette8_trns", 13, 9, PALETTE, 8)
    c.palette = palette_of(40)
    c.trns = bytes((i * 37) % 256 for i in range(25))  # shorter than the palette
    out.append(c)
    c = Case("grey4_trns", 13, 9, GREY, 4)
    c.trns = struct.pack(">H", 5)
    out.append(c)
    c = Case("grey16_trns", 13, 9, GREY, 16)
    out.append(c)
    c = Case("rgb8_trns", 13, 9, RGB, 8)
    out.append(c)
    for name, color, depth in (("rgb8", RGB, 8), ("grey1", GREY, 1), ("rgba16", RGBA, 16),
                               ("palette4", PALETTE, 4)):
        for w, h in ((13, 9), (1, 1), (3, 2), (9, 1), (1, 7)):
            c = Case("%s_adam7_%dx%d" % (name, w, h), w, h, color, depth, True)
            if color == PALETTE:
                c.palette = palette_of(16)
            out.append(c)
    for w, h in ((1, 1), (1, 17), (300, 1)):
        out.append(Case("rgb8_%dx%d" % (w, h), w, h, RGB, 8))
    c = Case("with_chunks", 13, 9, RGB, 8)
    c.extra_before = chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"tEXt", b"Title\0sea")
    c.extra_after = chunk(b"tEXt", b"Comment\0after the pixels") + chunk(b"prVt", b"own data")
    c.idat_split = 7
    c.trailing = b"bytes after the end"
    out.append(c)
    return out


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    listing = []
    for seed, case in enumerate(cases(), 1):
        pixels = sample_pixels(case, seed)
        if case.name == "grey16_trns":
            case.trns = struct.pack(">H", pixels[2][3][0])  # a value some pixel has
        if case.name == "rgb8_trns":
            case.trns = struct.pack(">HHH", *pixels[4][5])
        with open(os.path.join(outdir, case.name + ".png"), "wb") as f:
            f.write(encode(case, pixels))
        with open(os.path.join(outdir, case.name + ".rgb"), "wb") as f:
            f.write(expected(case, pixels))
        listing.append("%s %d %d" % (case.name, case.w, case.h))

    # Files whose pixels stop early: a header promising more rows than the data hold.
    short = Case("short_rows", 13, 9, RGB, 8)
    short.rows_written = 5
    with open(os.path.join(outdir, "short_rows.png"), "wb") as f:
        f.write(encode(short, sample_pixels(short, 99)))
    short.interlaced = True
    with open(os.path.join(outdir, "short_rows_adam7.png"), "wb") as f:
        f.write(encode(short, sample_pixels(short, 99)))
    # A palette file whose pixels point past its palette: those show black.
    beyond = Case("palette_beyond", 13, 9, PALETTE, 8)
    beyond.palette = palette_of(256)
    px = sample_pixels(beyond, 7)
    beyond.palette = palette_of(100)
    with open(os.path.join(outdir, beyond.name + ".png"), "wb") as f:
        f.write(encode(beyond, px))
    with open(os.path.join(outdir, beyond.name + ".rgb"), "wb") as f:
        f.write(expected(beyond, px))
    listing.append("%s %d %d" % (beyond.name, beyond.w, beyond.h))

    with open(os.path.join(outdir, "cases.txt"), "w") as f:
        f.write("\n".join(listing) + "\n")


if __name__ == "__main__":
    main()
