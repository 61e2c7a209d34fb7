#!/usr/bin/env python3
"""Renders a `palettelab compare --report` page in headless Chromium and checks it.

Usage: check_compare_report.py PALETTELAB WORKDIR [--input PICTURE] [--screenshot PNG]

Without --input a photograph-like picture is drawn with Pillow. The page must load with nothing
on the browser's console; every picture the rendered page references must be a file beside it
that Pillow decodes, at the size the page gives; the page must reference nothing outside its
folder; the screenshot must show something. The console capture itself is checked too, on a
page with a script error, so that a silent browser cannot pass for a clean page.
Exit status 0 when every check holds, 1 otherwise (each failure on a line), 77 without Chromium.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from PIL import Image

BROWSER_NAMES = ("chromium", "chromium-browser")


def browser():
    for name in BROWSER_NAMES:
        path = shutil.which(name)
        if path:
            return path
    return None


def run_browser(exe, url, home, extra):
    """Returns (stdout, console lines) of one headless run."""
    args = [exe, "--headless", "--no-sandbox", "--disable-gpu",
            "--disable-background-networking", "--disable-extensions", "--no-first-run",
            "--hide-scrollbars", "--enable-logging=stderr", "--v=0"] + extra + [url]
    env = dict(os.environ, HOME=home)
    proc = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    console = [line for line in proc.stderr.splitlines()
               if ":CONSOLE" in line or "Failed to load resource" in line]
    return proc.stdout, console


def photo_like(path):
    w, h = 720, 480
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            n = (x * 2654435761 ^ y * 40503) & 15
            if 420 <= x < 620 and 200 <= y < 400:  # a textured patch
                v = 220 if ((x // 3 + y // 3) & 1) else 40
                px[x, y] = (v, 255 - v, (x * 3) & 255)
            else:
                px[x, y] = (x * 255 // w, 60 + y * 150 // h + n, 200 - (x + y) * 120 // (w + h))
    img.save(path)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    palettelab, work = sys.argv[1], sys.argv[2]
    picture, screenshot = None, None
    rest = sys.argv[3:]
    while rest:
        if rest[0] == "--input" and len(rest) > 1:
            picture, rest = rest[1], rest[2:]
        elif rest[0] == "--screenshot" and len(rest) > 1:
            screenshot, rest = rest[1], rest[2:]
        else:
            print("unknown argument", rest[0])
            return 2
    exe = browser()
    if not exe:
        print("chromium is not installed")
        return 77
    os.makedirs(work, exist_ok=True)
    home = tempfile.mkdtemp(dir=work, prefix="home-")
    failures = []

    # The console capture sees a script error. The browser checks that while the report is made
    # (a browser's start is mostly waiting, and so is the suite's time).
    bad = os.path.join(work, "bad.html")
    with open(bad, "w") as f:
        f.write("<!DOCTYPE html><title>t</title><script>notDefinedAnywhere();</script>")
    bad_console = []
    bad_run = threading.Thread(target=lambda: bad_console.extend(
        run_browser(exe, "file://" + bad, home, ["--dump-dom"])[1]))
    bad_run.start()

    if picture is None:
        picture = os.path.join(work, "photo.bmp")
        photo_like(picture)
    report = os.path.join(work, "report")
    shutil.rmtree(report, ignore_errors=True)
    proc = subprocess.run([palettelab, "compare", picture, "--report", report],
                          capture_output=True, text=True, timeout=600)
    bad_run.join()
    if not any("notDefinedAnywhere" in line for line in bad_console):
        failures.append("the browser's console is not captured: a script error went unseen")
    if proc.returncode != 0:
        print("compare failed:", proc.stderr.strip())
        return 1
    page = os.path.join(report, "index.html")
    url = "file://" + os.path.abspath(page)

    # One run of the browser both prints the page's document and takes its screenshot.
    shot = screenshot or os.path.join(work, "report.png")
    dom, console = run_browser(exe, url, home, ["--dump-dom", "--window-size=1240,1300",
                                                "--screenshot=" + os.path.abspath(shot)])
    for line in console:
        failures.append("console: " + line)
    if "<svg" not in dom or "<table" not in dom:
        failures.append("the rendered page has no chart or no table")
    with open(page, encoding="utf-8") as f:
        source = f.read()
    if re.search(r"<(script|link|iframe|object|embed)\b", source, re.I):
        failures.append("the page loads something: script, link, iframe, object or embed")
    if re.search(r"url\(|@import|https?://(?!www\.w3\.org/2000/svg)", source):
        failures.append("the page refers to something outside its folder")

    images = re.findall(r'<img src="([^"]+)" width="(\d+)" height="(\d+)"', dom)
    links = re.findall(r'href="([^"]+)"', dom)
    if len(images) < 2:
        failures.append("the page shows %d pictures" % len(images))
    for name in [i[0] for i in images] + links:
        if "/" in name or ":" in name:
            failures.append("%s is not a file beside the page" % name)
            continue
        path = os.path.join(report, name)
        if not os.path.isfile(path):
            failures.append("%s is missing" % name)
            continue
        try:
            with Image.open(path) as im:
                im.load()
                size = im.size
        except Exception as e:  # any refusal is the failure being looked for
            failures.append("%s does not decode: %s" % (name, e))
            continue
        for src, w, h in images:
            if src == name and size != (int(w), int(h)):
                failures.append("%s is %dx%d, shown as %sx%s" % (name, size[0], size[1], w, h))

    try:
        with Image.open(shot) as im:
            colours = im.convert("RGB").getcolors(1 << 20)
            if colours is not None and len(colours) < 50:
                failures.append("the screenshot is nearly blank (%d colours)" % len(colours))
    except Exception as e:
        failures.append("no screenshot: %s" % e)

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
