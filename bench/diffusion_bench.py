#!/usr/bin/python3
"""Our Floyd-Steinberg against the peers' dithered results, by the perceived difference, in one run.

Pictures (each about 1 MP unless smaller):
  photos     Debian's mate-backgrounds (/usr/share/backgrounds/mate/nature/*.jpg) scaled by
             ImageMagick (as bench/quality_bench.py prepares them); --large N: the first N also
             at 12 MP.
  gradients  synthesized here: two-colour ramps, a radial three-colour blend, a hue sweep, a
             sky with a soft sun (smooth areas, where diffusion matters most).
  graphics   screenshots, diagrams and charts shipped in Debian's documentation (/usr/share/doc),
             scaled down to at most 1 MP when larger.
Each set is split into a tuning half and a held-out half (HELD_OUT below); the tables give both.

Methods, at every colour count (256, 64, 16 by default):
  ours-fs    palettelab dither IN.bmp --palette refined --colors N --dither floyd-steinberg
  ours-none  palettelab dither IN.bmp --palette refined --colors N --dither none
  im-fs      convert IN.png -dither FloydSteinberg -colors N PNG8:OUT.png
  pq         pngquant N (its default: dithered where its map says)
Judged by the independent S-CIELAB script (tests/support/scielab_reference.py, 40 pixels per
degree): its opponent planes and kernels on the source and on each result, then mean CIEDE2000.
Its dense n x n blur products take about a minute a picture on this shared machine, so the blur
runs here as the same reflected convolution by FFT; each run first checks that the two agree to
1e-6 on a small picture.

Usage: /usr/bin/python3 bench/diffusion_bench.py --ours build/release/palettelab
       [--colors 256,64,16] [--sets photos,gradients,graphics] [--large 0] [--only NAME,...]
       [--methods ours-fs,ours-none,im-fs,pq] [--work /tmp/diffusion_bench] [--results FILE.md]
       --tables LOG...  the tables of runs split over processes (their printed rows)
"""
import argparse
import datetime
import os
import statistics
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import scielab_reference as sr  # noqa: E402
from scipy.signal import fftconvolve  # noqa: E402
from skimage.color import deltaE_ciede2000, rgb2xyz, xyz2lab  # noqa: E402

PHOTOS = "/usr/share/backgrounds/mate/nature"
CONVERT = "/usr/bin/convert"
PPD = 40.0
GRAPHICS = {
    "screenshot-analytics": "/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-analytics.png",
    "screenshot-title": "/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-title-description.png",
    "screenshot-kcachegrind": "/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png",
    "diagram-dhtree": "/usr/share/doc/valgrind/html/images/dh-tree.png",
    "diagram-deps": "/usr/share/doc/python3-pip/html/topics/deps.png",
    "chart-boxplot": "/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png",
    "chart-scatter": "/usr/share/doc/nodejs/contributing/doc_img/scatter-plot.png",
    "icon-camera": "/usr/share/icons/Adwaita/512x512/devices/camera-web.png",
}
GRADIENTS = ["ramp-blue", "ramp-warm", "radial", "hue-sweep", "sky-sun"]
# Not looked at while tuning.
HELD_OUT = {"LadyBird", "RainDrops", "Storm", "TwoWings", "Wood", "YellowFlower",
            "screenshot-kcachegrind", "diagram-deps", "chart-scatter", "icon-camera",
            "hue-sweep", "sky-sun"}


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def save_pair(rgb, base):
    """rgb as NAME.bmp (24-bit, for us) and NAME.png (for the peers)."""
    bmp, png = base + ".bmp", base + ".png"
    Image.fromarray(rgb).save(png)
    run([CONVERT, png, "-type", "TrueColor", "BMP3:" + bmp])
    if not np.array_equal(load(bmp), rgb):
        sys.exit(f"{bmp} differs from its picture")
    return bmp, png


def gradient(name, w=1200, h=840):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    u, v = x / (w - 1), y / (h - 1)
    if name == "ramp-blue":
        a, b = np.array([10, 30, 90]), np.array([170, 210, 250])
        t = (0.7 * u + 0.3 * v)[..., None]
        img = a + (b - a) * t
    elif name == "ramp-warm":
        a, b = np.array([250, 240, 200]), np.array([120, 20, 40])
        t = v[..., None]
        img = a + (b - a) * t
    elif name == "radial":
        r = np.sqrt((u - 0.4) ** 2 + (v - 0.55) ** 2)[..., None] / 0.8
        c0, c1, c2 = np.array([255, 250, 230]), np.array([240, 120, 60]), np.array([40, 20, 70])
        img = np.where(r < 0.5, c0 + (c1 - c0) * (r / 0.5), c1 + (c2 - c1) * np.clip((r - 0.5) / 0.5, 0, 1))
    elif name == "hue-sweep":
        hue = u * 6.0
        k = lambda n: (n + hue) % 6  # noqa: E731
        f = lambda n: 1 - np.clip(np.minimum(k(n), 4 - k(n)), 0, 1)  # noqa: E731
        light = 0.35 + 0.5 * v
        img = np.stack([f(5), f(3), f(1)], -1) * 255 * light[..., None] + 40 * (1 - v)[..., None]
    else:  # sky-sun
        sky = np.array([40, 90, 170]) + (np.array([200, 220, 240]) - np.array([40, 90, 170])) * v[..., None]
        d = np.sqrt((u - 0.7) ** 2 + (v - 0.3) ** 2)[..., None]
        glow = np.exp(-(d / 0.12) ** 2)
        img = sky * (1 - glow) + np.array([255, 245, 210]) * glow
    return np.clip(np.floor(img + 0.5), 0, 255).astype(np.uint8)


