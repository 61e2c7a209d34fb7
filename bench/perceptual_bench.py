#!/usr/bin/python3
"""The refined palette, undithered, by RGB distance and by the perceptual distance, against
pngquant --nofs (default speed and --speed 10), in one run.

Pictures:
  photos    Debian's mate-backgrounds (/usr/share/backgrounds/mate/nature/*.jpg), scaled by
            ImageMagick to about 1 MP (and, with --large N, the first N by name to about 12 MP),
            a 24-bit BMP for us and a PNG for pngquant (the same pixels).
  graphics  screenshots, charts and diagrams: our own window and compare report (docs/), and
            documentation pictures shipped in Debian packages (valgrind, nodejs), taken as RGB.
Methods, at each colour count (256 and 64 by default):
  rgb         palettelab dither IN.bmp --palette refined --colors N --dither none --png OUT
  perceptual  the same with --distance perceptual
  pq-nofs     pngquant --nofs N            pq10-nofs  pngquant --speed 10 --nofs N
Figures, by implementations of their own (numpy and scikit-image, none of ours): PSNR over RGB;
mean CIEDE2000 per pixel; the perceived difference, S-CIELAB at --ppd pixels per degree by
tests/support/scielab_reference.py. Time: the whole process (decode, reduce, write), best of
--reps, the methods interleaved. Medians over the photos; each graphic on its own.

Usage: /usr/bin/python3 bench/perceptual_bench.py --ours build/test/palettelab [--seen-side 512]
       [--colors 256,64] [--reps 3] [--large 0] [--results bench/perceptual_results.md]
"""
import argparse
import datetime
import glob
import os
import platform
import shlex
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image
from skimage.color import deltaE_ciede2000, rgb2lab

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import scielab_reference  # noqa: E402

# The reference's blur matrices depend only on the side and the kernel: made once per size.
_folded = {}


def _cached_folded_gaussian(n, sigma, make=scielab_reference.folded_gaussian):
    if (n, sigma) not in _folded:
        if len({k[0] for k in _folded} | {n}) > 2:
            _folded.clear()  # one picture's sides at a time
        _folded[(n, sigma)] = make(n, sigma)
    return _folded[(n, sigma)]


scielab_reference.folded_gaussian = _cached_folded_gaussian

PHOTOS = "/usr/share/backgrounds/mate/nature"
CONVERT = "/usr/bin/convert"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
GRAPHICS = [
    ("our window", os.path.join(ROOT, "docs/compare-window.png")),
    ("our report", os.path.join(ROOT, "docs/compare-report.png")),
    ("valgrind screenshot", "/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png"),
    ("valgrind diagram", "/usr/share/doc/valgrind/html/images/dh-tree.png"),
    ("nodejs chart", "/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png"),
]
METHODS = ["rgb", "perceptual", "pq-nofs", "pq10-nofs"]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def prepare(work, name, source, pixels):
    """source scaled to about `pixels` (0: as it is) as NAME.bmp and NAME.png, same pixels."""
    base = os.path.join(work, "in", name.replace(" ", "_"))
    bmp, png = base + ".bmp", base + ".png"
    if not (os.path.exists(bmp) and os.path.exists(png)):
        os.makedirs(os.path.dirname(base), exist_ok=True)
        resize = ["-resize", f"{pixels}@"] if pixels else []
        run([CONVERT, source, "-alpha", "off", *resize, "-type", "TrueColor", "BMP3:" + bmp])
        run([CONVERT, bmp, "-define", "png:color-type=2", png])
        if not np.array_equal(load(bmp), load(png)):
            sys.exit(f"{bmp} and {png} differ")
    return bmp, png


def command(method, ours, colors, bmp, png, out):
    if method in ("rgb", "perceptual"):
        return [ours, "dither", bmp, "--palette", "refined", "--colors", str(colors), "--dither",
                "none", "--distance", method, "--png", out]
    speed = ["--speed", "10"] if method == "pq10-nofs" else []
    return ["pngquant", "--force", *speed, "--nofs", "--output", out, str(colors), png]


