"""S-CIELAB difference of a palettized result against its source, by numpy and scikit-image.

Written from Zhang and Wandell's spatial extension of CIELAB with the 1997 kernel parameters:
sRGB -> XYZ (D65) -> three opponent planes; each plane convolved with a weighted sum of
Gaussians (each sampled, normalized to sum 1 and applied in full, the picture reflected about
its edges as often as needed); back to XYZ, CIELAB (D65 white) and CIEDE2000 per pixel.

Usage: scielab_reference.py RAW PPD -> prints "mean <value>" and "p95 <value>" (95th percentile,
the value at rank ceil(0.95 n) of the sorted differences).
RAW: as quality_reference.py reads it (width, height, RGB source, indices, RGB palette).
"""
import math
import sys

import numpy as np
from skimage.color import deltaE_ciede2000, rgb2xyz, xyz2lab

OPPONENT = np.array([[278.7336, 721.8031, -106.5520],
                     [-448.7736, 289.8056, 77.1569],
                     [85.9513, -589.9859, 501.1089]]) / 1000.0

# (half width in degrees, weight) per plane: luminance, red-green, blue-yellow.
KERNELS = [
    [(0.05, 1.00327), (0.225, 0.114416), (7.0, -0.117686)],
    [(0.0685, 0.616725), (0.826, 0.383275)],
    [(0.0920, 0.567885), (0.6451, 0.432115)],
]


def folded_gaussian(n, sigma):
    """n x n matrix of the sampled, normalized Gaussian on a line of n reflected values."""
    radius = int(math.ceil(8 * sigma)) + 1
    d = np.arange(-radius, radius + 1)
    g = np.exp(-d.astype(np.float64) ** 2 / (2 * sigma * sigma))
    g /= g.sum()
    source = np.pad(np.arange(n), radius, mode="symmetric")  # index read at each position
    k = np.zeros((n, n))
    for i in range(n):
        np.add.at(k[i], source[i:i + 2 * radius + 1], g)
    return k


def blurred_lab(rgb, ppd):
    xyz = rgb2xyz(rgb)
    opp = xyz @ OPPONENT.T
    h, w, _ = opp.shape
    out = np.zeros_like(opp)
    for plane, pairs in enumerate(KERNELS):
        for half_width, weight in pairs:
            sigma = half_width * ppd / 2.3548
            out[:, :, plane] += weight * (folded_gaussian(h, sigma) @ opp[:, :, plane]
                                          @ folded_gaussian(w, sigma).T)
    return xyz2lab(out @ np.linalg.inv(OPPONENT).T)


def main():
    raw = open(sys.argv[1], "rb").read()
    ppd = float(sys.argv[2])
    w, h = (int(v) for v in np.frombuffer(raw[:8], dtype="<u4"))
    n = w * h
    src = np.frombuffer(raw[8:8 + 3 * n], dtype=np.uint8).reshape(h, w, 3)
    idx = np.frombuffer(raw[8 + 3 * n:8 + 4 * n], dtype=np.uint8).reshape(h, w)
    pal = np.frombuffer(raw[8 + 4 * n:], dtype=np.uint8).reshape(-1, 3)
    de = deltaE_ciede2000(blurred_lab(src / 255.0, ppd), blurred_lab(pal[idx] / 255.0, ppd))
    flat = np.sort(de.ravel())
    print("mean", repr(float(flat.mean())))
    print("p95", repr(float(flat[int(math.ceil(0.95 * flat.size)) - 1])))


if __name__ == "__main__":
    main()
