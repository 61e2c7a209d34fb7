#!/usr/bin/python3
"""The smallest file within a perceived difference, against pngquant, in one run.

For each photo (Debian's mate-backgrounds, scaled by ImageMagick as bench/quality_bench.py does:
about 1 MP, every photo; about 12 MP, the first --large by name):
  1. pngquant's default 256-colour PNG (`pngquant IN.png`, dithered); D is its perceived
     difference (S-CIELAB, below) against the original;
  2. `palettelab dither IN.bmp --max-difference D --png OUT.png --timings`, whole process, timed
     (--timings only adds a few lines on standard error, among them the search's reductions);
  3. `pngquant --quality 0-90 IN.png`, whole process, timed, the methods interleaved.
It prints per photo: D, both PNG sizes and their ratio, our choice and its perceived difference
(as we print it and as measured here), whether it stays within D by both, the search's
full-size and estimate reductions, and both times; then the medians per size.

The perceived difference here is written for this benchmark from Zhang and Wandell's S-CIELAB
with the 1997 filter parameters, independently of our code: sRGB to linear to XYZ (D65); the
opponent planes of the CIE 1931 2-degree observer; each plane filtered by its weighted sum of
Gaussians (FWHM = half width x pixels per degree, each Gaussian normalized, not cut at one degree,
reflected edges; the wide ones by FFT); back to XYZ, CIELAB (D65 white), CIEDE2000 per pixel
(scikit-image); the mean over every pixel.

Usage: /usr/bin/python3 bench/max_difference_bench.py --ours build/rel/palettelab
       [--large 2] [--reps 3] [--reps-large 1] [--viewing 40] [--work /tmp/max_difference_bench]
       [--photos 6]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image
from scipy.ndimage import gaussian_filter1d
from scipy.signal import fftconvolve
from skimage.color import deltaE_ciede2000

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quality_bench as qb  # noqa: E402  (the photos and their preparation)

SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
XYZ_TO_OPP = np.array([[278.7336, 721.8031, -106.5520],
                       [-448.7736, 289.8056, 77.1569],
                       [85.9513, -589.9859, 501.1089]]) / 1000.0
OPP_TO_XYZ = np.linalg.inv(XYZ_TO_OPP)
WHITE = SRGB_TO_XYZ.sum(axis=1)  # D65, Y = 1
# (half width in degrees, weight) per opponent plane.
KERNELS = [
    [(0.05, 1.00327), (0.225, 0.114416), (7.0, -0.117686)],
    [(0.0685, 0.616725), (0.826, 0.383275)],
    [(0.0920, 0.567885), (0.6451, 0.432115)],
]


def gaussian_blur(plane, sigma):
    """A normalized Gaussian of `sigma` pixels, reflected edges, the whole of it (4.5 sigma)."""
    if sigma < 12:
        out = gaussian_filter1d(plane, sigma, axis=0, mode="reflect", truncate=4.5)
        return gaussian_filter1d(out, sigma, axis=1, mode="reflect", truncate=4.5)
    r = int(np.ceil(4.5 * sigma))
    x = np.arange(-r, r + 1, dtype=np.float64)
    k = np.exp(-0.5 * (x / sigma) ** 2)
    k /= k.sum()
    padded = np.pad(plane, r, mode="symmetric")
    out = fftconvolve(padded, k[:, None], mode="same")
    out = fftconvolve(out, k[None, :], mode="same")
    return out[r:-r, r:-r]


def to_opponent(rgb8):
    c = rgb8.astype(np.float64) / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    return lin @ (XYZ_TO_OPP @ SRGB_TO_XYZ).T


def filtered_lab(rgb8, ppd):
    opp = to_opponent(rgb8)
    out = np.empty_like(opp)
    for p, pairs in enumerate(KERNELS):
        acc = np.zeros(opp.shape[:2])
        for half_width, weight in pairs:
            sigma = half_width * ppd / 2.3548
            acc += weight * gaussian_blur(opp[..., p], sigma)
        out[..., p] = acc
    xyz = out @ OPP_TO_XYZ.T / WHITE
    d = 6.0 / 29.0
    f = np.where(xyz > d ** 3, np.cbrt(xyz), xyz / (3 * d * d) + 4.0 / 29.0)
    lab = np.empty_like(f)
    lab[..., 0] = 116 * f[..., 1] - 16
    lab[..., 1] = 500 * (f[..., 0] - f[..., 1])
    lab[..., 2] = 200 * (f[..., 1] - f[..., 2])
    return lab


def perceived(ref, img, ppd):
    a, b = filtered_lab(ref, ppd), filtered_lab(img, ppd)
    total, n = 0.0, 0
    for y in range(0, a.shape[0], 256):  # in bands of rows, to bound the memory
        de = deltaE_ciede2000(a[y:y + 256], b[y:y + 256])
        total += float(de.sum())
        n += de.size
    return total / n


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def timed(args):
    t0 = time.perf_counter()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - t0, done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--large", type=int, default=2)
    ap.add_argument("--photos", type=int, default=0, help="1 MP photos (0: every one)")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--reps-large", type=int, default=1)
    ap.add_argument("--viewing", type=float, default=40.0)
    ap.add_argument("--work", default="/tmp/max_difference_bench")
    a = ap.parse_args()
    ours = os.path.abspath(a.ours)
    names = sorted(os.path.splitext(f)[0] for f in os.listdir(qb.PHOTOS) if f.endswith(".jpg"))
    plan = [(n, "1MP", a.reps) for n in names[:a.photos or None]]
    plan += [(n, "12MP", a.reps_large) for n in names[:a.large]]
    os.makedirs(a.work, exist_ok=True)
    print("uptime before:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print(f"viewing {a.viewing:g} pixels per degree; ours: {ours}")
    head = (f"{'photo':<14}{'size':>5} {'D':>6} {'pq B':>9} {'ours B':>9} {'ratio':>6}  "
            f"{'choice':<28}{'ours X':>7} {'X here':>7} {'within':>6} {'full/est':>8} {'t ours':>7}"
            f" {'t pq90':>7} {'t ratio':>7}")
    print(head)
    results = []
    for name, size, reps in plan:
        bmp, png = qb.prepare(a.work, name, size)
        base = os.path.join(a.work, f"{name}_{size}")
        pq = base + "_pq.png"
        subprocess.run(["pngquant", "--force", "--output", pq, png], check=True)
        ref = load(png)
        d = perceived(ref, load(pq), a.viewing)
        target = f"{d:.3f}"  # as printed; ours must stay within this
        out = base + "_ours.png"
        t_ours, t_pq = [], []
        done = None
        for _ in range(reps):
            t, done = timed([ours, "dither", bmp, "--max-difference", target, "--viewing",
                             f"{a.viewing:g}", "--png", out, "--timings"])
            t_ours.append(t)
            t, q = timed(["pngquant", "--quality", "0-90", "--force", "--output",
                          base + "_pq90.png", png])
            if q.returncode != 0:
                sys.exit(f"pngquant --quality 0-90 failed on {png}: {q.stderr}")
            t_pq.append(t)
        if done.returncode != 0:
            print(f"{name:<14}{size:>5} {target:>6} ours failed ({done.returncode}): "
                  f"{done.stderr.strip()}")
            results.append((size, None, None, statistics.median(t_ours) / statistics.median(t_pq)))
            continue
        m = re.search(r"Chosen: refined (\d+) colors \+ (\S+) \(perceived difference ([\d.]+)\)",
                      done.stdout)
        choice = f"{m.group(1)} + {m.group(2)}" if m else "?"
        x_ours = float(m.group(3)) if m else float("nan")
        x_here = perceived(ref, load(out), a.viewing)
        w = re.search(r"search: (\d+) full-size and (\d+) estimate reductions", done.stderr)
        work = f"{w.group(1)}/{w.group(2)}" if w else "?"
        pq_bytes, our_bytes = os.path.getsize(pq), os.path.getsize(out)
        ratio = our_bytes / pq_bytes
        # Within D by our own figure and by this script's independent one.
        within = x_ours <= float(target) and x_here <= float(target)
        tr = statistics.median(t_ours) / statistics.median(t_pq)
        print(f"{name:<14}{size:>5} {target:>6} {pq_bytes:>9} {our_bytes:>9} {ratio:>6.3f}  "
              f"{choice:<28}{x_ours:>7.3f} {x_here:>7.3f} {'yes' if within else 'NO':>6} "
              f"{work:>8} {statistics.median(t_ours):>7.2f} {statistics.median(t_pq):>7.2f} "
              f"{tr:>7.2f}", flush=True)
        results.append((size, ratio, within, tr))
    for size in ("1MP", "12MP"):
        rs = [r for r in results if r[0] == size]
        if not rs:
            continue
        ok = [r for r in rs if r[1] is not None]
        med_ratio = statistics.median(r[1] for r in ok) if ok else float("nan")
        print(f"{size}: {len(rs)} photos; median size ours/pngquant {med_ratio:.3f} "
              f"(target <= 0.900); within D {sum(1 for r in ok if r[2])}/{len(rs)}; "
              f"median time ours/pngquant --quality 0-90 "
              f"{statistics.median(r[3] for r in rs):.2f} (target < 1)")
    print("uptime after:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