def prepare(work, kind, name, size="1MP"):
    base = os.path.join(work, "in", f"{name}_{size}")
    if os.path.exists(base + ".bmp") and os.path.exists(base + ".png"):
        return base + ".bmp", base + ".png"
    os.makedirs(os.path.dirname(base), exist_ok=True)
    if kind == "photos":
        pixels = 1_000_000 if size == "1MP" else 12_000_000
        run([CONVERT, os.path.join(PHOTOS, name + ".jpg"), "-resize", f"{pixels}@",
             "-type", "TrueColor", "BMP3:" + base + ".bmp"])
        return save_pair(load(base + ".bmp"), base)
    if kind == "gradients":
        return save_pair(gradient(name), base)
    img = Image.open(GRAPHICS[name])
    if img.mode in ("RGBA", "LA", "P"):
        img = img.convert("RGBA")
        white = Image.new("RGBA", img.size, (255, 255, 255, 255))
        img = Image.alpha_composite(white, img)
    img = img.convert("RGB")
    if img.width * img.height > 1_000_000:
        s = (1_000_000 / (img.width * img.height)) ** 0.5
        img = img.resize((int(img.width * s), int(img.height * s)), Image.LANCZOS)
    return save_pair(np.asarray(img), base)


def commands(a, colors, bmp, png, out):
    def own(dither):
        return [a.ours, "dither", bmp, "--palette", "refined", "--colors", str(colors),
                "--dither", dither, *a.ours_args, "--png", out + ".png"]
    return {
        "ours-fs": own("floyd-steinberg"),
        "ours-none": own("none"),
        "im-fs": [CONVERT, png, "-dither", "FloydSteinberg", "-colors", str(colors),
                  "PNG8:" + out + ".png"],
        "pq": ["pngquant", "--force", "--output", out + ".png", str(colors), png],
    }


def fold_blur(plane, sigma, axis):
    """What sr.folded_gaussian's matrix does along `axis`: the same sampled, normalized Gaussian
    over the values reflected about the edges as often as needed (np.pad "symmetric", as the
    script builds its index), as a convolution by FFT instead of a dense n x n product."""
    radius = int(np.ceil(8 * sigma)) + 1
    d = np.arange(-radius, radius + 1)
    g = np.exp(-d.astype(np.float64) ** 2 / (2 * sigma * sigma))
    g /= g.sum()
    pad = [(0, 0), (0, 0)]
    pad[axis] = (radius, radius)
    shape = [1, 1]
    shape[axis] = g.size
    return fftconvolve(np.pad(plane, pad, mode="symmetric"), g.reshape(shape), mode="valid",
                       axes=axis)


def blurred_lab(rgb, ppd):
    """sr.blurred_lab with fold_blur in place of the dense products (checked against it on a
    small picture at start-up)."""
    opp = rgb2xyz(rgb) @ sr.OPPONENT.T
    out = np.zeros_like(opp)
    for plane, pairs in enumerate(sr.KERNELS):
        for half_width, weight in pairs:
            sigma = half_width * ppd / 2.3548
            out[:, :, plane] += weight * fold_blur(fold_blur(opp[:, :, plane], sigma, 0), sigma, 1)
    return xyz2lab(out @ np.linalg.inv(sr.OPPONENT).T)


def check_fast_path():
    rng = np.random.default_rng(1)
    rgb = rng.integers(0, 256, (37, 53, 3)).astype(np.float64) / 255.0
    gap = np.max(np.abs(blurred_lab(rgb, PPD) - sr.blurred_lab(rgb, PPD)))
    if gap > 1e-6:
        sys.exit(f"the FFT path differs from the reference script by {gap}")


