#!/usr/bin/env python3
"""A second, deliberately plain GIF LZW encoder that the tests compare ours with byte for byte.

It keeps the dictionary as two parallel 5003-slot lists (keys, codes), packs codes through a
32-bit accumulator one byte at a time and cuts the bytes into 254-byte sub-blocks through a
256-byte packet, so it shares none of the fast encoder's data layout.

Usage: reference_gif_lzw.py INDICES WIDTH HEIGHT INTERLACED MIN_CODE_SIZE OUT
INDICES holds WIDTH * HEIGHT palette indices, top row first, no row padding. OUT receives the
image data sub-blocks (without the terminating zero-length block).
"""

import sys

HSIZE = 5003
MASKS = [(1 << n) - 1 for n in range(17)]


class Encoder:
    def __init__(self, pixels, width, height, interlaced):
        self.pixels = pixels
        self.width = width
        self.height = height
        self.interlaced = interlaced
        self.left = width * height
        self.col = 0
        self.row = 0
        self.pass_ = 0
        self.out = bytearray()
        self.packet = bytearray(256)
        self.count = 0
        self.acc = 0
        self.nbits = 0

    def next_pixel(self):
        if self.left == 0:
            return -1
        value = self.pixels[self.row * self.width + self.col]
        self.col += 1
        if self.col == self.width:
            self.col = 0
            if not self.interlaced:
                self.row += 1
            elif self.pass_ == 0:
                self.row += 8
                if self.row >= self.height:
                    self.pass_, self.row = 1, 4
            elif self.pass_ == 1:
                self.row += 8
                if self.row >= self.height:
                    self.pass_, self.row = 2, 2
            elif self.pass_ == 2:
                self.row += 4
                if self.row >= self.height:
                    self.pass_, self.row = 3, 1
            else:
                self.row += 2
        self.left -= 1
        return value

    def flush_packet(self):
        if self.count == 0:
            return
        self.packet[0] = self.count
        self.out += self.packet[: self.count + 1]
        self.packet = bytearray(256)
        self.count = 0

    def put_byte(self, b):
        self.packet[self.count + 1] = b
        self.count += 1
        if self.count == 254:
            self.flush_packet()

    def output(self, code):
        self.acc &= MASKS[self.nbits]
        if self.nbits > 0:
            self.acc |= code << self.nbits
        else:
            self.acc = code
        self.nbits += self.n_bits
        while self.nbits >= 8:
            self.put_byte(self.acc & 255)
            self.acc >>= 8
            self.nbits -= 8
        if self.free_ent > self.maxcode or self.clear_flg:
            if self.clear_flg:
                self.n_bits = self.init_bits
                self.maxcode = MASKS[self.n_bits]
                self.clear_flg = False
            else:
                self.n_bits += 1
                self.maxcode = 4096 if self.n_bits == 12 else MASKS[self.n_bits]
        if code == self.eof_code:
            while self.nbits > 0:
                self.put_byte(self.acc & 255)
                self.acc >>= 8
                self.nbits -= 8
            self.flush_packet()

    def clear_block(self):
        self.htab = [-1] * HSIZE
        self.free_ent = self.clear_code + 2
        self.clear_flg = True
        self.output(self.clear_code)

    def compress(self, init_bits):
        self.init_bits = self.n_bits = init_bits
        self.maxcode = MASKS[init_bits]
        self.clear_flg = False
        self.clear_code = 1 << (init_bits - 1)
        self.eof_code = self.clear_code + 1
        self.free_ent = self.clear_code + 2
        self.htab = [-1] * HSIZE
        self.codetab = [0] * HSIZE
        self.output(self.clear_code)
        ent = self.next_pixel()
        while True:
            c = self.next_pixel()
            if c < 0:
                break
            fcode = (c << 12) + ent
            i = (c << 4) ^ ent
            if self.htab[i] == fcode:
                ent = self.codetab[i]
                continue
            if self.htab[i] >= 0:
                disp = 1 if i == 0 else HSIZE - i
                found = False
                while True:
                    i -= disp
                    if i < 0:
                        i += HSIZE
                    if self.htab[i] == fcode:
                        ent = self.codetab[i]
                        found = True
                        break
                    if self.htab[i] <= 0:
                        break
                if found:
                    continue
            self.output(ent)
            ent = c
            if self.free_ent < 4096:
                self.codetab[i] = self.free_ent
                self.free_ent += 1
                self.htab[i] = fcode
            else:
                self.clear_block()
        self.output(ent)
        self.output(self.eof_code)
        return bytes(self.out)


def main():
    path, width, height, interlaced, min_code_size, out_path = sys.argv[1:7]
    with open(path, "rb") as f:
        pixels = f.read()
    enc = Encoder(pixels, int(width), int(height), interlaced == "1")
    data = enc.compress(int(min_code_size) + 1)
    with open(out_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
