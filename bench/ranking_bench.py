#!/usr/bin/python3
"""Every way of ours and the peers', ranked by the perceived difference, in one run.

Pictures: Debian's mate-backgrounds (/usr/share/backgrounds/mate/nature/*.jpg) scaled by
ImageMagick to about --megapixels MP (default 1), the first --photos of them by name (a 24-bit BMP for us, a PNG of the
same pixels for the peers); with --graphics also two gradients made by ImageMagick and three
graphics from documentation Debian ships (a program's screenshot, a diagram and a chart, the
last two cropped to about 0.5 MP), ranked in a section of their own with --graphics-ways.

Ours: each way of `palettelab compare`'s grammar is run as the matching `palettelab dither`
(e.g. refined+atkinson+no-limit = --palette refined --colors N --dither atkinson
--no-error-limit); the halftone palette takes the most levels whose cube fits the colour count
(6 at 256, 4 at 64, 2 at 16). --ways all is `compare --methods all`'s list.
Peers: pq (pngquant N, dithered), pq-nofs (pngquant --nofs N), im-fs (ImageMagick
-dither FloydSteinberg -colors N), ff-fs / ff-s24a / ff-bayer (ffmpeg palettegen=max_colors=N,
then paletteuse=dither=floyd_steinberg | sierra2_4a | bayer).

Figures, each the median over the pictures:
  perceived   S-CIELAB at --viewing px/deg (default 40), mean and 95th percentile, by the
              independent reference script (bench/perceived_reference.py runs
              tests/support/scielab_reference.py), never by our own figure; the rank
  PSNR        over RGB; mean ΔE00: CIEDE2000 per pixel (scikit-image), averaged
  GIF KB      ours by our own writer; the peers' results written as GIF by ImageMagick with
              their palette kept
  PNG KB      each tool's own PNG (ours: dither --png, default compression)
  time ms     the whole process writing the PNG (decode, reduce, write), best of --reps; with
              --jobs 2 two pictures are worked on at once, so times are comparable within this
              run only
"""
import argparse
import datetime
import json
import multiprocessing
import os
import shlex
import statistics
import subprocess
import sys
import time

import numpy as np
from skimage.color import deltaE_ciede2000, rgb2lab

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import perceived_reference as pr  # noqa: E402
import quality_bench as qb  # noqa: E402

KERNELS = ["floyd-steinberg", "atkinson", "burkes", "jarvis-judice-ninke", "stucki", "sierra-3",
           "sierra-2", "sierra-lite", "riemersma"]
PALETTES = ["halftone", "optimal", "optimal-weighted", "refined", "median-cut", "wu", "neuquant"]
PEERS = ["pq", "pq-nofs", "im-fs", "ff-fs", "ff-s24a", "ff-bayer"]
# The representative set: every palette undithered, with Floyd-Steinberg and with blue noise; the
# ordered dither where it applies; the pattern on the halftone and refined palettes; the refined
# palette with every kernel, and Floyd-Steinberg without the limit.
DEFAULT_WAYS = (
    PALETTES
    + [f"{p}+floyd-steinberg" for p in PALETTES]
    + [f"{p}+blue-noise" for p in PALETTES if p != "optimal-weighted"]
    + ["halftone+ordered", "optimal+ordered", "halftone+pattern", "refined+pattern"]
    + [f"refined+{k}" for k in KERNELS[1:]]
    + ["refined+floyd-steinberg+no-limit", "refined+perceptual",
       "refined+floyd-steinberg+perceptual"])
GRAPHICS_WAYS = (
    ["halftone+ordered", "optimal", "optimal+floyd-steinberg", "refined", "refined+pattern",
     "refined+blue-noise", "refined+floyd-steinberg", "refined+sierra-lite", "refined+riemersma",
     "median-cut", "wu", "neuquant", "refined+perceptual",
     "refined+floyd-steinberg+perceptual"])
DOCS = "/usr/share/doc"
GRAPHICS = {  # name -> (source, crop geometry or "")
    "screenshot": (f"{DOCS}/valgrind/html/images/kcachegrind_xtree.png", ""),
    "diagram": (f"{DOCS}/valgrind/html/images/dh-tree.png", "1000x500+0+0"),
    "chart": (f"{DOCS}/nodejs/contributing/doc_img/scatter-plot.png", "700x700+200+200"),
}
GRADIENTS = {
    "gradient-linear": ["-size", "1000x500", "gradient:#1b3a6b-#f0c080"],
    "gradient-radial": ["-size", "800x600", "radial-gradient:#fff4d0-#30204a"],
}