def perceived(ref_lab, path):
    return float(np.mean(deltaE_ciede2000(ref_lab, blurred_lab(load(path) / 255.0, PPD))))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ours", required=True)
    p.add_argument("--ours-args", default="", help="extra options for our runs (space-separated)")
    p.add_argument("--colors", default="256,64,16")
    p.add_argument("--sets", default="photos,gradients,graphics")
    p.add_argument("--methods", default="ours-fs,ours-none,im-fs,pq")
    p.add_argument("--only", default="", help="picture names, comma-separated")
    p.add_argument("--tuning", action="store_true", help="leave the held-out pictures out")
    p.add_argument("--large", type=int, default=0)
    p.add_argument("--work", default="/tmp/diffusion_bench")
    p.add_argument("--results", default="")
    p.add_argument("--tables", nargs="*", default=None,
                   help="only make the tables, from the rows these runs' outputs printed (runs "
                        "split over several processes with --only)")
    a = p.parse_args()
    if a.tables is not None:
        print(tables(rows_of_logs(a.tables), a.sets.split(","),
                     [int(c) for c in a.colors.split(",")], a.methods.split(","),
                     [f"tables of: {' '.join(a.tables)}", ""], a.results))
        return
    a.ours_args = a.ours_args.split()
    colors = [int(c) for c in a.colors.split(",")]
    methods = a.methods.split(",")
    only = set(filter(None, a.only.split(",")))
    os.makedirs(os.path.join(a.work, "out"), exist_ok=True)
    load_before = os.getloadavg()
    check_fast_path()

    pictures = []
    for kind in a.sets.split(","):
        if kind == "photos":
            names = sorted(n[:-4] for n in os.listdir(PHOTOS) if n.endswith(".jpg"))
            pictures += [(kind, n, "1MP") for n in names]
            pictures += [(kind, n, "12MP") for n in names[:a.large]]
        elif kind == "gradients":
            pictures += [(kind, n, "1MP") for n in GRADIENTS]
        else:
            pictures += [(kind, n, "1MP") for n in GRAPHICS]
    pictures = [t for t in pictures if (not only or t[1] in only)
                and not (a.tuning and t[1] in HELD_OUT)]

    rows = []  # (kind, name, size, colors, {method: value})
    for kind, name, size in pictures:
        bmp, png = prepare(a.work, kind, name, size)
        ref_lab = blurred_lab(load(png) / 255.0, PPD)
        for c in colors:
            values = {}
            for m in methods:
                out = os.path.join(a.work, "out", f"{name}_{size}_{c}_{m}")
                run(commands(a, c, bmp, png, out)[m])
                values[m] = perceived(ref_lab, out + ".png")
            rows.append((kind, name, size, c, values))
            print(f"{kind:9s} {name:24s} {size:4s} {c:3d} "
                  + " ".join(f"{m} {values[m]:.3f}" for m in methods), flush=True)

    print(tables(rows, a.sets.split(","), colors, methods,
                 [f"command: {' '.join(sys.argv)}",
                  f"date: {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC; load before "
                  f"{load_before}, after {os.getloadavg()}", ""], a.results))


def rows_of_logs(paths):
    """The rows that runs printed (one line a picture and colour count), for --tables."""
    rows = []
    for path in paths:
        for line in open(path):
            f = line.split()
            if len(f) < 6 or f[0] not in ("photos", "gradients", "graphics") or not f[3].isdigit():
                continue
            rows.append((f[0], f[1], f[2], int(f[3]),
                         {f[i]: float(f[i + 1]) for i in range(4, len(f) - 1, 2)}))
    return rows


def tables(rows, kinds, colors, methods, lines, results):
    for kind in kinds:
        for c in colors:
            sel = [r for r in rows if r[0] == kind and r[3] == c]
            if not sel:
                continue
            lines.append(f"### {kind}, {c} colours (perceived difference, S-CIELAB 40 ppd, "
                         "mean CIEDE2000; lower is finer)")
            lines.append("| picture | " + " | ".join(methods) + " |")
            lines.append("|---|" + "---|" * len(methods))
            for r in sel:
                mark = " (held out)" if r[1] in HELD_OUT else ""
                size = "" if r[2] == "1MP" else f" {r[2]}"
                lines.append(f"| {r[1]}{size}{mark} | "
                             + " | ".join(f"{r[4][m]:.3f}" for m in methods) + " |")
            for label, part in (("median", sel),
                                ("median, tuning", [r for r in sel if r[1] not in HELD_OUT]),
                                ("median, held out", [r for r in sel if r[1] in HELD_OUT])):
                if part:
                    lines.append(f"| **{label}** | " + " | ".join(
                        f"{statistics.median(r[4][m] for r in part):.3f}" for m in methods) + " |")
            if "ours-fs" in methods and "ours-none" in methods:
                worse = [r[1] for r in sel if r[4]["ours-fs"] > r[4]["ours-none"]]
                lines.append(f"\nours-fs worse than ours-none on: {', '.join(worse) or 'none'}")
            lines.append("")
    text = "\n".join(lines)
    if results:
        with open(results, "w") as f:
            f.write(text + "\n")
    return text


if __name__ == "__main__":
    main()
