#!/usr/bin/python3
"""Quality and whole-process time of the refined palette against the peers, in one run.

Photos: Debian's mate-backgrounds (/usr/share/backgrounds/mate/nature/*.jpg), scaled by
ImageMagick to about 1 MP (every photo) and about 12 MP (the first --large of them by name),
written as a 24-bit BMP for us and a PNG for the peers (the same pixels, checked).

Methods, each at every colour count (256 and 64 by default):
  ours none / fs / bn  palettelab dither IN.bmp --palette refined --colors N
                       --dither none|floyd-steinberg|blue-noise --gif OUT.gif
  pq-nofs              pngquant --nofs N           (default speed)
  pq10-nofs            pngquant --speed 10 --nofs N
  pq                   pngquant N                  (dithered)
  im-fs                convert IN.png -dither FloydSteinberg -colors N PNG8:OUT.png
  ff-fs / ff-s24a / ff-bayer
                       ffmpeg palettegen=max_colors=N:reserve_transparent=0, then
                       paletteuse=dither=floyd_steinberg | sierra2_4a | bayer
Time: the whole process (decode, reduce, write), best of --reps (--reps-large at 12 and 24 MP),
the methods interleaved.
Quality against the scaled original, with numpy and scikit-image: PSNR over RGB, mean CIEDE2000,
and "blurred" mean CIEDE2000: both pictures blurred by a Gaussian of sigma 1 (on sRGB values,
per channel) first, roughly how a dithered picture is seen from a little farther away. At 12 MP
the two CIEDE2000 figures are taken over bands of 128 rows, one in every 8 (PSNR over all).
GIF size: every result written as GIF by ImageMagick with its own palette (no re-quantizing),
so that all share one encoder; ours also by our own writer ("own GIF").

Usage: /usr/bin/python3 bench/quality_bench.py --ours build/a1/palettelab [--colors 256,64]
       [--large 6] [--reps 3] [--reps-large 1] [--work /tmp/quality_bench] [--results bench/REFINED_QUALITY.md]
       [--huge]   (also the 24 MP speed race of --huge-photo; --huge-runs N repeats it N times,
                   each run best of --reps-huge, and reports each run and their median)
       --sizes ''  runs the race alone (with --huge)
"""
import argparse
import datetime
import os
import platform
import shlex
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image
from scipy.ndimage import gaussian_filter
from skimage.color import deltaE_ciede2000, rgb2lab

PHOTOS = "/usr/share/backgrounds/mate/nature"
CONVERT = "/usr/bin/convert"  # Debian's ImageMagick; not whatever else is first on PATH
SIZES = {"1MP": 1_000_000, "12MP": 12_000_000, "24MP": 24_000_000}


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def prepare(work, name, size):
    """IN.jpg scaled to about `size` pixels: NAME.bmp (24-bit) and NAME.png, same pixels."""
    base = os.path.join(work, "in", f"{name}_{size}")
    bmp, png = base + ".bmp", base + ".png"
    if not (os.path.exists(bmp) and os.path.exists(png)):
        os.makedirs(os.path.dirname(base), exist_ok=True)
        run([CONVERT, os.path.join(PHOTOS, name + ".jpg"), "-resize", f"{SIZES[size]}@",
             "-type", "TrueColor", "BMP3:" + bmp])
        run([CONVERT, bmp, "-define", "png:color-type=2", png])
        a, b = load(bmp), load(png)
        if a.shape != b.shape or not np.array_equal(a, b):
            sys.exit(f"{bmp} and {png} differ")
    return bmp, png


