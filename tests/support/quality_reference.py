"""PSNR and mean CIEDE2000 of a palettized result against its source, by numpy and scikit-image.

Usage: quality_reference.py RAW -> prints "psnr <value or inf>" and "deltae <mean>".
RAW: width and height as two little-endian uint32, then width*height source pixels as R,G,B
bytes row by row, then width*height indices, then the palette as R,G,B bytes.
"""
import sys

import numpy as np
from skimage.color import deltaE_ciede2000, rgb2lab


def main():
    raw = open(sys.argv[1], "rb").read()
    w, h = np.frombuffer(raw[:8], dtype="<u4")
    n = int(w) * int(h)
    src = np.frombuffer(raw[8:8 + 3 * n], dtype=np.uint8).reshape(int(h), int(w), 3)
    idx = np.frombuffer(raw[8 + 3 * n:8 + 4 * n], dtype=np.uint8).reshape(int(h), int(w))
    pal = np.frombuffer(raw[8 + 4 * n:], dtype=np.uint8).reshape(-1, 3)
    out = pal[idx]

    mse = np.mean((src.astype(np.float64) - out.astype(np.float64)) ** 2)
    print("psnr", "inf" if mse == 0 else repr(10 * np.log10(255.0 ** 2 / mse)))
    de = deltaE_ciede2000(rgb2lab(src / 255.0), rgb2lab(out / 255.0))
    print("deltae", repr(float(np.mean(de))))


if __name__ == "__main__":
    main()
