#!/usr/bin/env bash
# Our PNG writer against optipng -o2 on the same indices and palette, in one run:
#   - the photos of mate-backgrounds (nature), each reduced by our program to 256, 64 and 16
#     colours (optimal palette, 8-bpp BMP), and a 24-megapixel mosaic of them at their own
#     resolution reduced to 256 colours;
#   - our PNG at level 9 (the writer's default) is written, then optipng -o2 re-compresses that
#     very file; the ratio ours / optipng is the size target (at most 1.01);
#   - the encode times (best of REPS, in memory) of our PNG on two threads and on one, of the
#     fast level given, and of our GIF encoder on the same surface (one thread): the time target
#     is PNG time / GIF time below 1 at 24 megapixels.
# optipng's own trial list for the mosaic is printed too: it shows what the filters and zlib
# strategies make of a palette picture.
#
#   bench/png_compare.sh [REPS] [FAST_LEVEL]      (defaults 3 and 3)
# The build goes to $PNG_BENCH_BUILD (default build/png_bench), the inputs and outputs below it.
set -euo pipefail
cd "$(dirname "$0")/.."
reps="${1:-3}"
fast="${2:-3}"
build="${PNG_BENCH_BUILD:-build/png_bench}"
scripts/setup.sh optipng imagemagick mate-backgrounds libbenchmark-dev >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALETTELAB_TESTS=OFF -DPALETTELAB_BENCH=ON \
    >/dev/null
cmake --build "$build" --target palettelab bench_png_compare -j2 >&2

photos=/usr/share/backgrounds/mate/nature
inputs="$build/png_inputs"
out="$build/png_out"
mkdir -p "$inputs" "$out"
rm -f "$out"/*.png

# Reduced pictures, made once and kept.
reduce() {  # SOURCE.bmp COLOURS NAME
    [ -f "$inputs/$3.bmp" ] ||
        "$build/palettelab" dither "$1" --palette optimal --colors "$2" --bmp "$inputs/$3.bmp" \
            >/dev/null
}
for jpg in "$photos"/*.jpg; do
    name="$(basename "$jpg" .jpg)"
    [ -f "$inputs/$name.src.bmp" ] || convert "$jpg" "BMP3:$inputs/$name.src.bmp"
    for c in 256 64 16; do reduce "$inputs/$name.src.bmp" "$c" "${name}_c$c"; done
done
if [ ! -f "$inputs/mosaic24.src.bmp" ]; then
    p="$photos"
    convert \( "$p/Aqua.jpg" "$p/Garden.jpg" "$p/LadyBird.jpg" +append \) \
        \( "$p/TwoWings.jpg" "$p/YellowFlower.jpg" "$p/Wood.jpg" -crop 2560x1600+0+0 +append \) \
        \( "$p/LadyBird.jpg" "$p/TwoWings.jpg" "$p/Garden.jpg" +append \) \
        -append -crop 6000x4000+0+0 +repage "BMP3:$inputs/mosaic24.src.bmp"
fi
reduce "$inputs/mosaic24.src.bmp" 256 mosaic24_c256

mapfile -t bmps < <(ls "$inputs"/*_c*.bmp | sort)
"$build/bench/bench_png_compare" "$out" "$reps" "$fast" "${bmps[@]}" >"$out/ours.txt"

echo "# PNG writer against optipng -o2 (same indices and palette), fast level $fast, best of $reps"
echo "# machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %9s %6s %10s %10s %7s %9s %9s %10s %7s %9s %8s %9s\n' picture size colours \
    ours_L9 optipng ratio L9_ms_2t L9_ms_1t "ours_L$fast" ratio "L${fast}_ms_2t" gif_ms \
    optipng_s
worst=0
while read -r name w h used bytes9 ms9 ms9one bytesF msF gifBytes gifMs; do
    t0=$(date +%s%N)
    optipng -o2 -quiet -force -out "$out/$name.opt.png" "$out/$name.png"
    t1=$(date +%s%N)
    opt=$(stat -c %s "$out/$name.opt.png")
    ratio=$(awk -v a="$bytes9" -v b="$opt" 'BEGIN { printf "%.4f", a / b }')
    ratioF=$(awk -v a="$bytesF" -v b="$opt" 'BEGIN { printf "%.4f", a / b }')
    worst=$(awk -v a="$ratio" -v b="$worst" 'BEGIN { print (a > b ? a : b) }')
    printf '%-22s %9s %6s %10s %10s %7s %9s %9s %10s %7s %9s %8s %9s\n' "$name" "${w}x$h" \
        "$used" "$bytes9" "$opt" "$ratio" "$ms9" "$ms9one" "$bytesF" "$ratioF" "$msF" "$gifMs" \
        "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')"
    if [ "$name" = mosaic24_c256 ]; then
        big="$ms9 $msF $gifMs"
    fi
done <"$out/ours.txt"

echo
echo "size target: worst ours_L9 / optipng = $worst (target <= 1.01)"
read -r ms9 msF gifMs <<<"$big"
awk -v a="$ms9" -v f="$msF" -v g="$gifMs" -v lv="$fast" 'BEGIN {
    printf "time target at 24 MP: PNG level 9 %.1f ms, level %d %.1f ms, GIF %.1f ms: " \
           "ratios %.2f and %.2f (target < 1)\n", a, lv, f, g, a / g, f / g }'
echo
echo "# optipng's trials on the 24-megapixel mosaic (its filters and strategies):"
optipng -o2 -full -v -force -out "$out/mosaic24_trials.png" "$out/mosaic24_c256.png" 2>&1 |
    sed -n '/^Trying:/,/^Selecting/p' | grep -v '^Selecting'