def methods(ours, colors):
    """name -> (function of (bmp, png, out_base) giving the command, the output's suffix)."""
    def own(dither):
        return lambda bmp, png, out: [ours, "dither", bmp, "--palette", "refined", "--colors",
                                      str(colors), "--dither", dither, "--gif", out + ".gif"]

    def ff(dither):
        graph = (f"[0:v]palettegen=max_colors={colors}:reserve_transparent=0[p];"
                 f"[0:v][p]paletteuse=dither={dither}")
        return lambda bmp, png, out: ["ffmpeg", "-v", "error", "-y", "-i", png,
                                      "-filter_complex", graph, "-frames:v", "1", out + ".png"]

    def pq(*flags):
        return lambda bmp, png, out: ["pngquant", "--force", *flags, "--output", out + ".png",
                                      str(colors), png]

    return {
        "ours-none": (own("none"), ".gif"),
        "ours-fs": (own("floyd-steinberg"), ".gif"),
        "ours-bn": (own("blue-noise"), ".gif"),
        "pq-nofs": (pq("--nofs"), ".png"),
        "pq10-nofs": (pq("--speed", "10", "--nofs"), ".png"),
        "pq": (pq(), ".png"),
        "im-fs": (lambda bmp, png, out: [CONVERT, png, "-dither", "FloydSteinberg", "-colors",
                                         str(colors), "PNG8:" + out + ".png"], ".png"),
        "ff-fs": (ff("floyd_steinberg"), ".png"),
        "ff-s24a": (ff("sierra2_4a"), ".png"),
        "ff-bayer": (ff("bayer"), ".png"),
    }


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def measure(ref, img, banded):
    ref = ref.astype(np.float64)
    img = img.astype(np.float64)
    mse = np.mean((img - ref) ** 2)
    psnr = 99.0 if mse == 0 else 10 * np.log10(255.0**2 / mse)
    if banded:
        rows = [r for r in range(ref.shape[0]) if (r // 128) % 8 == 3]
        ref, img = ref[rows], img[rows]

    def de(a, b):
        return float(np.mean(deltaE_ciede2000(rgb2lab(a / 255.0), rgb2lab(b / 255.0))))

    def blur(a):
        return np.stack([gaussian_filter(a[..., c], 1.0, mode="nearest") for c in range(3)], -1)

    # Bands are blurred on their own: the rows between them are not measured.
    return psnr, de(ref, img), de(blur(ref), blur(img))


def gif_size(path, work):
    """The result as GIF by ImageMagick, its palette kept as it is."""
    out = os.path.join(work, "same.gif")
    run([CONVERT, path, "+dither", "-define", "png:preserve-colormap=true", out])
    n = os.path.getsize(out)
    os.remove(out)
    return n


def best_times(jobs, reps):
    """jobs: name -> argv. Best wall time of each, in ms, the jobs interleaved."""
    best = {n: float("inf") for n in jobs}
    for _ in range(reps):
        for n, argv in jobs.items():
            t0 = time.perf_counter()
            run(argv)
            best[n] = min(best[n], (time.perf_counter() - t0) * 1000.0)
    return best


def med(values):
    return statistics.median(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--colors", default="256,64")
    ap.add_argument("--large", type=int, default=6)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--reps-large", type=int, default=1, help="repetitions at 12 and 24 MP")
    ap.add_argument("--sizes", default="1MP,12MP")
    ap.add_argument("--photos", default="", help="comma-separated names (default: all)")
    ap.add_argument("--work", default="/tmp/quality_bench")
    ap.add_argument("--results", default="")
    ap.add_argument("--large-methods", default="",
                    help="comma-separated methods run at 12 MP (default: all)")
    ap.add_argument("--huge", action="store_true")
    ap.add_argument("--reps-huge", type=int, default=0, help="repetitions at 24 MP (default: --reps-large)")
    ap.add_argument("--huge-photo", default="Garden")
    ap.add_argument("--huge-runs", type=int, default=1)
    a = ap.parse_args()
    ours = os.path.abspath(a.ours)
    names = sorted(f[:-4] for f in os.listdir(PHOTOS) if f.endswith(".jpg"))
    if a.photos:
        names = [n for n in names if n in a.photos.split(",")]
    load_before = os.getloadavg()
    started = datetime.datetime.now()
    rows = {}  # (size, colors) -> list of (photo, {method: (psnr, de, blurred, ms, gif, own)})
    for size in [s for s in a.sizes.split(",") if s]:
        photos = names if size == "1MP" else names[:a.large]
        for colors in [int(c) for c in a.colors.split(",")]:
            out_dir = os.path.join(a.work, f"{size}_{colors}")
            os.makedirs(out_dir, exist_ok=True)
            ms = methods(ours, colors)
            if size != "1MP" and a.large_methods:
                ms = {m: v for m, v in ms.items() if m in a.large_methods.split(",")}
            table = []
            for p in photos:
                bmp, png = prepare(a.work, p, size)
                jobs = {m: f(bmp, png, os.path.join(out_dir, f"{p}_{m}")) for m, (f, _) in ms.items()}
                times = best_times(jobs, a.reps if size == "1MP" else a.reps_large)
                ref = load(png)
                res = {}
                for m, (_, suffix) in ms.items():
                    path = os.path.join(out_dir, f"{p}_{m}{suffix}")
                    img = load(path)
                    if img.shape != ref.shape:
                        sys.exit(f"{path}: size differs")
                    colours_used = len(np.unique(img.reshape(-1, 3), axis=0))
                    if colours_used > colors:
                        sys.exit(f"{path}: {colours_used} colours")
                    q = measure(ref, img, size != "1MP")
                    own = os.path.getsize(path) if suffix == ".gif" else None
                    res[m] = q + (times[m], gif_size(path, out_dir), own)
                table.append((p, res))
                print(f"{size} {colors} {p}: " + "  ".join(
                    f"{m} {r[0]:.2f}/{r[1]:.3f}/{r[2]:.3f}/{r[3]:.0f}ms" for m, r in res.items()),
                    flush=True)
            rows[(size, colors)] = table
    huge = None
    if a.huge:
        bmp, png = prepare(a.work, a.huge_photo, "24MP")
        out_dir = os.path.join(a.work, "24MP")
        os.makedirs(out_dir, exist_ok=True)
        ms = methods(ours, 256)
        race = ["ours-fs", "pq", "im-fs", "ff-fs", "ff-s24a"]
        huge = []
        for _ in range(max(1, a.huge_runs)):
            huge.append(best_times({m: ms[m][0](bmp, png, os.path.join(out_dir, m)) for m in race},
                                   a.reps_huge or a.reps_large))
            print("24MP: " + "  ".join(f"{m} {t:.0f}ms" for m, t in huge[-1].items()), flush=True)
    report = render(rows, huge, a, load_before, os.getloadavg(), started)
    print(report)
    if a.results:
        with open(a.results, "w") as f:
            f.write(report)


def render(rows, huge, a, load_before, load_after, started):
    L = []
    L.append("# Refined palette: quality and time against the peers\n")
    cmd = "/usr/bin/python3 bench/quality_bench.py " + " ".join(
        shlex.quote(x) for x in sys.argv[1:])
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    L.append(f"Produced by `{cmd}` on {started:%Y-%m-%d %H:%M} UTC; {platform.machine()}, "
             f"{os.cpu_count()} cores ({cpu}); load average {load_before[0]:.2f} before, "
             f"{load_after[0]:.2f} after (times are best of {a.reps} at 1 MP, of {a.reps_large} at "
             f"12 MP, of {a.reps_huge or a.reps_large} at 24 MP, ours and the peers interleaved).\n")
    L.append(__doc__.split("Usage:")[0].split("\n", 1)[1].strip() + "\n")
    order = ["ours-none", "pq-nofs", "pq10-nofs", "ours-fs", "ours-bn", "pq", "im-fs", "ff-fs",
             "ff-s24a", "ff-bayer"]
    for (size, colors), table in rows.items():
        L.append(f"\n## {size}, {colors} colours: medians over {len(table)} photos\n")
        L.append("| method | PSNR dB | mean ΔE00 | blurred ΔE00 | time ms | GIF KB (same "
                 "encoder) | own GIF KB |")
        L.append("|---|---:|---:|---:|---:|---:|---:|")
        present = [m for m in order if m in table[0][1]]
        for m in present:
            v = [r[m] for _, r in table]
            own = [x[5] for x in v if x[5] is not None]
            L.append(f"| {m} | {med(x[0] for x in v):.2f} | {med(x[1] for x in v):.3f} | "
                     f"{med(x[2] for x in v):.3f} | {med(x[3] for x in v):.0f} | "
                     f"{med(x[4] for x in v) / 1024:.0f} | "
                     + (f"{med(own) / 1024:.0f}" if own else "") + " |")
        def have(*ms):
            return all(m in table[0][1] for m in ms)

        d_psnr = [r["ours-none"][0] - r["pq-nofs"][0] for _, r in table]
        d_de = [r["ours-none"][1] - r["pq-nofs"][1] for _, r in table]
        t_ratio = [r["ours-none"][3] / r["pq10-nofs"][3] for _, r in table]
        dithered = ("ours-fs", "ours-bn", "pq", "im-fs", "ff-fs", "ff-s24a", "ff-bayer")
        full = have(*dithered)
        fs_blur = [r["ours-fs"][2] - min(r[m][2] for m in ("pq", "im-fs", "ff-fs", "ff-s24a"))
                   for _, r in table] if full else []
        fs_psnr = [r["ours-fs"][0] - r["pq"][0] for _, r in table] if full else []
        bn_blur = [r["ours-bn"][2] - r["ff-bayer"][2] for _, r in table] if full else []
        bn_gif = [r["ours-bn"][5] / r["ours-fs"][5] for _, r in table] if full else []
        L.append("")
        L.append("| target figure | median | worst photo |")
        L.append("|---|---:|---:|")
        for label, xs, worst in [
            ("ours-none − pq-nofs, PSNR dB (≥ +0.3)", d_psnr, min),
            ("ours-none − pq-nofs, mean ΔE00 (< 0)", d_de, max),
            ("ours-none time / pq10-nofs time (< 1)", t_ratio, max),
            ("ours-fs − best dithered peer, blurred ΔE00 (< 0)", fs_blur, max),
            ("ours-fs − pq, PSNR dB (≥ −1)", fs_psnr, min),
            ("ours-bn − ff-bayer, blurred ΔE00 (< 0)", bn_blur, max),
            ("ours-bn own GIF / ours-fs own GIF (< 1)", bn_gif, max),
        ]:
            if xs:
                L.append(f"| {label} | {med(xs):+.3f} | {worst(xs):+.3f} |")
        L.append("\nPer photo (PSNR / mean ΔE00 / blurred ΔE00 / ms):\n")
        L.append("| photo | " + " | ".join(present) + " |")
        L.append("|---|" + "---:|" * len(present))
        for p, r in table:
            L.append(f"| {p} | " + " | ".join(
                f"{r[m][0]:.2f} / {r[m][1]:.3f} / {r[m][2]:.3f} / {r[m][3]:.0f}" for m in present)
                + " |")
    if huge:
        L.append(f"\n## 24 MP ({a.huge_photo}), 256 colours with error diffusion, whole process\n")
        L.append("| method | " + " | ".join(f"run {i + 1} best ms" for i in range(len(huge)))
                 + " | ratio to ours (median) |")
        L.append("|---|" + "---:|" * (len(huge) + 1))
        for m in huge[0]:
            ratios = [run[m] / run["ours-fs"] for run in huge]
            L.append(f"| {m} | " + " | ".join(f"{run[m]:.0f}" for run in huge)
                     + f" | {med(ratios):.2f} |")
        fastest = [min(t for m, t in run.items() if m != "ours-fs") / run["ours-fs"]
                   for run in huge]
        L.append("\nFastest peer / ours, each run: " + ", ".join(f"{x:.2f}×" for x in fastest)
                 + f"; median {med(fastest):.2f}×.")
    return "\n".join(L) + "\n"


if __name__ == "__main__":
    main()
