#!/usr/bin/env bash
# Our PNG writer against optipng -o2 and zopflipng on the same indices and palette, in one run:
#   - the photos of mate-backgrounds (nature), each reduced by our program to 256, 64 and 16
#     colours (optimal palette, 8-bpp BMP), and a 24-megapixel mosaic of them at their own
#     resolution reduced to 256 colours, plainly and (mosaic24_rfs) with the refined palette and
#     Floyd-Steinberg;
#   - our PNG at the default setting is written, then optipng -o2 and zopflipng (filter 0, as
#     ours mostly is, and ZOPFLI_ITERATIONS iterations, default 5) re-compress that very file;
#     the targets: default / optipng at most 1.00 (median) and 1.02 (every file), max / optipng
#     at most 0.94 (median);
#   - the encode times (best of REPS, in memory) of our PNG at the default on two threads (wall
#     and the process's processor time) and on one, of max on two, and of our GIF encoder on
#     the same surface (one thread), for scale.
#
#   bench/png_compare.sh [REPS]      (default 3; ZOPFLI=0 leaves zopflipng out)
# The build goes to $PNG_BENCH_BUILD (default build/png_bench), the inputs and outputs below it.
set -euo pipefail
cd "$(dirname "$0")/.."
reps="${1:-3}"
iterations="${ZOPFLI_ITERATIONS:-5}"
build="${PNG_BENCH_BUILD:-build/png_bench}"
scripts/setup.sh optipng zopfli imagemagick mate-backgrounds libbenchmark-dev >&2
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
[ -f "$inputs/mosaic24_rfs.bmp" ] ||
    "$build/palettelab" dither "$inputs/mosaic24.src.bmp" --palette refined \
        --dither floyd-steinberg --bmp "$inputs/mosaic24_rfs.bmp" >/dev/null

mapfile -t bmps < <(ls "$inputs"/*_c*.bmp "$inputs"/*_rfs.bmp | sort)
"$build/bench/bench_png_compare" "$out" "$reps" "${bmps[@]}" >"$out/ours.txt"

echo "# PNG writer against optipng -o2 and zopflipng (same indices and palette), best of $reps"
echo "# machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# zopflipng: --filters=0 --iterations=$iterations"
fmt='%-18s %9s %4s %9s %9s %6s %9s %6s %9s %6s %7s %7s %7s %7s %6s %6s %6s\n'
printf "$fmt" picture size cols default optipng ratio zopfli d/zop max ratio d_ms_2t d_cpu \
    d_ms_1t max_ms gif_ms opt_s zop_s
: >"$out/ratios.txt"
while read -r name w h used bytesD msD cpuD msD1 bytesM msM gifBytes gifMs; do
    t0=$(date +%s%N)
    optipng -o2 -quiet -force -out "$out/$name.opt.png" "$out/$name.png"
    t1=$(date +%s%N)
    opt=$(stat -c %s "$out/$name.opt.png")
    zop=- zopS=- rz=-
    if [ "${ZOPFLI:-1}" != 0 ]; then
        zopflipng -y --filters=0 --iterations="$iterations" "$out/$name.png" \
            "$out/$name.zop.png" >/dev/null
        t2=$(date +%s%N)
        zop=$(stat -c %s "$out/$name.zop.png")
        zopS=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
        rz=$(awk -v a="$bytesD" -v b="$zop" 'BEGIN { printf "%.4f", a / b }')
    fi
    rd=$(awk -v a="$bytesD" -v b="$opt" 'BEGIN { printf "%.4f", a / b }')
    rm=$(awk -v a="$bytesM" -v b="$opt" 'BEGIN { printf "%.4f", a / b }')
    echo "$name $rd $rm $rz" >>"$out/ratios.txt"
    printf "$fmt" "$name" "${w}x$h" "$used" "$bytesD" "$opt" "$rd" "$zop" "$rz" "$bytesM" "$rm" \
        "$msD" "$cpuD" "$msD1" "$msM" "$gifMs" \
        "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')" "$zopS"
done <"$out/ours.txt"

echo
# The size targets over the optimal-palette corpus (the refined + Floyd-Steinberg mosaic is
# there for the time target and left out of them).
grep -v '_rfs ' "$out/ratios.txt" | awk '
    function median(a, n,   i, j, t) {
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { ++n; d[n] = $2; m[n] = $3; if ($2 > worst) worst = $2; if ($4 != "-") { ++k; z[k] = $4 } }
    END {
        printf "default / optipng: median %.4f, worst %.4f (targets <= 1.00 and <= 1.02)\n", median(d, n), worst
        printf "max / optipng: median %.4f (target <= 0.94)\n", median(m, n)
        if (k) printf "default / zopflipng: median %.4f\n", median(z, k)
    }'