def all_ways():
    ways = []
    for p in PALETTES:
        dithers = ["", "ordered"] if p in ("halftone", "optimal", "optimal-weighted") else [""]
        dithers += ["pattern", "blue-noise"] + KERNELS
        ways += [p + (f"+{d}" if d else "") for d in dithers]
    return ways


def levels(colors):
    """The most halftone levels (2..6) whose cube fits the colour count."""
    return max([2] + [n for n in range(2, 7) if n ** 3 <= colors])


def way_args(way, colors):
    """compare's way name -> palettelab dither options."""
    parts = way.split("+")
    palette, suffixes = parts[0], parts[1:]
    args = []
    if palette.startswith("halftone"):
        args += ["--palette", "halftone", "--levels", str(levels(colors))]
    elif palette == "optimal-weighted":
        args += ["--palette", "optimal", "--weight-channels", "--colors", str(colors)]
    elif palette.startswith("neuquant-"):
        args += ["--palette", "neuquant", "--neuquant-sample", palette.split("-")[1],
                 "--colors", str(colors)]
    else:
        args += ["--palette", palette, "--colors", str(colors)]
    dither = "none"
    for s in suffixes:
        if s == "no-limit":
            args.append("--no-error-limit")
        elif s == "preserve":
            args.append("--preserve-exact-colors")
        elif s == "perceptual":
            args += ["--distance", "perceptual"]
        else:
            dither = s
    return args + ["--dither", dither]


def command(name, ours, colors, bmp, png, out):
    """(argv writing out + '.png', argv writing out + '.gif' or None)."""
    if name in PEERS:
        if name.startswith("pq"):
            flags = ["--nofs"] if name == "pq-nofs" else []
            return ["pngquant", "--force", *flags, "--output", out + ".png", str(colors), png], None
        if name == "im-fs":
            return [qb.CONVERT, png, "-dither", "FloydSteinberg", "-colors", str(colors),
                    "PNG8:" + out + ".png"], None
        dither = {"ff-fs": "floyd_steinberg", "ff-s24a": "sierra2_4a", "ff-bayer": "bayer"}[name]
        graph = (f"[0:v]palettegen=max_colors={colors}:reserve_transparent=0[p];"
                 f"[0:v][p]paletteuse=dither={dither}")
        return ["ffmpeg", "-v", "error", "-y", "-i", png, "-filter_complex", graph, "-frames:v",
                "1", out + ".png"], None
    base = [ours, "dither", bmp, *way_args(name, colors)]
    return base + ["--png", out + ".png"], base + ["--gif", out + ".gif"]


def work(task):
    """One picture at one colour count: {method: figures}."""
    picture, bmp, png, colors, names, a = task
    out_dir = os.path.join(a.work, f"{picture}_{colors}")
    os.makedirs(out_dir, exist_ok=True)
    ref = qb.load(png)
    source = pr.Source(ref, a.viewing)
    ref_lab = rgb2lab(ref / 255.0)
    res = {}
    for name in names:
        out = os.path.join(out_dir, name.replace("+", "_"))
        timed, gif_argv = command(name, a.ours, colors, bmp, png, out)
        best = float("inf")
        for _ in range(a.reps):
            t0 = time.perf_counter()
            qb.run(timed)
            best = min(best, (time.perf_counter() - t0) * 1000.0)
        if gif_argv:
            qb.run(gif_argv)
            gif = os.path.getsize(out + ".gif")
        else:
            gif = qb.gif_size(out + ".png", out_dir)
        img = qb.load(out + ".png")
        if img.shape != ref.shape:
            sys.exit(f"{out}.png: size differs")
        used = len(np.unique(img.reshape(-1, 3), axis=0))
        if used > colors:
            sys.exit(f"{out}.png: {used} colours, more than {colors}")
        mse = np.mean((img.astype(np.float64) - ref) ** 2)
        psnr = 99.0 if mse == 0 else 10 * np.log10(255.0**2 / mse)
        de = float(np.mean(deltaE_ciede2000(ref_lab, rgb2lab(img / 255.0))))
        seen, seen95 = source.difference(img)
        res[name] = {"perceived": seen, "p95": seen95, "psnr": psnr, "de": de, "gif": gif,
                     "png": os.path.getsize(out + ".png"), "ms": best}
    with open(os.path.join(out_dir, "figures.json"), "w") as f:
        json.dump(res, f)
    print(f"{picture} {colors} done", file=sys.stderr, flush=True)
    return picture, colors, res


