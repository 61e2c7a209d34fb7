#!/usr/bin/python3
"""The classic ways against the peers' same ways, in one run, as differences and ratios.

Photos: as bench/quality_bench.py (Debian's mate-backgrounds scaled to about 1 MP; --large N of
them also at 12 MP), the same BMP for us and PNG for the peers.

Quality: the perceived difference, S-CIELAB at --viewing pixels per degree (default 40),
computed by the independent reference script (bench/perceived_reference.py, which runs
tests/support/scielab_reference.py), never by our own figure; PSNR over RGB as quality_bench.py.

Targets, each a median over the photos:
  kernels  ours: dither --palette refined --colors C --dither K (and with --no-error-limit);
           ffmpeg: palettegen=max_colors=C:reserve_transparent=0, then paletteuse=dither=K'.
           This ffmpeg has three of our kernels (floyd_steinberg, sierra2, sierra2_4a = our
           sierra-lite): each is set against its own. The kernels it lacks (atkinson, burkes,
           jarvis-judice-ninke, stucki, sierra-3, riemersma) are set against the finest of its
           three on each photo, a harder bar. Perceived difference ours - theirs: below 0 meets
           the target.
  pattern  ours refined+pattern: own GIF size / own GIF size of refined+floyd-steinberg (at most
           0.8), and perceived difference - ffmpeg's bayer at the same colours (below 0).
  median-cut  ours --palette median-cut --dither none against Pillow's Image.quantize(colors=C,
           method=0, dither=NONE): PSNR difference in dB, ours - theirs (at least 0); the
           perceived difference is shown too.

Usage: /usr/bin/python3 bench/ways_bench.py --ours build/test/palettelab [--colors 64]
       [--photos 12] [--large 0] [--parts kernels,pattern,median-cut] [--viewing 40]
       [--work /tmp/ways_bench]
"""
import argparse
import os
import statistics
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import perceived_reference as pr  # noqa: E402
import quality_bench as qb  # noqa: E402

# Our kernel, ffmpeg's name for the same kernel (None: this ffmpeg lacks it).
KERNELS = [("floyd-steinberg", "floyd_steinberg"), ("sierra-2", "sierra2"),
           ("sierra-lite", "sierra2_4a"), ("atkinson", None), ("burkes", None),
           ("jarvis-judice-ninke", None), ("stucki", None), ("sierra-3", None),
           ("riemersma", None)]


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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ours", required=True)
    p.add_argument("--colors", type=int, default=64)
    p.add_argument("--photos", type=int, default=12)
    p.add_argument("--large", type=int, default=0)
    p.add_argument("--parts", default="kernels,pattern,median-cut")
    p.add_argument("--viewing", type=float, default=40.0)
    p.add_argument("--work", default="/tmp/ways_bench")
    a = p.parse_args()
    parts = a.parts.split(",")
    os.makedirs(a.work, exist_ok=True)
    load_before = os.getloadavg()
    names = sorted(n[:-4] for n in os.listdir(qb.PHOTOS) if n.endswith(".jpg"))[:a.photos]
    jobs = [(n, "1MP") for n in names] + [(n, "12MP") for n in names[:a.large]]
    rows = {}  # label -> list of (photo, value)

    def add(key, photo, value):
        rows.setdefault(key, []).append((photo, value))

    for name, size in jobs:
        bmp, png = qb.prepare(a.work, name, size)
        ref = qb.load(png)
        source = pr.Source(ref, a.viewing)
        o = os.path.join(a.work, f"{name}_{size}_{a.colors}")

        def seen(path):
            return source.difference(qb.load(path))[0]

        if "kernels" in parts:
            peers = {theirs: seen(ffmpeg(a, png, o + f"-ff-{theirs}.png", theirs))
                     for _, theirs in KERNELS if theirs}
            finest = min(peers.values())
            for theirs, value in peers.items():
                add(f"ffmpeg {theirs} ({size})", name, value)
            for k, theirs in KERNELS:
                bar, bar_name = (peers[theirs], theirs) if theirs else (finest, "finest")
                mine = seen(ours(a, bmp, o + f"-{k}.gif", "refined", k))
                limitless = seen(ours(a, bmp, o + f"-{k}-nl.gif", "refined", k,
                                      ["--no-error-limit"]))
                add(f"{k} ({size})", name, mine)
                add(f"{k} - ffmpeg {bar_name} ({size})", name, mine - bar)
                add(f"{k} --no-error-limit - ffmpeg {bar_name} ({size})", name, limitless - bar)
        if "pattern" in parts:
            pattern = ours(a, bmp, o + "-pattern.gif", "refined", "pattern")
            fs = o + "-floyd-steinberg.gif"
            if not os.path.exists(fs):
                ours(a, bmp, fs, "refined", "floyd-steinberg")
            add(f"pattern own GIF / our FS own GIF ({size})", name,
                os.path.getsize(pattern) / os.path.getsize(fs))
            bayer = seen(ffmpeg(a, png, o + "-ff-bayer.png", "bayer"))
            add(f"pattern - ffmpeg bayer, perceived ({size})", name, seen(pattern) - bayer)
        if "median-cut" in parts:
            mc = qb.load(ours(a, bmp, o + "-mc.gif", "median-cut", "none"))
            pil_path = o + "-pil-mc.png"
            Image.open(png).convert("RGB").quantize(colors=a.colors, method=0,
                                                    dither=Image.Dither.NONE).save(pil_path)
            pil = qb.load(pil_path)
            mine, theirs = qb.measure(ref, mc, False)[0], qb.measure(ref, pil, False)[0]
            add(f"median-cut PSNR dB ({size})", name, mine)
            add(f"Pillow method=0 PSNR dB ({size})", name, theirs)
            add(f"median-cut - Pillow method=0, PSNR dB ({size})", name, mine - theirs)
            add(f"median-cut - Pillow method=0, perceived ({size})", name,
                source.difference(mc)[0] - source.difference(pil)[0])
        print(f"{name} {size}: " + "  ".join(f"{k} {v[-1][1]:.3f}" for k, v in rows.items()
                                             if v[-1][0] == name), file=sys.stderr, flush=True)

    print(f"colours {a.colors}, photos {len(jobs)}, viewing {a.viewing:g} px/deg; load average "
          f"{load_before[0]:.2f} before, {os.getloadavg()[0]:.2f} after")
    print(f"command: /usr/bin/python3 bench/ways_bench.py {' '.join(sys.argv[1:])}")
    print("photos: " + " ".join(n for n, _ in rows[next(iter(rows))]))
    for key, values in rows.items():
        xs = [v for _, v in values]
        print(f"{key:58s} median {statistics.median(xs):+.3f}  worst "
              f"{(min(xs) if 'PSNR' in key else max(xs)):+.3f}  "
              f"({' '.join(f'{v:.3f}' for v in xs)})")


if __name__ == "__main__":
    main()
