#!/usr/bin/env python3
"""Quality of reduced pictures against their originals: PSNR over the three RGB channels and the
mean CIEDE2000 difference, each picture decoded by Pillow (any format it reads: PNG, BMP, PPM).

Usage: refined_quality.py ORIGINAL CANDIDATE [CANDIDATE...]
Prints one line per candidate: "<psnr dB> <mean dE00> <path>".
"""
import sys

import numpy as np
from PIL import Image
from skimage.color import deltaE_ciede2000, rgb2lab


def load(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    ref = load(argv[1])
    ref_lab = rgb2lab(ref / 255.0)
    for path in argv[2:]:
        img = load(path)
        if img.shape != ref.shape:
            print(f"{path}: size {img.shape} differs from {ref.shape}", file=sys.stderr)
            return 1
        mse = np.mean((img - ref) ** 2)
        psnr = float("inf") if mse == 0 else 10 * np.log10(255.0**2 / mse)
        de = float(np.mean(deltaE_ciede2000(ref_lab, rgb2lab(img / 255.0))))
        print(f"{psnr:.3f} {de:.4f} {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
