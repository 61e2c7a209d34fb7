#!/usr/bin/env python3
"""Sets the refined palette against pngquant on a folder of photos, in one run.

For each photo (PHOTO.bmp with PHOTO.png beside it, the same pixels) and each colour count:
  - pngquant --nofs (default speed) and pngquant --speed 10 --nofs, whole process, PNG in and out;
  - bench_refined_palette: the palette's own time (median of --runs) and the picture mapped to it
    by brute-force nearest entry;
then PSNR over RGB and mean CIEDE2000 of every result against the original (refined_quality.py).
Prints one line per photo and the medians, and the ratios of ours to pngquant's.

Usage: refined_compare.py --bench BUILD/bench/bench_refined_palette --photos DIR [--colors 256,64]
       [--threads 2] [--work DIR] [-- extra bench_refined_palette flags]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_pngquant(src, dst, colors, speed):
    args = ["pngquant", "--nofs", "--force", "--output", dst]
    if speed:
        args += ["--speed", str(speed)]
    start = time.perf_counter()
    subprocess.run(args + [str(colors), src], check=True)
    return (time.perf_counter() - start) * 1000.0


def quality(original, candidates):
    out = subprocess.run([sys.executable, os.path.join(HERE, "refined_quality.py"), original]
                         + candidates, check=True, capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        psnr, de, path = line.split(" ", 2)
        result[path] = (float(psnr), float(de))
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--photos", required=True)
    ap.add_argument("--colors", default="256,64")
    ap.add_argument("--threads", default="2")
    ap.add_argument("--runs", default="5")
    ap.add_argument("--work", default="/tmp/refined_compare")
    ap.add_argument("extra", nargs="*")
    a = ap.parse_args()
    photos = sorted(f[:-4] for f in os.listdir(a.photos) if f.endswith(".bmp")
                    and os.path.exists(os.path.join(a.photos, f[:-4] + ".png")))
    for colors in [int(c) for c in a.colors.split(",")]:
        work = os.path.join(a.work, str(colors))
        os.makedirs(work, exist_ok=True)
        bench = subprocess.run([a.bench, "--colors", str(colors), "--threads", a.threads,
                                "--runs", a.runs, "--out", work] + a.extra
                               + [os.path.join(a.photos, p + ".bmp") for p in photos],
                               check=True, capture_output=True, text=True).stdout
        ours_ms = {}
        for line in bench.splitlines()[1:]:
            f = line.split()
            if len(f) >= 3 and f[2].endswith("ms"):
                ours_ms[f[0]] = float(f[2][:-2])
        rows = []
        print(f"\n{colors} colours: PSNR dB / mean dE00 / ms (ours: the palette only; pngquant: "
              "whole process)")
        print(f"{'photo':<22} {'ours':>22} {'pngquant':>22} {'pngquant --speed 10':>22}")
        for p in photos:
            png = os.path.join(a.photos, p + ".png")
            pq = os.path.join(work, p + "_pq.png")
            pq10 = os.path.join(work, p + "_pq10.png")
            t_pq = run_pngquant(png, pq, colors, None)
            t_pq10 = run_pngquant(png, pq10, colors, 10)
            ours = os.path.join(work, p + ".ppm")
            q = quality(png, [ours, pq, pq10])
            row = (q[ours] + (ours_ms[p],), q[pq] + (t_pq,), q[pq10] + (t_pq10,))
            rows.append(row)
            print(f"{p:<22} " + " ".join(f"{r[0]:7.2f} {r[1]:6.3f} {r[2]:7.1f}" for r in row),
                  flush=True)
        med = [tuple(statistics.median(r[i][k] for r in rows) for k in range(3)) for i in range(3)]
        print(f"{'median':<22} " + " ".join(f"{m[0]:7.2f} {m[1]:6.3f} {m[2]:7.1f}" for m in med))
        dpsnr = statistics.median(r[0][0] - r[1][0] for r in rows)
        dde = statistics.median(r[0][1] - r[1][1] for r in rows)
        worst = min(r[0][0] - r[1][0] for r in rows)
        print(f"ours - pngquant: median PSNR {dpsnr:+.2f} dB (worst {worst:+.2f}), median dE00 "
              f"{dde:+.3f}, palette time / pngquant --speed 10 time "
              f"{med[0][2] / med[2][2]:.2f}")


if __name__ == "__main__":
    main()
