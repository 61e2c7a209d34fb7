#!/usr/bin/python3
"""Which space the perceptual distance should measure in: pngquant's own palettes (--nofs) of
each photo, remapped by brute force to the nearest entry in each candidate space, against
pngquant's own mapping. Mapping only: the palettes are the same, so the figures show what the
distance alone does.

Candidates: rgb (plain), oklab, lab (CIELAB, D65), and g:P:WR:WG:WB, the weighted power curve
w_c * (v / 255)^P per channel. Figures by numpy and scikit-image: mean CIEDE2000 over
pngquant's own, and PSNR; medians over the photos (/tmp/nc_bench/in/*_1MP.png by default: the
mate-backgrounds photos scaled by ImageMagick to about 1 MP, as bench/perceptual_bench.py makes
them).

Usage: /usr/bin/python3 bench/perceptual_space.py COLOURS SPACE[,SPACE...] [PHOTO_GLOB]
e.g.   bench/perceptual_space.py 64 rgb,oklab,lab,g:1.2:0.7:1:0.6
"""
import glob
import os
import subprocess
import sys

import numpy as np
from PIL import Image
from skimage.color import deltaE_ciede2000, rgb2lab


def linear(c):
    c = c / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def oklab(rgb):
    m1 = np.array([[0.4122214708, 0.5363325363, 0.0514459929],
                   [0.2119034982, 0.6806995451, 0.1073969566],
                   [0.0883024619, 0.2817188376, 0.6299787005]])
    m2 = np.array([[0.2104542553, 0.7936177850, -0.0040720468],
                   [1.9779984951, -2.4285922050, 0.4505937099],
                   [0.0259040371, 0.7827717662, -0.8086757660]])
    return np.cbrt(linear(rgb) @ m1.T) @ m2.T


def space(name):
    if name == "rgb":
        return lambda x: x
    if name == "oklab":
        return oklab
    if name == "lab":
        return lambda x: rgb2lab((x / 255.0)[None])[0]
    _, p, wr, wg, wb = name.split(":")
    w = np.array([float(wr), float(wg), float(wb)])
    return lambda x: ((x / 255.0) ** float(p)) * w


def nearest(colours, palette, f):
    fc, fp = f(colours.astype(np.float64)), f(palette.astype(np.float64))
    out = np.empty(len(colours), np.int64)
    for i in range(0, len(colours), 20000):
        out[i:i + 20000] = ((fc[i:i + 20000, None, :] - fp[None]) ** 2).sum(-1).argmin(1)
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    colours, spaces = sys.argv[1], sys.argv[2].split(",")
    photos = sorted(glob.glob(sys.argv[3] if len(sys.argv) > 3 else "/tmp/nc_bench/in/*_1MP.png"))
    res = {s: [] for s in ["pq"] + spaces}
    for png in photos:
        ref = np.asarray(Image.open(png).convert("RGB"))
        out = "/tmp/perceptual_space_pq.png"
        subprocess.run(["pngquant", "--force", "--nofs", "--output", out, colours, png], check=True)
        q = Image.open(out)
        pal = np.array(q.getpalette()[:3 * 256]).reshape(-1, 3)[:max(q.getdata()) + 1]
        own = np.asarray(q.convert("RGB")).astype(np.float64)
        flat = ref.reshape(-1, 3).astype(np.int64)
        keys, inverse = np.unique(flat[:, 0] << 16 | flat[:, 1] << 8 | flat[:, 2],
                                  return_inverse=True)
        distinct = np.stack([keys >> 16, (keys >> 8) & 255, keys & 255], 1)
        ref_lab = rgb2lab(ref / 255.0)
        base = float(np.mean(deltaE_ciede2000(ref_lab, rgb2lab(own / 255.0))))
        res["pq"].append((1.0, 10 * np.log10(255**2 / np.mean((own - ref) ** 2))))
        line = [os.path.basename(png), f"pq {base:.3f}"]
        for s in spaces:
            img = pal[nearest(distinct, pal, space(s))[inverse.ravel()]].reshape(ref.shape)
            img = img.astype(np.float64)
            de = float(np.mean(deltaE_ciede2000(ref_lab, rgb2lab(img / 255.0))))
            psnr = 10 * np.log10(255**2 / np.mean((img - ref) ** 2))
            res[s].append((de / base, psnr))
            line.append(f"{s} {de:.3f} {psnr:.2f}")
        print(" | ".join(line), flush=True)
    print(f"\n| space | mean ΔE00 / pngquant's own | PSNR dB |\n|---|---|---|")
    for s, r in res.items():
        r = np.array(r)
        print(f"| {s} | {np.median(r[:, 0]):.4f} | {np.median(r[:, 1]):.2f} |")


if __name__ == "__main__":
    main()
