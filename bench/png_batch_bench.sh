#!/usr/bin/env bash
# The batch writing PNGs, one build against another, in one run: the 200 JPEGs of
# bench/batch_bench.sh (crops of about one megapixel) reduced to the halftone palette without
# dither (named on the command line: the default was that when the PNG writer was first timed
# and is the refined palette with Floyd-Steinberg since, which is not the writer's cost) and
# written as PNG, `--out-dir --format png --jobs 2`, at each PNG compression setting the new
# build has. Repetitions alternate between the builds; the best of REPS is kept, with its
# processor time, and the load average is printed before and after.
#   bench/png_batch_bench.sh BASE_PALETTELAB NEW_PALETTELAB [REPS]
# MAX=0 leaves out the run at --png-compression max.
set -euo pipefail
cd "$(dirname "$0")/.."
base="$(realpath "$1")"
new="$(realpath "$2")"
reps="${3:-3}"
scripts/setup.sh imagemagick mate-backgrounds >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
n=0
for photo in /usr/share/backgrounds/mate/nature/*.jpg; do
    for scale in 2400 1800; do
        /usr/bin/convert "$photo" -resize "${scale}x" "$work/scaled.ppm"
        read -r w h < <(/usr/bin/identify -format '%w %h\n' "$work/scaled.ppm")
        for i in 0 1 2 3 4 5 6 7 8 9; do
            [ "$n" -ge 200 ] && break 3
            x=$(((w - 1200) * i / 9))
            y=$(((h - 850) * ((i * 7) % 10) / 9))
            /usr/bin/convert "$work/scaled.ppm" -crop "1200x850+$x+$y" +repage -quality 90 \
                "$work/in/p$(printf %03d "$n").jpg"
            n=$((n + 1))
        done
    done
done
echo "$(ls "$work/in" | wc -l) pictures of 1200 x 850 to PNG, --jobs 2, best of $reps"
echo "base $base; new $new"
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

settings="--palette halftone --dither none"
names=("base" "new (default)" "new (--png-compression max)")
commands=("\"$base\" dither *.jpg $settings --out-dir \"$work/out\" --format png --jobs 2 --force"
    "\"$new\" dither *.jpg $settings --out-dir \"$work/out\" --format png --jobs 2 --force"
    "\"$new\" dither *.jpg $settings --out-dir \"$work/out\" --format png --jobs 2 --force --png-compression max")
if [ "${MAX:-1}" = 0 ]; then
    unset 'names[2]' 'commands[2]'
fi
declare -a best cpu bytes
cd "$work/in"
for ((r = 1; r <= reps; r++)); do
    for i in "${!names[@]}"; do
        rm -rf "$work/out"
        /usr/bin/time -f "%e %U %S" -o "$work/time.txt" bash -c "${commands[$i]}" >/dev/null 2>&1
        read -r wall user sys <"$work/time.txt"
        [ "$(ls "$work/out" | wc -l)" = 200 ] || { echo "${names[$i]}: not 200 files"; exit 1; }
        if [ -z "${best[$i]:-}" ] || [ "$(echo "$wall < ${best[$i]}" | bc -l)" = 1 ]; then
            best[$i]=$wall
            cpu[$i]=$(echo "$user + $sys" | bc -l)
        fi
        bytes[$i]=$(du -cb "$work"/out/*.png | tail -1 | cut -f1)
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!names[@]}"; do
    printf '  %-30s %7.2f s  (processor %7.2f s)  %10d bytes  %5.2fx as fast as base\n' \
        "${names[$i]}" "${best[$i]}" "${cpu[$i]}" "${bytes[$i]}" \
        "$(echo "${best[0]} / ${best[$i]}" | bc -l)"
done