def cached(task):
    """The figures a former run left for a task, when they cover its methods, else None."""
    picture, _, _, colors, names, a = task
    path = os.path.join(a.work, f"{picture}_{colors}", "figures.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        res = json.load(f)
    return (picture, colors, {m: res[m] for m in names}) if all(m in res for m in names) else None


def prepare_photo(work_dir, name, megapixels):
    """The photo scaled to about `megapixels`: (BMP, PNG), the same pixels."""
    if megapixels == 1.0:
        return qb.prepare(work_dir, name, "1MP")
    qb.SIZES[f"{megapixels:g}MP"] = int(megapixels * 1_000_000)
    return qb.prepare(work_dir, name, f"{megapixels:g}MP")


def prepare_graphics(work_dir, names):
    """name -> (bmp, png) for the gradients and graphics."""
    out = {}
    d = os.path.join(work_dir, "in")
    os.makedirs(d, exist_ok=True)
    for name, recipe in [(n, s) for n, s in list(GRADIENTS.items()) + list(GRAPHICS.items())
                       if n in names]:
        bmp, png = os.path.join(d, name + ".bmp"), os.path.join(d, name + ".png")
        if not (os.path.exists(bmp) and os.path.exists(png)):
            if name in GRADIENTS:
                qb.run([qb.CONVERT, *recipe, "-type", "TrueColor", "BMP3:" + bmp])
            else:
                source, crop = recipe
                qb.run([qb.CONVERT, source, "-background", "white", "-alpha", "remove",
                        *(["-crop", crop, "+repage"] if crop else []), "-type", "TrueColor",
                        "BMP3:" + bmp])
            qb.run([qb.CONVERT, bmp, "-define", "png:color-type=2", png])
        out[name] = (bmp, png)
    return out


def family(way):
    if way in PEERS:
        return None, None
    parts = way.split("+")
    dither = next((p for p in parts[1:] if p not in ("no-limit", "preserve", "perceptual")),
                  "none")
    kind = ("diffusion" if dither in KERNELS else "ordered" if dither in ("ordered", "pattern")
            else dither)
    return parts[0], kind


def table(L, results, pictures):
    """results: method -> list of figure dicts, one per picture. Returns the ranked names."""
    med = {m: {k: statistics.median(r[k] for r in rs) for k in rs[0]} for m, rs in results.items()}
    ranked = sorted(med, key=lambda m: (med[m]["perceived"], m))
    L.append("| rank | way | perceived ΔE (S-CIELAB) | perceived p95 | PSNR dB | mean ΔE00 | "
             "GIF KB | PNG KB | time ms |")
    L.append("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for i, m in enumerate(ranked, 1):
        v = med[m]
        label = f"**{m}** (peer)" if m in PEERS else m
        L.append(f"| {i} | {label} | {v['perceived']:.3f} | {v['p95']:.2f} | {v['psnr']:.2f} | "
                 f"{v['de']:.3f} | {v['gif'] / 1024:.0f} | {v['png'] / 1024:.0f} | "
                 f"{v['ms']:.0f} |")
    best = {}
    for m in ranked:
        for key in family(m):
            if key and key not in best:
                best[key] = m
    L.append("\nFinest of each family (palette, then dither kind): "
             + ", ".join(f"{k}: {m} ({med[m]['perceived']:.3f})" for k, m in best.items()) + ".")
    return ranked


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--colors", default="256,64,16")
    ap.add_argument("--photos", type=int, default=6, help="the first N photos by name")
    ap.add_argument("--megapixels", type=float, default=1.0, help="the photos' size")
    ap.add_argument("--ways", default="", help="comma-separated ways of ours, or all "
                    "(default: the representative set)")
    ap.add_argument("--peers", default=",".join(PEERS))
    ap.add_argument("--graphics", action="store_true")
    ap.add_argument("--graphics-colors", default="64,16")
    ap.add_argument("--graphics-ways", default="", help="default: a smaller set")
    ap.add_argument("--graphics-pictures", default=",".join(list(GRADIENTS) + list(GRAPHICS)))
    ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--viewing", type=float, default=40.0)
    ap.add_argument("--work", default="/tmp/ranking_bench",
                    help="outputs and figures of one run (one --megapixels a folder)")
    ap.add_argument("--results", default="")
    ap.add_argument("--render-only", action="store_true",
                    help="make the tables from the figures a former run left in --work (the "
                    "pictures it finished), running nothing")
    a = ap.parse_args()
    a.ours = os.path.abspath(a.ours)
    ways = (all_ways() if a.ways == "all" else a.ways.split(",") if a.ways else DEFAULT_WAYS)
    peers = [p for p in a.peers.split(",") if p]
    if any(p not in PEERS for p in peers):
        sys.exit(f"peers: {','.join(PEERS)}")
    gways = a.graphics_ways.split(",") if a.graphics_ways else GRAPHICS_WAYS
    photos = sorted(f[:-4] for f in os.listdir(qb.PHOTOS) if f.endswith(".jpg"))[:a.photos]
    uptime = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    started = datetime.datetime.utcnow()
    tasks = []
    for p in photos:
        bmp, png = prepare_photo(a.work, p, a.megapixels)
        for colors in [int(c) for c in a.colors.split(",")]:
            tasks.append((p, bmp, png, colors, ways + peers, a))
    graphics = prepare_graphics(a.work, a.graphics_pictures.split(",")) if a.graphics else {}
    for colors in [int(c) for c in a.graphics_colors.split(",")] if a.graphics else []:
        for name, (bmp, png) in graphics.items():
            tasks.append((name, bmp, png, colors, gways + peers, a))
    run_file = os.path.join(a.work, "run.json")
    if a.render_only:
        done = [d for d in map(cached, tasks) if d]
        if os.path.exists(run_file):
            with open(run_file) as f:
                uptime, started = json.load(f)
                started = datetime.datetime.fromisoformat(started)
    else:
        os.makedirs(a.work, exist_ok=True)
        with open(run_file, "w") as f:
            json.dump([uptime, started.isoformat()], f)
        with multiprocessing.Pool(a.jobs) as pool:
            done = pool.map(work, tasks, chunksize=1)
    uptime_after = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    report = render(a, done, photos, graphics, uptime, uptime_after, started)
    print(report)
    if a.results:
        with open(a.results, "w") as f:
            f.write(report)


def render(a, done, photos, graphics, uptime, uptime_after, started):
    L = ["# Every way, ranked by the perceived difference\n"]
    cmd = "/usr/bin/python3 bench/ranking_bench.py " + " ".join(
        shlex.quote(x) for x in sys.argv[1:])
    L.append(f"Regenerate: `{cmd.replace(' --render-only', '')}`\n")
    L.append(f"Run started {started:%Y-%m-%d %H:%M} UTC; `uptime` then: `{uptime}`; when the "
             f"tables were made: `{uptime_after}` (shared cores: times compare within this run "
             "only)." + (" Made from the figures of the pictures the run had finished by then "
                         "(--render-only); the sections give them." if a.render_only else "")
             + "\n")
    L.append(__doc__.split("\n", 1)[1].strip() + "\n")
    for colors in [int(c) for c in a.colors.split(",")]:
        results = {}
        for p, c, res in done:
            if c == colors and p in photos:
                for m, r in res.items():
                    results.setdefault(m, []).append(r)
        measured = [p for p in photos if any(d[0] == p and d[1] == colors for d in done)]
        if not measured:
            continue
        L.append(f"\n## Photos at {a.megapixels:g} MP, {colors} colours: medians over "
                 f"{len(measured)} photos ({', '.join(measured)})\n")
        table(L, results, photos)
    if graphics:
        for colors in [int(c) for c in a.graphics_colors.split(",")]:
            for group, names in (("Gradients", [g for g in GRADIENTS if g in graphics]),
                                 ("Graphics", [g for g in GRAPHICS if g in graphics])):
                results = {}
                for p, c, res in done:
                    if c == colors and p in names:
                        for m, r in res.items():
                            results.setdefault(m, []).append(r)
                if not results:
                    continue
                L.append(f"\n## {group}, {colors} colours: medians over {len(names)} pictures "
                         f"({', '.join(names)})\n")
                table(L, results, names)
    return "\n".join(L) + "\n"


if __name__ == "__main__":
    main()
