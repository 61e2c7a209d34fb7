#!/usr/bin/python3
"""How much of pngquant's lead in mean CIEDE2000 over our refined palette comes from its mapping.

Our refined results map every pixel to the entry at the smallest squared RGB distance (lowest
index on ties), as the command line promises. pngquant --nofs maps by a distance of its own.
This takes each pngquant --nofs result's palette, maps the original to it by the same RGB rule
as ours, and measures all three against the original (PSNR over RGB, mean CIEDE2000, as
quality_bench.py does):

  pq            pngquant --nofs as written
  pq-rgb        pngquant's palette, each pixel mapped to its nearest entry in RGB
  ours          palettelab dither --palette refined (no dither)

The difference pq-rgb - pq is what pngquant's own mapping gains; ours - pq-rgb is what is left
between the two palettes under one mapping rule.

Usage: /usr/bin/python3 bench/mapping_share.py --ours build/release/palettelab [--colors 256,64]
       [--work /tmp/quality_bench] [--photos A,B]
"""
import argparse
import os
import statistics
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quality_bench as qb  # noqa: E402


def nearest_rgb(ref, palette):
    """Every pixel of ref mapped to its nearest palette entry: smallest squared RGB distance,
    the first entry on ties (numpy's argmin keeps the first)."""
    pixels = ref.reshape(-1, 3).astype(np.int32)
    pal = palette.astype(np.int32)
    out = np.empty_like(pixels)
    for start in range(0, len(pixels), 1 << 16):
        chunk = pixels[start:start + (1 << 16)]
        d = ((chunk[:, None, :] - pal[None, :, :]) ** 2).sum(axis=2)
        out[start:start + len(chunk)] = pal[np.argmin(d, axis=1)]
    return out.reshape(ref.shape).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--colors", default="256,64")
    ap.add_argument("--work", default="/tmp/quality_bench")
    ap.add_argument("--photos", default="")
    a = ap.parse_args()
    names = sorted(f[:-4] for f in os.listdir(qb.PHOTOS) if f.endswith(".jpg"))
    if a.photos:
        names = [n for n in names if n in a.photos.split(",")]
    out_dir = os.path.join(a.work, "mapping_share")
    os.makedirs(out_dir, exist_ok=True)
    for colors in [int(c) for c in a.colors.split(",")]:
        ms = qb.methods(os.path.abspath(a.ours), colors)
        rows = []
        for p in names:
            bmp, png = qb.prepare(a.work, p, "1MP")
            ref = qb.load(png)
            res = {}
            for m, name in (("pq-nofs", "pq"), ("ours-none", "ours")):
                f, suffix = ms[m]
                base = os.path.join(out_dir, f"{p}_{colors}_{m}")
                qb.run(f(bmp, png, base))
                res[name] = qb.load(base + suffix)
            palette = np.unique(res["pq"].reshape(-1, 3), axis=0)
            res["pq-rgb"] = nearest_rgb(ref, palette)
            q = {m: qb.measure(ref, img, False)[:2] for m, img in res.items()}
            rows.append((p, q))
            print(f"{colors} {p}: " + "  ".join(f"{m} {v[0]:.2f} dB / {v[1]:.3f}"
                                               for m, v in q.items()), flush=True)

        def med(f):
            return statistics.median(f(q) for _, q in rows)

        print(f"\n{colors} colours, medians over {len(rows)} photos (PSNR dB / mean CIEDE2000):")
        print(f"  ours - pq      {med(lambda q: q['ours'][0] - q['pq'][0]):+.3f} / "
              f"{med(lambda q: q['ours'][1] - q['pq'][1]):+.4f}")
        print(f"  pq-rgb - pq    {med(lambda q: q['pq-rgb'][0] - q['pq'][0]):+.3f} / "
              f"{med(lambda q: q['pq-rgb'][1] - q['pq'][1]):+.4f}   (pngquant's own mapping)")
        print(f"  ours - pq-rgb  {med(lambda q: q['ours'][0] - q['pq-rgb'][0]):+.3f} / "
              f"{med(lambda q: q['ours'][1] - q['pq-rgb'][1]):+.4f}   (the palettes alone)\n",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
