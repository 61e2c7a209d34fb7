#!/usr/bin/python3
"""Variants of our Floyd-Steinberg side by side, by the perceived difference, on photos, gradients
and graphics at several colour counts: what chose how the default adapts its palette
(bench/fs_adaptation.md).

Pictures:
  photos     Debian's mate-backgrounds (/usr/share/backgrounds/mate/nature/*.jpg), scaled by
             Pillow (Lanczos) to about --megapixels MP
  gradients  bench/diffusion_bench.py's five, at 600 x 420 (1200 x 840 from 1 MP on)
  graphics   bench/diffusion_bench.py's eight from Debian's documentation, and a window made here
             (flat panels, a shaded title bar and buttons, soft-edged text strokes, a photo)
Each variant is NAME=[binary, {environment}, [extra options]], run as
  binary dither IN.bmp --palette refined --colors N --dither floyd-steinberg OPTIONS --png OUT
(the options "none" alone: --dither none instead; a binary named pngquant runs as
  pngquant --force --output OUT N IN.png, its default, dithered where its map says). Judged by the independent S-CIELAB reference
(bench/perceived_reference.py over tests/support/scielab_reference.py) at 40 px/degree. Results
go to a JSON-lines file, one line per picture, count and variant, and are not run again.

Usage: /usr/bin/python3 bench/fs_adaptation_bench.py --variants JSON [--colors 256,64,16]
           [--megapixels 0.25] [--sets photos,gradients,graphics] [--only NAME,...]
           [--work /tmp/fs_adaptation] [--results results.jsonl]
       /usr/bin/python3 bench/fs_adaptation_bench.py --tables NAME,... [--results ...]
           the tables, the first variant the one the others are held against
"""
import argparse
import collections
import json
import os
import statistics
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import diffusion_bench as db  # noqa: E402
import perceived_reference as pr  # noqa: E402

PHOTOS = "/usr/share/backgrounds/mate/nature"


def window(w=800, h=600):
    """A program's window: flat panels, a shaded title bar and buttons with round white marks,
    rows of dark strokes with soft edges like text, a photo inset."""
    img = np.full((h, w, 3), 240, np.float64)
    img[:40] = np.linspace([60, 90, 150], [90, 130, 200], 40)[:, None, :]
    img[40:70] = [225, 225, 228]
    img[70:, :180] = [200, 205, 212]
    img[90:560, 200:780] = 255
    rng = np.random.default_rng(3)
    for row in range(110, 540, 18):
        x = 215
        while x < 760:
            length = int(rng.integers(10, 50))
            for yy in range(row, row + 10):
                for xx in range(x, min(x + length, 765)):
                    a = 0.5 if xx in (x, x + length - 1) else 1.0
                    a *= 0.6 if yy in (row, row + 9) else 1.0
                    img[yy, xx] = img[yy, xx] * (1 - a) + np.array([30, 30, 40]) * a
            x += length + 8
    yy, xx = np.mgrid[0:h, 0:w]
    for i, col in enumerate([[220, 60, 60], [60, 170, 80], [60, 110, 220], [240, 190, 40]]):
        y0 = 100 + i * 60
        img[y0:y0 + 40, 20:160] = np.linspace(np.array(col) * 1.1, np.array(col) * 0.8,
                                              40)[:, None, :].clip(0, 255)
        a = np.clip(9.5 - np.sqrt((yy - (y0 + 20)) ** 2 + (xx - 40) ** 2), 0, 1)[..., None]
        img = img * (1 - a) + 255 * a
    photo = Image.open(os.path.join(PHOTOS, "Garden.jpg")).convert("RGB")
    img[400:540, 560:760] = np.asarray(photo.resize((200, 140), Image.LANCZOS), np.float64)
    return np.clip(np.floor(img + 0.5), 0, 255).astype(np.uint8)


