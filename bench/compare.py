#!/usr/bin/python3
"""Whole-process timings of our command line and its peers on 12- and 24-megapixel photos.

Each repetition runs every tool of a task once, in an order that rotates from one repetition to
the next, so that slow drifts of the machine, and whatever the previous process left in the
caches or freed, touch all of them alike. One untimed run of each tool comes first. Inputs and
outputs live in /dev/shm so that the disk is not what is measured. Our own runs carry --timings,
and the medians of their stages are reported beside the totals.
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

PHOTO = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg"
WORK = "/dev/shm/palettelab-bench"
# The real ImageMagick: /usr/local/bin/convert on these machines is a wrapper of something else.
IM = shutil.which("convert-im6.q16")
TARGET = 8.0  # times faster than the fastest peer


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
    """Per task: (tool, command, output file), ours first."""
    o = f"{WORK}/out"
    ff = "ffmpeg -nostdin -y -v error"
    us = f"{ours} dither {bmp} --timings"
    return {
        "(a) 6 levels + 8x8 ordered dither -> GIF": [
            ("PaletteLab", f"{us} --levels 6 --ordered-dither --gif {o}.gif", f"{o}.gif"),
            ("ffmpeg paletteuse bayer", f"{ff} -i {bmp} -i {pal} -lavfi paletteuse=dither=bayer:bayer_scale=0 {o}-ff.gif", f"{o}-ff.gif"),
            ("netpbm ppmdither", f"bmptopnm -quiet {bmp} | ppmdither -quiet -dim 3 -red 6 -green 6 -blue 6 | ppmtogif -quiet > {o}-np.gif", f"{o}-np.gif"),
            ("ImageMagick -ordered-dither", f"{IM} {bmp} -ordered-dither o8x8,6 {o}-im.gif", f"{o}-im.gif"),
        ],
        "(b) 6 levels + 8x8 ordered dither -> BMP": [
            ("PaletteLab", f"{us} --levels 6 --ordered-dither --bmp {o}.bmp", f"{o}.bmp"),
            ("ffmpeg paletteuse bayer", f"{ff} -i {bmp} -i {pal} -lavfi paletteuse=dither=bayer:bayer_scale=0 -pix_fmt pal8 {o}-ff.bmp", f"{o}-ff.bmp"),
            ("netpbm ppmdither", f"bmptopnm -quiet {bmp} | ppmdither -quiet -dim 3 -red 6 -green 6 -blue 6 | ppmtobmp -quiet -bpp 8 > {o}-np.bmp", f"{o}-np.bmp"),
            ("ImageMagick -ordered-dither", f"{IM} {bmp} -ordered-dither o8x8,6 -type Palette BMP3:{o}-im.bmp", f"{o}-im.bmp"),
        ],
        "(c) plain 216-colour mapping -> BMP": [
            ("PaletteLab", f"{us} --levels 6 --bmp {o}.bmp", f"{o}.bmp"),
            ("netpbm pamdepth 5", f"bmptopnm -quiet {bmp} | pamdepth -quiet 5 | ppmtobmp -quiet -bpp 8 > {o}-np.bmp", f"{o}-np.bmp"),
            ("ImageMagick -posterize 6", f"{IM} {bmp} +dither -posterize 6 -type Palette BMP3:{o}-im.bmp", f"{o}-im.bmp"),
            ("ffmpeg paletteuse none", f"{ff} -i {bmp} -i {pal} -lavfi paletteuse=dither=none -pix_fmt pal8 {o}-ff.bmp", f"{o}-ff.bmp"),
        ],
        "(d) Optimal 256 colours, plain -> 8-bit file": [
            ("PaletteLab (GIF)", f"{us} --palette optimal --colors 256 --gif {o}.gif", f"{o}.gif"),
            ("pngquant --speed 10 (PNG)", f"pngquant --force --speed 10 --nofs 256 --output {o}-pq.png {png}", f"{o}-pq.png"),
            ("ImageMagick -colors 256 (GIF)", f"{IM} {bmp} +dither -colors 256 {o}-im.gif", f"{o}-im.gif"),
            ("ffmpeg palettegen+paletteuse (GIF)", f"{ff} -i {bmp} -lavfi 'split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=none' {o}-ff.gif", f"{o}-ff.gif"),
        ],
    }


STAGE = re.compile(r"^(\S.*?)\s+(-?[0-9.]+) ms$")


def run_once(cmd, out):
    """Wall time (s), peak resident memory (MB) and the stage lines printed on stderr."""
    if os.path.exists(out):
        os.remove(out)
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        raise RuntimeError(f"failed ({r.returncode}): {cmd}\n{r.stderr}")
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        raise RuntimeError(f"wrote no {out}: {cmd}\n{r.stderr}")
    lines = r.stderr.strip().splitlines()
    # /usr/bin/time reports the largest resident set of any one process of the command: for a
    # pipeline, that of its largest member.
    rss_kb = int(lines[-1])
    stages = {}
    for line in lines[:-1]:
        m = STAGE.match(line.strip())
        if m:
            stages[m.group(1)] = float(m.group(2))
    return dt, rss_kb / 1024.0, stages


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem_gib = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return (f"{platform.node()}: {cpu}, {os.cpu_count()} cores, {mem_gib:.0f} GiB, "
            f"{platform.platform()}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ours", required=True)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--results", default="bench/RESULTS.md")
    ap.add_argument("--only", default="", help="run only tasks whose name contains this")
    ap.add_argument("--sizes", default="24MP,12MP", help="inputs to run, comma-separated")
    ap.add_argument("--wait-quiet", type=int, default=300,
                    help="seconds to wait at most for a load average below 1 before starting")
    args = ap.parse_args()
    if not IM:
        sys.exit("ImageMagick's convert-im6.q16 is missing (install imagemagick)")
    ours = os.path.abspath(args.ours)

    inputs, pal = make_inputs()
    # Other work on a two-core machine slows every tool, and ours most, whose time is mostly
    # first touches of fresh memory: wait a while for a quiet machine, then measure anyway.
    deadline = time.time() + args.wait_quiet
    while os.getloadavg()[0] > 1.0 and time.time() < deadline:
        time.sleep(10)
    load_before = os.getloadavg()
    started = datetime.datetime.now()
    lines = []
    for size in args.sizes.split(","):
        bmp, png = inputs[size]
        for task, tools in tasks(ours, bmp, png, pal).items():
            if args.only and args.only not in task:
                continue
            times = {name: [] for name, _, _ in tools}
            mem = {name: 0.0 for name, _, _ in tools}
            stages = {}
            for name, cmd, out in tools:  # untimed: binaries and inputs into the caches
                run_once(cmd, out)
            for rep in range(args.reps):
                k = rep % len(tools)
                for name, cmd, out in tools[k:] + tools[:k]:
                    dt, rss, st = run_once(cmd, out)
                    times[name].append(dt)
                    mem[name] = max(mem[name], rss)
                    if name == tools[0][0]:
                        for s, v in st.items():
                            stages.setdefault(s, []).append(v)
            med = {n: statistics.median(v) for n, v in times.items()}
            our_name = tools[0][0]
            peers = [n for n, _, _ in tools[1:]]
            fastest = min(peers, key=lambda n: med[n])
            print(f"\n{size} {task}", flush=True)
            for n, _, _ in tools:
                ratio = "" if n == our_name else f"  peer/ours {med[n] / med[our_name]:.1f}x"
                print(f"  {n:38s} {med[n]:7.3f} s  {mem[n]:7.0f} MB{ratio}", flush=True)
            stage_med = {s: statistics.median(v) for s, v in stages.items()}
            print("  ours by stage (ms): " +
                  ", ".join(f"{s} {v:.0f}" for s, v in stage_med.items()), flush=True)
            lines.append((size, task, our_name, med[our_name], mem[our_name], fastest,
                          med[fastest], mem[fastest], med[fastest] / med[our_name],
                          {n: (med[n], mem[n]) for n, _, _ in tools}, stage_med))
    load_after = os.getloadavg()

    with open(args.results, "w") as f:
        f.write("# PaletteLab against its peers\n\n")
        f.write(f"Measured {started:%Y-%m-%d %H:%M} on {machine()}. "
                f"Load average before and after: {load_before[0]:.2f}, {load_after[0]:.2f}.\n\n")
        f.write(f"{args.reps} repetitions per task after one untimed run of each tool, the order "
                f"of the tools rotating from one repetition to the next; medians of whole-process "
                f"wall time, inputs and outputs on tmpfs. Input: a real photo "
                f"({os.path.basename(PHOTO)}, from Debian's mate-backgrounds) scaled to 12 and 24 "
                f"megapixels, 24-bit BMP (PNG for pngquant). Peak memory is the largest resident "
                f"set of any one process of the run (of the largest member of a pipeline). "
                f"Target: every task at least {TARGET:.0f}x faster than the fastest peer, and our "
                f"peak memory below 3x the 32-bpp picture (288 MB for 24 MP).\n\n")
        f.write("| input | task | ours (s) | ours (MB) | fastest peer | peer (s) | peer (MB) "
                "| peer/ours | target |\n")
        f.write("|---|---|---|---|---|---|---|---|---|\n")
        for size, task, on, ot, om, fp, ft, fm, ratio, _, _ in lines:
            met = "met" if ratio >= TARGET else f"missed by {TARGET / ratio:.2f}x"
            f.write(f"| {size} | {task} | {ot:.3f} | {om:.0f} | {fp} | {ft:.3f} | {fm:.0f} "
                    f"| {ratio:.1f}x | {met} |\n")
        f.write("\nOur stages (medians, ms; `--timings`, measured inside the process, so process "
                "start and exit are the difference to the whole-process time):\n\n")
        for size, task, *_, stage_med in lines:
            f.write(f"- {size} {task}: " +
                    ", ".join(f"{s} {v:.0f}" for s, v in stage_med.items()) + "\n")
        f.write("\nAll tools:\n\n| input | task | tool | median (s) | peak (MB) |\n"
                "|---|---|---|---|---|\n")
        for size, task, *_, allt, _ in lines:
            for n, (t, m) in allt.items():
                f.write(f"| {size} | {task} | {n} | {t:.3f} | {m:.0f} |\n")
    print(f"\nwrote {args.results}")


if __name__ == "__main__":
    sys.exit(main())
