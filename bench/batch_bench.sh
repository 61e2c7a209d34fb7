#!/usr/bin/env bash
# The batch command against itself and against one process per picture, in one run:
# 200 JPEGs of about one megapixel (crops of real photos, made with ImageMagick) reduced to GIF
#   A: palettelab dither *.jpg --out-dir out --jobs 2
#   B: palettelab dither *.jpg --out-dir out --jobs 1
#   C: one `palettelab dither X.jpg --gif out/X.gif` after another
# Best of 3 runs each; prints the times, the ratios B/A (target >= 1.7) and C/A (target >= 3),
# and the load average before and after, since the machine may be shared.
#   bench/batch_bench.sh [BINARY] [-- EXTRA DITHER OPTIONS]
# (default binary: build/png_bench/palettelab, else a Release build in build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh imagemagick mate-backgrounds >&2

binary="${1:-}"
[ "$binary" = "--" ] && binary=""
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
extra=("$@")
if [ -z "$binary" ]; then
    if [ -x build/png_bench/palettelab ]; then
        binary=build/png_bench/palettelab
    else
        cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPALETTELAB_TESTS=OFF \
            -DPALETTELAB_BENCH=OFF >/dev/null
        cmake --build build/release --target palettelab -j2 >&2
        binary=build/release/palettelab
    fi
fi
binary="$(realpath "$binary")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
# 20 crops of 1200 x 850 (1.02 megapixels) from each of 10 photos, at two scales, as JPEG.
# ImageMagick itself, not a wrapper found earlier on the path.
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
count=$(ls "$work/in" | wc -l)
echo "$count pictures of 1200 x 850 (JPEG, $(du -sh "$work/in" | cut -f1)); binary $binary"
echo "options: --gif ${extra[*]:-}"
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
# CPU: the CPU seconds (user + system) this shell's children have used so far. `times` must run
# in this shell itself, not in a pipe or a $(...), which would be a shell of their own.
cpu_now() {
    times >"$work/times"
    CPU=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; ++i) { split($i, t, /[ms]/);
        s += t[1] * 60 + t[2] } printf "%.3f", s }' "$work/times")
}
best() { # best of 3 of a shell command: "wall-seconds cpu-seconds" of the fastest run
    local best="" cpu="" t0 t1 c0 c1 t
    for _ in 1 2 3; do
        rm -rf "$work/out"
        mkdir -p "$work/out"
        cpu_now
        c0=$CPU
        t0=$(now)
        eval "$1" >/dev/null 2>&1
        t1=$(now)
        cpu_now
        c1=$CPU
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then
            best=$t
            cpu=$(echo "$c1 - $c0" | bc -l)
        fi
    done
    echo "$best $cpu"
}
cd "$work/in"
read -r a a_cpu < <(best '"$binary" dither *.jpg --out-dir "$work/out" --jobs 2 "${extra[@]}"')
[ "$(ls "$work/out" | wc -l)" = "$count" ] || { echo "batch wrote $(ls "$work/out" | wc -l) files"; exit 1; }
read -r b b_cpu < <(best '"$binary" dither *.jpg --out-dir "$work/out" --jobs 1 "${extra[@]}"')
read -r c c_cpu < <(best 'for f in *.jpg; do "$binary" dither "$f" --gif "$work/out/${f%.*}.gif" "${extra[@]}"; done')
# The CPU time says what the work costs whatever else the machine runs; the wall time is what
# the ratios compare.
line() {
    printf '%-46s %7.2f s  %6.1f pictures/s  (CPU %6.2f s)\n' "$1" "$2" "$(echo "$count / $2" | bc -l)" "$3"
}
line "A  batch --jobs 2" "$a" "$a_cpu"
line "B  batch --jobs 1" "$b" "$b_cpu"
line "C  one process per picture, one after another" "$c" "$c_cpu"
printf 'B / A = %.2f  (target >= 1.7)\n' "$(echo "$b / $a" | bc -l)"
printf 'C / A = %.2f  (target >= 3)\n' "$(echo "$c / $a" | bc -l)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
