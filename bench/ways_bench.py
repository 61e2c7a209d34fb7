#!/usr/bin/python3
"""The classic ways against the peers' same ways, in one run, as ratios.

Photos: as bench/quality_bench.py (Debian's mate-backgrounds scaled to about 1 MP; --large N of
them also at 12 MP), the same BMP for us and PNG for the peers.

Targets, each a median over the photos:
  kernels  ours: dither --palette refined --colors C --dither K; ffmpeg: palettegen=max_colors=C
           then paletteuse=dither=K', for the kernels this ffmpeg has (floyd_steinberg, sierra2,
           sierra2_4a = our sierra-lite). Ratio of blurred mean CIEDE2000 (sigma 1), ours/theirs:
           below 1 meets the target.
  pattern  ours refined+pattern: own GIF size / own GIF size of refined+floyd-steinberg (at most
           0.8), and blurred CIEDE2000 / ffmpeg's bayer at the same colours (below 1).
  median-cut  ours --palette median-cut --dither none against Pillow's Image.quantize(colors=C,
           method=0, dither=NONE): PSNR difference in dB, ours - theirs (at least 0).
Quality as quality_bench.py measures it (PSNR over RGB; blurred CIEDE2000 until the perceived
difference lands).

Usage: /usr/bin/python3 bench/ways_bench.py --ours build/test/palettelab [--colors 64]
       [--photos 6] [--large 0] [--work /tmp/ways_bench]
"""
import argparse
import os
import statistics
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quality_bench as qb  # noqa: E402

KERNELS = [("floyd-steinberg", "floyd_steinberg"), ("sierra-2", "sierra2"),
           ("sierra-lite", "sierra2_4a")]


def ours(a, bmp, out, palette, dither, extra=()):
    qb.run([a.ours, "dither", bmp, "--palette", palette, "--colors", str(a.colors), "--dither",
            dither, *extra, "--gif", out])
    return out


def ffmpeg(a, png, out, dither):
    graph = (f"[0:v]palettegen=max_colors={a.colors}:reserve_transparent=0[p];"
             f"[0:v][p]paletteuse=dither={dither}")
    qb.run(["ffmpeg", "-v", "error", "-y", "-i", png, "-filter_complex", graph, "-frames:v",
            "1", out])
    return out


def blurred(ref, path):
    return qb.measure(ref, qb.load(path), False)[2]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ours", required=True)
    p.add_argument("--colors", type=int, default=64)
    p.add_argument("--photos", type=int, default=6)
    p.add_argument("--large", type=int, default=0)
    p.add_argument("--work", default="/tmp/ways_bench")
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    names = sorted(n[:-4] for n in os.listdir(qb.PHOTOS) if n.endswith(".jpg"))[:a.photos]
    jobs = [(n, "1MP") for n in names] + [(n, "12MP") for n in names[:a.large]]
    ratios = {}

    def add(key, value):
        ratios.setdefault(key, []).append(value)

    for name, size in jobs:
        bmp, png = qb.prepare(a.work, name, size)
        ref = qb.load(png)
        o = os.path.join(a.work, f"{name}_{size}")
        for k, theirs in KERNELS:
            mine = blurred(ref, ours(a, bmp, o + f"-{k}.gif", "refined", k))
            limitless = blurred(ref, ours(a, bmp, o + f"-{k}-nl.gif", "refined", k,
                                          ["--no-error-limit"]))
            peer = blurred(ref, ffmpeg(a, png, o + f"-ff-{theirs}.png", theirs))
            add(f"{k} blurred dE / ffmpeg {theirs} ({size})", mine / peer)
            add(f"{k} --no-error-limit blurred dE / ffmpeg {theirs} ({size})", limitless / peer)
        pattern = ours(a, bmp, o + "-pattern.gif", "refined", "pattern")
        fs = o + "-floyd-steinberg.gif"
        add(f"pattern GIF / our FS GIF ({size})", os.path.getsize(pattern) / os.path.getsize(fs))
        bayer = blurred(ref, ffmpeg(a, png, o + "-ff-bayer.png", "bayer"))
        add(f"pattern blurred dE / ffmpeg bayer ({size})", blurred(ref, pattern) / bayer)
        mc = ours(a, bmp, o + "-mc.gif", "median-cut", "none")
        pil = o + "-pil-mc.png"
        Image.open(png).convert("RGB").quantize(colors=a.colors, method=0,
                                                dither=Image.Dither.NONE).save(pil)
        add(f"median-cut PSNR - Pillow method=0 PSNR, dB ({size})",
            qb.measure(ref, qb.load(mc), False)[0] - qb.measure(ref, qb.load(pil), False)[0])
        print(f"{name} {size} done", file=sys.stderr)

    print(f"colours {a.colors}, photos {len(jobs)}; load {os.getloadavg()}")
    print(f"command: {' '.join(sys.argv)}")
    for key, values in ratios.items():
        print(f"{key:60s} median {statistics.median(values):.3f}  "
              f"({' '.join(f'{v:.3f}' for v in values)})")


if __name__ == "__main__":
    main()