def crop(a, side):
    """The central side x side square (all of a smaller picture): the perceived difference's
    reference blurs by dense matrices, whose cost grows with the cube of the side."""
    if side <= 0:
        return a
    y, x = max(0, (a.shape[0] - side) // 2), max(0, (a.shape[1] - side) // 2)
    return a[y:y + side, x:x + side]


def figures(ref, ref_lab, ref_seen, out, ppd, side, seen=True):
    img = load(out).astype(np.float64)
    mse = np.mean((img - ref) ** 2)
    psnr = 99.0 if mse == 0 else 10 * np.log10(255.0**2 / mse)
    de = float(np.mean(deltaE_ciede2000(ref_lab, rgb2lab(img / 255.0))))
    if not seen:
        return psnr, de, float("nan")
    seen = float(np.mean(deltaE_ciede2000(
        ref_seen, scielab_reference.blurred_lab(crop(img, side) / 255.0, ppd))))
    return psnr, de, seen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--colors", default="256,64")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--large", type=int, default=0, help="photos also at 12 MP")
    ap.add_argument("--ppd", type=float, default=40.0)
    ap.add_argument("--seen-side", type=int, default=512,
                    help="the perceived difference over the central square of this side (0: all)")
    ap.add_argument("--photos", default="", help="comma-separated names (default: all)")
    ap.add_argument("--no-graphics", action="store_true")
    ap.add_argument("--graphics-colors", default="", help="colour counts for the graphics "
                    "(default: --colors)")
    ap.add_argument("--time-only", action="store_true", help="times alone, no figures")
    ap.add_argument("--work", default="/tmp/perceptual_bench")
    ap.add_argument("--results", default="")
    a = ap.parse_args()
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = open("/proc/loadavg").read().split()[:3]
    colors = [int(c) for c in a.colors.split(",")]
    names = sorted(os.path.splitext(os.path.basename(p))[0]
                   for p in glob.glob(os.path.join(PHOTOS, "*.jpg")))
    if a.photos:
        names = [n for n in names if n in a.photos.split(",")]
    pictures = [(n, "photo 1MP", os.path.join(PHOTOS, n + ".jpg"), 1_000_000) for n in names]
    pictures += [(n + " 12MP", "photo 12MP", os.path.join(PHOTOS, n + ".jpg"), 12_000_000)
                 for n in names[:a.large]]
    if not a.no_graphics:
        pictures += [(n, "graphic", p, 0) for n, p in GRAPHICS if os.path.exists(p)]

    rows = []  # (picture, kind, colors, method, psnr, de, seen, ms)
    for name, kind, source, pixels in pictures:
        bmp, png = prepare(a.work, name, source, pixels)
        ref = load(png).astype(np.float64)
        if not a.time_only:
            ref_lab = rgb2lab(ref / 255.0)
            ref_seen = scielab_reference.blurred_lab(crop(ref, a.seen_side) / 255.0, a.ppd)
        counts = colors
        if kind == "graphic" and a.graphics_colors:
            counts = [int(c) for c in a.graphics_colors.split(",")]
        for n in counts:
            outs = {m: os.path.join(a.work, f"{name.replace(' ', '_')}_{n}_{m}.png")
                    for m in METHODS}
            best = {m: float("inf") for m in METHODS}
            for _ in range(a.reps):
                for m in METHODS:
                    t0 = time.perf_counter()
                    run(command(m, a.ours, n, bmp, png, outs[m]))
                    best[m] = min(best[m], (time.perf_counter() - t0) * 1000.0)
            for m in METHODS:
                if a.time_only:
                    rows.append((name, kind, n, m, float("nan"), float("nan"), float("nan"),
                                 best[m]))
                    print(f"{name:22} {n:3} {m:11} {best[m]:7.0f} ms", flush=True)
                    continue
                # pngquant's fast setting is here for its time: its figures are left out to
                # keep the run short, and so is the perceived difference of ours by RGB.
                if m == "pq10-nofs":
                    rows.append((name, kind, n, m, float("nan"), float("nan"), float("nan"),
                                 best[m]))
                    continue
                psnr, de, seen = figures(ref, ref_lab, ref_seen, outs[m], a.ppd, a.seen_side,
                                         m != "rgb")
                rows.append((name, kind, n, m, psnr, de, seen, best[m]))
                print(f"{name:22} {n:3} {m:11} {psnr:7.3f} dB  dE00 {de:.4f}  seen {seen:.4f}"
                      f"  {best[m]:7.0f} ms", flush=True)
        if a.results:  # after every picture, so that a run cut short still says what it saw
            load_now = open("/proc/loadavg").read().split()[:3]
            with open(a.results, "w") as f:
                f.write(render(rows, colors, a, load_before, load_now, started))

    load_after = open("/proc/loadavg").read().split()[:3]
    text = render(rows, colors, a, load_before, load_after, started)
    print(text)
    if a.results:
        with open(a.results, "w") as f:
            f.write(text)