def pictures(work, mp):
    """(kind, name, 24-bit BMP path) of every picture, made on first use."""
    os.makedirs(work, exist_ok=True)
    out, tag = [], f"{mp:g}MP"
    for f in sorted(os.listdir(PHOTOS)):
        name, path = f[:-4], os.path.join(work, f"{f[:-4]}_{tag}.bmp")
        if not os.path.exists(path):
            im = Image.open(os.path.join(PHOTOS, f)).convert("RGB")
            s = (mp * 1e6 / (im.width * im.height)) ** 0.5
            im.resize((round(im.width * s), round(im.height * s)), Image.LANCZOS).save(path)
        out.append(("photos", name, path))
    size = (1200, 840) if mp >= 1 else (600, 420)
    for name in db.GRADIENTS:
        path = os.path.join(work, f"{name}_{tag}.bmp")
        if not os.path.exists(path):
            Image.fromarray(db.gradient(name, *size)).save(path)
        out.append(("gradients", name, path))
    for name, src in db.GRAPHICS.items():
        path = os.path.join(work, f"{name}.bmp")
        if not os.path.exists(path):
            img = Image.open(src)
            if img.mode in ("RGBA", "LA", "P"):
                img = Image.alpha_composite(Image.new("RGBA", img.size, (255, 255, 255, 255)),
                                            img.convert("RGBA"))
            img = img.convert("RGB")
            if img.width * img.height > 1_000_000:
                s = (1_000_000 / (img.width * img.height)) ** 0.5
                img = img.resize((int(img.width * s), int(img.height * s)), Image.LANCZOS)
            img.save(path)
        out.append(("graphics", name, path))
    path = os.path.join(work, "window.bmp")
    if not os.path.exists(path):
        Image.fromarray(window()).save(path)
    out.append(("graphics", "window", path))
    return out


def run(a):
    variants = json.loads(a.variants)
    done = set()
    if os.path.exists(a.results):
        for line in open(a.results):
            r = json.loads(line)
            done.add((r["variant"], r["picture"], r["megapixels"], r["colors"]))
    only = set(filter(None, a.only.split(",")))
    out = os.path.join(a.work, f"out_{os.getpid()}.png")
    for kind, name, path in pictures(a.work, a.megapixels):
        if kind not in a.sets.split(",") or (only and name not in only):
            continue
        source = None
        for colors in map(int, a.colors.split(",")):
            for v, (binary, env, options) in variants.items():
                if (v, name, a.megapixels, colors) in done:
                    continue
                if source is None:
                    source = pr.Source(np.asarray(Image.open(path).convert("RGB")))
                dither = ["--dither", "none"] if options == ["none"] else \
                    ["--dither", "floyd-steinberg", *options]
                command = [binary, "dither", path, "--palette", "refined", "--colors",
                           str(colors), *dither, "--png", out]
                if os.path.basename(binary) == "pngquant":
                    png = path[:-4] + ".png"
                    if not os.path.exists(png):
                        Image.open(path).convert("RGB").save(png)
                    command = [binary, "--force", "--output", out, str(colors), png]
                subprocess.run(command, check=True, env={**os.environ, **env},
                               stdout=subprocess.DEVNULL)
                d = source.difference(np.asarray(Image.open(out).convert("RGB")))[0]
                with open(a.results, "a") as f:
                    f.write(json.dumps({"variant": v, "picture": name, "kind": kind,
                                        "megapixels": a.megapixels, "colors": colors,
                                        "perceived": d}) + "\n")
                print(f"{kind:9s} {name:24s} {colors:3d} {v:14s} {d:.4f}", flush=True)


def tables(a):
    names = a.tables.split(",")
    seen, kinds = collections.defaultdict(dict), {}
    for line in open(a.results):
        r = json.loads(line)
        if r["megapixels"] == a.megapixels:
            seen[(r["picture"], r["colors"])][r["variant"]] = r["perceived"]
            kinds[r["picture"]] = r["kind"]
    for kind in a.sets.split(","):
        for colors in map(int, a.colors.split(",")):
            rows = [(p, seen[(p, c)]) for p, c in sorted(seen) if c == colors and
                    kinds[p] == kind and all(v in seen[(p, c)] for v in names)]
            if not rows:
                continue
            print(f"\n### {kind}, {colors} colours\n\n| picture | " + " | ".join(names) +
                  " |\n|---|" + "---:|" * len(names))
            for p, d in rows:
                best = min(d[v] for v in names)
                print(f"| {p} | " + " | ".join(("**%.3f**" if d[v] == best else "%.3f") % d[v]
                                               for v in names) + " |")
            print("| median | " + " | ".join("%.3f" % statistics.median(d[v] for _, d in rows)
                                              for v in names) + " |")
            print(f"| worse than {names[0]} (by > 0.005) | " + " | ".join(
                str(sum(d[v] > d[names[0]] + 0.005 for _, d in rows)) + f"/{len(rows)}"
                for v in names) + " |")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--variants", default="")
    p.add_argument("--tables", default="")
    p.add_argument("--colors", default="256,64,16")
    p.add_argument("--megapixels", type=float, default=0.25)
    p.add_argument("--sets", default="photos,gradients,graphics")
    p.add_argument("--only", default="")
    p.add_argument("--work", default="/tmp/fs_adaptation")
    p.add_argument("--results", default="/tmp/fs_adaptation/results.jsonl")
    a = p.parse_args()
    if a.tables:
        tables(a)
    else:
        os.makedirs(a.work, exist_ok=True)
        run(a)


if __name__ == "__main__":
    main()
