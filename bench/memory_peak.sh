#!/usr/bin/env bash
# Peak memory of the command line on a 24-megapixel picture (6000 x 4000), measured with
# /usr/bin/time -v, against a budget of three times the picture's 32-bpp size (288,000,000 bytes):
# the decoded picture, the 8-bpp result and the working copies must fit in that.
#   bench/memory_peak.sh [BINARY]     (default: a Release build in build/release)
# The input is a real photo scaled with ImageMagick, written as a BMP and as a JPEG, so that both
# decoders are measured. Prints one line per run and exits 1 when any run is over budget.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh imagemagick mate-backgrounds time >&2

binary="${1:-}"
if [ -z "$binary" ]; then
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPALETTELAB_TESTS=OFF \
        -DPALETTELAB_BENCH=OFF >/dev/null
    cmake --build build/release --target palettelab -j"$(nproc)" >&2
    binary=build/release/palettelab
fi

width=6000 height=4000
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# ImageMagick itself, not a wrapper found earlier on the path.
/usr/bin/convert "$photo" -resize "${width}x${height}!" "BMP3:$work/input.bmp"
/usr/bin/convert "$work/input.bmp" -quality 90 "$work/input.jpg"

budget=$((3 * 4 * width * height))
echo "picture ${width} x ${height}; budget 3 x 32-bpp size = $budget bytes ($((budget / 1048576)) MiB)"
status=0
run() {
    local label="$1"
    shift
    local peak_kib
    peak_kib="$(/usr/bin/time -v "$binary" dither "$@" --bmp "$work/out.bmp" --gif "$work/out.gif" \
        2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')"
    local peak=$((peak_kib * 1024))
    local verdict=ok
    if [ "$peak" -gt "$budget" ]; then verdict="OVER BUDGET"; status=1; fi
    printf '%-40s peak %11d bytes (%4d MiB) = %3d%% of budget  %s\n' "$label" "$peak" \
        $((peak / 1048576)) $((peak * 100 / budget)) "$verdict"
}
for input in input.bmp input.jpg; do
    run "$input, Halftone" "$work/$input"
    run "$input, Optimal 256, ordered dither" "$work/$input" --palette optimal --ordered-dither \
        --optimize-gif-palette
done
exit $status