def render(rows, colors, a, load_before, load_after, started):
    def get(kind, n, m, col):
        return {r[0]: r[col] for r in rows if r[1] == kind and r[2] == n and r[3] == m}

    out = ["# The perceptual distance: refined, undithered, against pngquant --nofs", ""]
    out.append(f"Run {started:%Y-%m-%d %H:%M} UTC on {platform.node()} ({os.cpu_count()} cores, "
               f"shared); load average before {' '.join(load_before)}, after "
               f"{' '.join(load_after)}.")
    out.append("")
    out.append("Command: `/usr/bin/python3 bench/perceptual_bench.py " +
               " ".join(shlex.quote(x) for x in sys.argv[1:]) + "`")
    out.append("")
    out.append("PSNR over RGB; ΔE00: mean CIEDE2000 per pixel; seen: the perceived difference "
               f"(S-CIELAB at {a.ppd:g} px/degree, tests/support/scielab_reference.py, over the "
               f"central {a.seen_side} x {a.seen_side} square of each picture: the reference's "
               "dense blurs cost too much on this shared machine for whole pictures), each by "
               "numpy and scikit-image. pngquant --speed 10 is timed only; ours by RGB is not "
               "given a perceived difference. Time: the whole process, best of "
               f"{a.reps}, interleaved. Ratios are ours over pngquant --nofs (default speed), "
               "per picture, then the median.")
    for kind in ("photo 1MP", "photo 12MP"):
        if not any(r[1] == kind for r in rows):
            continue
        out += ["", f"## Photos ({kind[6:]}), medians over {len(get(kind, colors[0], 'rgb', 4))}",
                "", "| colours | method | PSNR dB | ΔE00 | seen | ΔE00 / pq | seen / pq | "
                "PSNR − pq dB | time ms | time / pq10 |",
                "|---|---|---|---|---|---|---|---|---|---|"]
        for n in colors:
            if not get(kind, n, "rgb", 4):
                continue
            pq = {c: get(kind, n, "pq-nofs", c) for c in (4, 5, 6)}
            pq10 = get(kind, n, "pq10-nofs", 7)
            for m in METHODS:
                p, d, s, t = (get(kind, n, m, c) for c in (4, 5, 6, 7))
                med = statistics.median
                out.append(
                    f"| {n} | {m} | {med(p.values()):.3f} | {med(d.values()):.4f} | "
                    f"{med(s.values()):.4f} | {med(d[k] / pq[5][k] for k in d):.4f} | "
                    f"{med(s[k] / pq[6][k] for k in s):.4f} | "
                    f"{med(p[k] - pq[4][k] for k in p):+.3f} | {med(t.values()):.0f} | "
                    f"{med(t[k] / pq10[k] for k in t):.2f} |")
    if any(r[1] == "graphic" for r in rows):
        out += ["", "## Graphics, each on its own", "",
                "| picture | colours | method | PSNR dB | ΔE00 | seen | time ms |",
                "|---|---|---|---|---|---|---|"]
        for r in rows:
            if r[1] == "graphic":
                out.append(f"| {r[0]} | {r[2]} | {r[3]} | {r[4]:.2f} | {r[5]:.4f} | {r[6]:.4f} | "
                           f"{r[7]:.0f} |")
    out.append("")
    return "\n".join(out)


if __name__ == "__main__":
    main()
