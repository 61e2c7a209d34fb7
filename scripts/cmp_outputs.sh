#!/usr/bin/env bash
# Runs two builds of palettelab over the same table of settings and compares every file they
# write, byte for byte: the classic paths (which run the window's own Dither command), every
# other palette and dither, the GIF writer's options and the batch. For checking that a change
# leaves the output alone.
#
#   scripts/cmp_outputs.sh BEFORE/palettelab AFTER/palettelab [WORKDIR]
#
# Prints one line per setting and a summary; exits 1 when any file differs or one build fails
# where the other does not.
set -euo pipefail
before="$1"
after="$2"
work="${3:-$(mktemp -d)}"
mkdir -p "$work/pics"
export QT_QPA_PLATFORM=offscreen

# Three pictures: a smooth photo-like one, a graphic of flat colours (what preserving exact
# colours keeps) and a larger one, which the loops split in two bands of rows.
python3 - "$work/pics" <<'PY'
import sys, math, random, struct
out = sys.argv[1]
def bmp(path, w, h, px):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = px(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - w * 3)
        data += line
    head = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    open(path, "wb").write(head + info + data)
random.seed(5)
def photo(x, y, w=320, h=240):
    r = 128 + 100 * math.sin(x / 37.0) * math.cos(y / 23.0) + random.randint(-12, 12)
    g = 255 * y / h + random.randint(-8, 8)
    b = 255 * x / w * (0.5 + 0.5 * math.sin((x + y) / 50.0))
    c = lambda v: max(0, min(255, int(v)))
    return c(r), c(g), c(b)
bmp(f"{out}/photo.bmp", 320, 240, photo)
flat = [(255, 255, 255), (0, 0, 0), (200, 30, 30), (30, 120, 200), (250, 200, 0), (90, 90, 90)]
def graphic(x, y):
    if (x // 40 + y // 30) % 3 == 0: return flat[(x // 40) % len(flat)]
    if 100 < x < 220 and 60 < y < 180: return photo(x, y)
    return flat[(y // 30) % len(flat)]
bmp(f"{out}/graphic.bmp", 300, 200, graphic)
bmp(f"{out}/large.bmp", 1300, 900, lambda x, y: photo(x % 320, y % 240, 320, 240) if (x // 320 + y // 240) % 2 else graphic(x % 300, y % 200))
PY

# One setting per line: the arguments of `dither` after INPUT.
table=()
for l in 2 3 4 5 6; do
    for d in "" "--dither ordered"; do
        for p in "" "--preserve-exact-colors"; do table+=("--palette halftone --levels $l $d $p"); done
    done
done
for c in 8 16 256; do
    for w in "" "--weight-channels"; do
        for d in "" "--dither ordered"; do
            for p in "" "--preserve-exact-colors"; do
                table+=("--palette optimal --colors $c $w $d $p")
            done
        done
    done
done
table+=(
    "--palette optimal --colors 64 --dither floyd-steinberg"
    "--palette optimal --colors 64 --dither pattern"
    "--palette optimal --colors 64 --distance perceptual"
    "--palette halftone --levels 6 --dither blue-noise"
    "--palette halftone --levels 4 --distance perceptual"
)
for c in 2 16 256; do
    for d in none floyd-steinberg blue-noise pattern sierra-lite atkinson riemersma; do
        table+=("--palette refined --colors $c --dither $d")
    done
done
table+=(
    "--palette refined --colors 64 --dither floyd-steinberg --no-error-limit"
    "--palette refined --colors 64 --dither floyd-steinberg --dither-strength 0.5"
    "--palette refined --colors 64 --dither floyd-steinberg --preserve-exact-colors"
    "--palette refined --colors 64 --dither none --preserve-exact-colors"
    "--palette refined --colors 64 --distance perceptual"
    "--palette refined --colors 64 --dither floyd-steinberg --distance perceptual"
    "--palette median-cut --colors 32"
    "--palette wu --colors 32 --dither sierra-lite"
    "--palette neuquant --colors 64"
    "--palette optimal --colors 256 --optimize-gif-palette --interlaced --transparent 3"
    "--palette halftone --levels 6 --dither ordered --optimize-gif-palette --comment x"
    "--palette refined --colors 100 --optimize-gif-palette --transparent 7"
)

same=0
differ=0
for pic in photo graphic large; do
    for i in "${!table[@]}"; do
        args="${table[$i]}"
        for side in before after; do
            bin="$before"
            [ "$side" = after ] && bin="$after"
            dir="$work/$side/$pic/$i"
            mkdir -p "$dir"
            # shellcheck disable=SC2086
            if ! "$bin" dither "$work/pics/$pic.bmp" $args --bmp "$dir/o.bmp" --gif "$dir/o.gif" \
                --png "$dir/o.png" >"$dir/out.txt" 2>"$dir/err.txt"; then
                echo "exit $?" >"$dir/failed"
            fi
            # The texts without the times, which differ from run to run.
            grep -v ' time: ' "$dir/out.txt" >"$dir/text.txt" || true
        done
        ok=1
        for f in o.bmp o.gif o.png text.txt failed; do
            a="$work/before/$pic/$i/$f"
            b="$work/after/$pic/$i/$f"
            if [ -e "$a" ] || [ -e "$b" ]; then
                cmp -s "$a" "$b" || ok=0
            fi
        done
        if [ $ok = 1 ]; then
            same=$((same + 1))
        else
            differ=$((differ + 1))
            echo "DIFFERS: $pic: $args"
        fi
    done
done

# The batch: several pictures at once into every format.
for side in before after; do
    bin="$before"
    [ "$side" = after ] && bin="$after"
    for args in "--palette optimal --colors 128" "--palette refined --dither floyd-steinberg"; do
        dir="$work/$side/batch/${args// /_}"
        mkdir -p "$dir"
        # shellcheck disable=SC2086
        "$bin" dither "$work/pics/photo.bmp" "$work/pics/graphic.bmp" $args --out-dir "$dir" \
            --format bmp,gif,png --jobs 2 >/dev/null 2>&1 || echo failed >"$dir/failed"
    done
done
if diff -r -q "$work/before/batch" "$work/after/batch" >/dev/null; then
    same=$((same + 2))
else
    differ=$((differ + 1))
    echo "DIFFERS: the batch"
fi

echo "settings x pictures with identical outputs: $same; differing: $differ (files in $work)"
[ $differ = 0 ]
