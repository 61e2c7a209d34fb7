#!/usr/bin/python3
"""Whole-process timings of our command line and its peers on 12- and 24-megapixel photos.

Each repetition runs every tool of a task once, in turn, so slow drifts of the machine touch all
of them alike. Inputs and outputs live in /dev/shm so that the disk is not what is measured.
"""
import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
WORK = "/dev/shm/palettelab-bench"
IM = shutil.which("convert-im6.q16") or "convert"  # the real ImageMagick, not a wrapper


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)


def make_inputs():
    os.makedirs(WORK, exist_ok=True)
    sizes = {"24MP": "6000x4000", "12MP": "4243x2828"}
    inputs = {}
    for name, geometry in sizes.items():
        bmp = f"{WORK}/photo{name}.bmp"
        png = f"{WORK}/photo{name}.png"
        if not os.path.exists(bmp):
            sh(f"{IM} {PHOTO} -resize {geometry}! -type TrueColor BMP3:{bmp}")
        if not os.path.exists(png):
            sh(f"{IM} {bmp} -quality 10 {png}")  # pngquant reads PNG only
        inputs[name] = (bmp, png)
    # The 216-colour palette (6 levels per channel) that the fixed-palette peers map onto.
    pal = f"{WORK}/pal216.png"
    if not os.path.exists(pal):
        from PIL import Image
        # paletteuse takes exactly 256 pixels: the 216 colours, then black (already among them).
        img = Image.new("RGB", (16, 16))
        img.putdata([((i % 6) * 51, (i // 6 % 6) * 51, (i // 36) * 51) for i in range(216)] +
                    [(0, 0, 0)] * 40)
        img.save(pal)
    return inputs, pal


def tasks(ours, bmp, png, pal):
    o = f"{WORK}/out"
    ff = "ffmpeg -nostdin -y -v error"
    return {
        "(a) 6 levels + 8x8 ordered dither -> GIF": [
            ("PaletteLab", f"{ours} dither {bmp} --levels 6 --ordered-dither --gif {o}.gif"),
            ("ffmpeg paletteuse bayer", f"{ff} -i {bmp} -i {pal} -lavfi paletteuse=dither=bayer:bayer_scale=0 {o}-ff.gif"),
            ("netpbm ppmdither", f"bmptopnm -quiet {bmp} | ppmdither -quiet -dim 3 -red 6 -green 6 -blue 6 | ppmtogif -quiet > {o}-np.gif"),
            ("ImageMagick -ordered-dither", f"{IM} {bmp} -ordered-dither o8x8,6 {o}-im.gif"),
        ],
        "(b) 6 levels + 8x8 ordered dither -> BMP": [
            ("PaletteLab", f"{ours} dither {bmp} --levels 6 --ordered-dither --bmp {o}.bmp"),
            ("ffmpeg paletteuse bayer", f"{ff} -i {bmp} -i {pal} -lavfi paletteuse=dither=bayer:bayer_scale=0 -pix_fmt pal8 {o}-ff.bmp"),
            ("netpbm ppmdither", f"bmptopnm -quiet {bmp} | ppmdither -quiet -dim 3 -red 6 -green 6 -blue 6 | ppmtobmp -quiet -bpp 8 > {o}-np.bmp"),
            ("ImageMagick -ordered-dither", f"{IM} {bmp} -ordered-dither o8x8,6 -type Palette BMP3:{o}-im.bmp"),
        ],
        "(c) plain 216-colour mapping -> BMP": [
            ("PaletteLab", f"{ours} dither {bmp} --levels 6 --bmp {o}.bmp"),
            ("netpbm pamdepth 5", f"bmptopnm -quiet {bmp} | pamdepth -quiet 5 | ppmtobmp -quiet -bpp 8 > {o}-np.bmp"),
            ("ImageMagick -posterize 6", f"{IM} {bmp} +dither -posterize 6 -type Palette BMP3:{o}-im.bmp"),
            ("ffmpeg paletteuse none", f"{ff} -i {bmp} -i {pal} -lavfi paletteuse=dither=none -pix_fmt pal8 {o}-ff.bmp"),
        ],
        "(d) Optimal 256 colours, plain -> 8-bit file": [
            ("PaletteLab (GIF)", f"{ours} dither {bmp} --palette optimal --colors 256 --gif {o}.gif"),
            ("pngquant --speed 10 (PNG)", f"pngquant --force --speed 10 --nofs 256 --output {o}-pq.png {png}"),
            ("ImageMagick -colors 256 (GIF)", f"{IM} {bmp} +dither -colors 256 {o}-im.gif"),
            ("ffmpeg palettegen+paletteuse (GIF)", f"{ff} -i {bmp} -lavfi 'split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=none' {o}-ff.gif"),
        ],
    }


def run_once(cmd):
    """Wall time in seconds and peak resident memory in MB of the slowest process of cmd."""
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        raise RuntimeError(f"failed ({r.returncode}): {cmd}\n{r.stderr}")
    rss_kb = int(r.stderr.strip().splitlines()[-1])
    return dt, rss_kb / 1024.0


def peak_rss_of_pipeline(cmd):
    # /usr/bin/time on "sh -c" reports the largest child; good enough for pipelines too.
    return run_once(cmd)[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--results", default="bench/RESULTS.md")
    ap.add_argument("--only", default="", help="run only tasks whose name contains this")
    args = ap.parse_args()
    ours = os.path.abspath(args.ours)

    inputs, pal = make_inputs()
    lines = []
    for size, (bmp, png) in inputs.items():
        for task, tools in tasks(ours, bmp, png, pal).items():
            if args.only and args.only not in task:
                continue
            times = {name: [] for name, _ in tools}
            mem = {name: 0.0 for name, _ in tools}
            for _ in range(args.reps):
                for name, cmd in tools:
                    dt, rss = run_once(cmd)
                    times[name].append(dt)
                    mem[name] = max(mem[name], rss)
            med = {n: statistics.median(v) for n, v in times.items()}
            our_name = tools[0][0]
            peers = [n for n, _ in tools[1:]]
            fastest = min(peers, key=lambda n: med[n])
            print(f"\n{size} {task}", flush=True)
            for n, _ in tools:
                ratio = "" if n == our_name else f"  peer/ours {med[n] / med[our_name]:.1f}x"
                print(f"  {n:38s} {med[n]:7.3f} s  {mem[n]:7.0f} MB{ratio}", flush=True)
            lines.append((size, task, our_name, med[our_name], mem[our_name], fastest,
                          med[fastest], mem[fastest], med[fastest] / med[our_name],
                          {n: (med[n], mem[n]) for n, _ in tools}))

    with open(args.results, "w") as f:
        f.write("# PaletteLab against its peers\n\n")
        f.write(f"Measured {datetime.date.today()} on {platform.node()} "
                f"({os.cpu_count()} cores, {platform.machine()}, {platform.platform()}), "
                f"{args.reps} alternating repetitions, medians of whole-process wall time, "
                f"inputs and outputs on tmpfs. Input: a real photo "
                f"({os.path.basename(PHOTO)}) scaled to 12 and 24 megapixels, 24-bit BMP "
                f"(PNG for pngquant). Peak memory is the largest resident set of the run.\n\n")
        f.write("| input | task | ours (s) | ours (MB) | fastest peer | peer (s) | peer (MB) | peer/ours |\n")
        f.write("|---|---|---|---|---|---|---|---|\n")
        for size, task, on, ot, om, fp, ft, fm, ratio, _ in lines:
            f.write(f"| {size} | {task} | {ot:.3f} | {om:.0f} | {fp} | {ft:.3f} | {fm:.0f} | {ratio:.1f}x |\n")
        f.write("\nAll tools:\n\n| input | task | tool | median (s) | peak (MB) |\n|---|---|---|---|---|\n")
        for size, task, *_, allt in lines:
            for n, (t, m) in allt.items():
                f.write(f"| {size} | {task} | {n} | {t:.3f} | {m:.0f} |\n")
    print(f"\nwrote {args.results}")


if __name__ == "__main__":
    sys.exit(main())
