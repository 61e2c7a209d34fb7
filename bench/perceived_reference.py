"""The perceived difference (S-CIELAB) of whole pictures for the benchmarks, by the independent
reference script tests/support/scielab_reference.py (numpy and scikit-image, written from the
paper, not from our code), so that no figure in a benchmark table comes from the program it
ranks.

The reference's own kernels, folded Gaussian matrices, opponent matrix, colour conversions and
CIEDE2000 are used as they are. Only the products change: the reference multiplies each plane
by dense (side x side) matrices, tens of seconds per picture at 1 MP with the machine's plain
BLAS. Here the narrow Gaussians' matrices, mostly zeros, are multiplied as sparse matrices (the
same numbers, summed in another order), and the wide ones, smooth, through their singular value
decomposition cut where the singular values fall below 1e-13 of the largest (rank about 20 for
a side of 1000 at 40 px/deg; entries within 1e-15 of the matrix). Each is built once per
(side, sigma). `check()` gives the largest difference from the reference's own products.
"""
import functools
import math
import os
import sys

import numpy as np
from scipy import sparse
from skimage.color import deltaE_ciede2000, rgb2xyz, xyz2lab

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import scielab_reference as sr  # noqa: E402


@functools.lru_cache(maxsize=64)
def _matrix(n, sigma):
    k = sr.folded_gaussian(n, sigma)
    if np.count_nonzero(k) < 0.25 * k.size:
        return sparse.csr_matrix(k)
    u, s, vt = np.linalg.svd(k)
    rank = int(np.sum(s > 1e-13 * s[0]))
    return _LowRank(u[:, :rank] * s[:rank], vt[:rank]) if rank < n // 4 else k


class _LowRank:
    def __init__(self, left, right):
        self.left, self.right = left, right

    def __matmul__(self, x):
        return self.left @ (self.right @ x)


def blurred_lab(rgb, ppd):
    """sr.blurred_lab, with the products above."""
    opp = rgb2xyz(rgb) @ sr.OPPONENT.T
    h, w, _ = opp.shape
    out = np.zeros_like(opp)
    for plane, pairs in enumerate(sr.KERNELS):
        for half_width, weight in pairs:
            sigma = half_width * ppd / 2.3548
            rows, cols = _matrix(h, sigma), _matrix(w, sigma)
            out[:, :, plane] += weight * (cols @ (rows @ opp[:, :, plane]).T).T
    return xyz2lab(out @ np.linalg.inv(sr.OPPONENT).T)


def _summary(de):
    flat = np.sort(de.ravel())
    return float(flat.mean()), float(flat[int(math.ceil(0.95 * flat.size)) - 1])


class Source:
    """One original picture (H x W x 3 uint8) at one viewing condition, filtered once."""

    def __init__(self, rgb, ppd=40.0):
        self.ppd = ppd
        self.shape = rgb.shape
        self.lab = blurred_lab(rgb / 255.0, ppd)

    def difference(self, rgb):
        """(mean, 95th percentile) of the perceived difference of `rgb` against the source."""
        if rgb.shape != self.shape:
            raise ValueError("the result's size differs from the source's")
        return _summary(deltaE_ciede2000(self.lab, blurred_lab(rgb / 255.0, self.ppd)))


def check(seed=1, h=61, w=83, ppd=40.0):
    """Largest difference between this and the reference's own blurred_lab on a noisy picture."""
    rng = np.random.default_rng(seed)
    rgb = rng.integers(0, 256, (h, w, 3)).astype(np.float64) / 255.0
    return float(np.max(np.abs(blurred_lab(rgb, ppd) - sr.blurred_lab(rgb, ppd))))


if __name__ == "__main__":
    print("largest difference from the reference's products (CIELAB units):", check(),
          check(2, 400, 150, 40))
