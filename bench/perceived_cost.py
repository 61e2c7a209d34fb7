#!/usr/bin/python3
"""What the perceived difference costs at 24 MP, against the reduction it measures, in one run.

The picture: Debian's mate-backgrounds Garden.jpg scaled by ImageMagick to about 24 MP, written
as a 24-bit BMP. Each round, interleaved:
  process  palettelab dither BIG.bmp --palette refined --dither floyd-steinberg --gif OUT.gif
           (the whole process: decode, palette, remap, GIF), wall time;
  measure  bench_perceived_difference on BIG.bmp and its 8-bit BMP from the same command
           (MeasurePerceivedDifference alone, 40 pixels per degree, 2 threads; Google
           Benchmark's wall time of one call).
Prints each round, the medians and the ratio measure / process (the target: at most 0.25), and
the load before and after.

Usage: /usr/bin/python3 bench/perceived_cost.py --ours build/rel/palettelab
       --bench build/rel/bench/bench_perceived_difference [--rounds 7] [--work /tmp/perceived_cost]
"""
import argparse
import json
import os
import statistics
import subprocess
import time

PHOTO = "/usr/share/backgrounds/mate/nature/Garden.jpg"
CONVERT = "/usr/bin/convert"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--bench", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--work", default="/tmp/perceived_cost")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    big = os.path.join(a.work, "big.bmp")
    if not os.path.exists(big):
        subprocess.run([CONVERT, PHOTO, "-resize", "24000000@", "-type", "TrueColor",
                        "BMP3:" + big], check=True)
    result = os.path.join(a.work, "result.bmp")
    subprocess.run([a.ours, "dither", big, "--palette", "refined", "--dither", "floyd-steinberg",
                    "--bmp", result], check=True, stdout=subprocess.DEVNULL)
    load_before = os.getloadavg()
    env = dict(os.environ, PERCEIVED_SOURCE=big, PERCEIVED_RESULT=result)
    process, measure, perceived = [], [], None
    for i in range(a.rounds):
        start = time.perf_counter()
        subprocess.run([a.ours, "dither", big, "--palette", "refined", "--dither",
                        "floyd-steinberg", "--gif", os.path.join(a.work, "out.gif")],
                       check=True, stdout=subprocess.DEVNULL)
        process.append((time.perf_counter() - start) * 1000.0)
        out = subprocess.run([a.bench, "--benchmark_filter=BM_PerceivedDifference/40/2",
                              "--benchmark_format=json"], check=True, env=env,
                             capture_output=True, text=True).stdout
        run = json.loads(out)["benchmarks"][0]
        measure.append(run["real_time"])
        perceived = run["perceived"]
        print(f"round {i + 1}: process {process[-1]:.0f} ms, measure {measure[-1]:.0f} ms, "
              f"ratio {measure[-1] / process[-1]:.3f}", flush=True)
    ratios = [m / p for m, p in zip(measure, process)]
    print(f"median: process {statistics.median(process):.0f} ms, measure "
          f"{statistics.median(measure):.0f} ms, ratio of medians "
          f"{statistics.median(measure) / statistics.median(process):.3f}, median ratio "
          f"{statistics.median(ratios):.3f} (perceived difference {perceived:.4f})")
    print(f"load before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
          f"after {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
