#!/usr/bin/env python3
"""Pictures with alpha reduced by us and by pngquant side by side: quality, size, time, exactness.

For each RGBA picture of the set and each colour count (256, 64):
  ours Floyd-Steinberg  against pngquant's default (dithered);
  ours undithered       against pngquant --nofs;
  ours (dithered)       timed against pngquant --speed 10 (whole processes, median of repeats).
Quality: the S-CIELAB mean (tests/support/scielab_reference.py, 40 pixels per degree) of the
result against the original, each laid over black and over white, the worse of the two (the
composite is made here, for the benchmark only). Exactness: pixels clear in the original that
are not clear in the result, and opaque ones that are not opaque.

Usage: alpha_bench.py PALETTELAB OUTDIR PICTURE.png... [--time-only BIG.png...]
PALETTELAB: the program (`dither IN --palette refined --colors N --dither D --png OUT`), or
bench_alpha_png (IN OUT COLORS none|fs), told apart by its name.
Prints one row per picture and count, then the medians. Pictures after --time-only (large ones,
whose S-CIELAB would take minutes here) are only timed, ours Floyd-Steinberg against pngquant
--speed 10 at 256 colours, with both files' sizes and the exactness of ours.
"""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from scielab_reference import blurred_lab  # noqa: E402
from skimage.color import deltaE_ciede2000  # noqa: E402

PPD = 40.0
REPEATS = 3


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA"), dtype=np.float64)


def over(p, matte):
    a = p[:, :, 3:4] / 255.0
    return p[:, :, :3] * a + matte * (1 - a)


def perceived(src, out):
    worst = 0.0
    for matte in (0.0, 255.0):
        a = blurred_lab(over(src, matte) / 255.0, PPD)
        b = blurred_lab(over(out, matte) / 255.0, PPD)
        worst = max(worst, float(deltaE_ciede2000(a, b).mean()))
    return worst


def timed(cmd):
    times = []
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1000


def ours(tool, path, out, n, way):
    if os.path.basename(tool).startswith("bench_"):
        return [tool, path, out, str(n), way]
    return [tool, "dither", path, "--palette", "refined", "--colors", str(n), "--dither",
            "floyd-steinberg" if way == "fs" else "none", "--png", out]


def exactness(src, out):
    clear = int(((src[:, :, 3] == 0) & (out[:, :, 3] != 0)).sum())
    opaque = int(((src[:, :, 3] == 255) & (out[:, :, 3] != 255)).sum())
    return clear + opaque


def time_only(tool, outdir, pictures):
    for path in pictures:
        name = os.path.splitext(os.path.basename(path))[0]
        ours_out = os.path.join(outdir, "%s-256-ours-fs.png" % name)
        pq_out = os.path.join(outdir, "%s-256-pq-speed10.png" % name)
        t_ours = timed(ours(tool, path, ours_out, 256, "fs"))
        t_pq = timed(["pngquant", "--force", "--speed", "10", "--output", pq_out, "256", path])
        print("time only %s 256: ms ours-fs %.0f pq-speed10 %.0f | bytes ours %d pq %d | "
              "inexact ours %d" % (name, t_ours, t_pq, os.path.getsize(ours_out),
                                   os.path.getsize(pq_out), exactness(rgba(path), rgba(ours_out))),
              flush=True)


def main():
    tool, outdir, pictures = sys.argv[1], sys.argv[2], sys.argv[3:]
    big = []
    if "--time-only" in pictures:
        cut = pictures.index("--time-only")
        pictures, big = pictures[:cut], pictures[cut + 1:]
    os.makedirs(outdir, exist_ok=True)
    time_only(tool, outdir, big)
    rows = []
    print("picture colours | S-CIELAB worse-matte: ours-fs pq-default ours-none pq-nofs | "
          "bytes: ours-fs pq ours-none pq-nofs | ms: ours-fs pq-speed10 | inexact ours pq")
    for path in pictures:
        src = rgba(path)
        name = os.path.splitext(os.path.basename(path))[0]
        for n in (256, 64):
            o_fs, o_no = (os.path.join(outdir, "%s-%d-ours-%s.png" % (name, n, w)) for w in ("fs", "none"))
            q_fs, q_no, q_10 = (os.path.join(outdir, "%s-%d-pq-%s.png" % (name, n, w))
                                for w in ("default", "nofs", "speed10"))
            t_ours = timed(ours(tool, path, o_fs, n, "fs"))
            subprocess.run(ours(tool, path, o_no, n, "none"), check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["pngquant", "--force", "--output", q_fs, str(n), path], check=True)
            subprocess.run(["pngquant", "--force", "--nofs", "--output", q_no, str(n), path],
                           check=True)
            t_pq = timed(["pngquant", "--force", "--speed", "10", "--output", q_10, str(n), path])
            outs = [rgba(p) for p in (o_fs, q_fs, o_no, q_no)]
            row = {
                "name": name, "n": n,
                "q": [perceived(src, o) for o in outs],
                "bytes": [os.path.getsize(p) for p in (o_fs, q_fs, o_no, q_no)],
                "ms": [t_ours, t_pq],
                "inexact": [exactness(src, outs[0]) + exactness(src, outs[2]),
                            exactness(src, outs[1]) + exactness(src, outs[3])],
            }
            rows.append(row)
            print("%-28s %3d | %.3f %.3f %.3f %.3f | %d %d %d %d | %.0f %.0f | %d %d" % (
                name[:28], n, *row["q"], *row["bytes"], *row["ms"], *row["inexact"]), flush=True)
    for n in (256, 64):
        sel = [r for r in rows if r["n"] == n]
        med = lambda k, i: statistics.median(r[k][i] for r in sel)  # noqa: E731
        faster = sum(r["ms"][0] < r["ms"][1] for r in sel)
        print("median %d colours (%d pictures): S-CIELAB ours-fs %.3f pq %.3f | ours-none %.3f "
              "pq-nofs %.3f | bytes ours-fs %d pq %d ours-none %d pq-nofs %d | ms ours %.0f "
              "pq-speed10 %.0f, ours faster on %d | inexact pixels ours %d pq %d" % (
                  n, len(sel), med("q", 0), med("q", 1), med("q", 2), med("q", 3), med("bytes", 0),
                  med("bytes", 1), med("bytes", 2), med("bytes", 3), med("ms", 0), med("ms", 1),
                  faster, sum(r["inexact"][0] for r in sel), sum(r["inexact"][1] for r in sel)))


if __name__ == "__main__":
    main()
