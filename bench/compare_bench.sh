#!/usr/bin/env bash
# `palettelab compare` with its default list against pngquant reducing the same picture once, and
# compare's --jobs 2 against --jobs 1, on a 24-megapixel photo, whole processes, in one run.
# Repetitions alternate between the commands (so a change in the machine's load falls on all of
# them) and the best of each is kept; the load average is printed before and after.
#   bench/compare_bench.sh [PALETTELAB] [REPS]
# PALETTELAB defaults to a Release build in build/release (built when missing); REPS to 3.
# BASE=OTHER_PALETTELAB adds that build's `compare` (default list) to the same run, for a
# before-and-after. ONLY="0 1" runs only those commands of the list below (pngquant is 0 and
# always runs), for a shorter run on a loaded machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-}
reps=${2:-3}
if [ -z "$bin" ]; then
    scripts/setup.sh imagemagick pngquant mate-backgrounds >&2
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPALETTELAB_TESTS=OFF \
        -DPALETTELAB_BENCH=OFF >/dev/null
    cmake --build build/release --target palettelab -j2 >&2
    bin=build/release/palettelab
fi
work=${COMPARE_BENCH_DIR:-/tmp/palettelab-compare-bench}
mkdir -p "$work"
source=${COMPARE_BENCH_SOURCE:-/usr/share/backgrounds/mate/nature/Garden.jpg}
# The same pixels for both: the JPEG compare reads and the PNG pngquant reads (it reads no JPEG).
if [ ! -s "$work/photo24.png" ]; then
    convert "$source" -resize 6000x4000! -quality 92 "$work/photo24.jpg"
    convert "$work/photo24.jpg" "$work/photo24.png"
fi

export bin work BASE
names=("pngquant" "compare" "compare --jobs 1" "compare --no-png" "compare --no-png --jobs 1"
    "compare, PNG at default")
[ -n "${BASE:-}" ] && names+=("BASE compare")
run() {
    case $1 in
    0) pngquant --force --output "$work/pngquant.png" "$work/photo24.png" ;;
    1) "$bin" compare "$work/photo24.jpg" --jobs 2 ;;
    2) "$bin" compare "$work/photo24.jpg" --jobs 1 ;;
    3) "$bin" compare "$work/photo24.jpg" --jobs 2 --no-png ;;
    4) "$bin" compare "$work/photo24.jpg" --jobs 1 --no-png ;;
    5) "$bin" compare "$work/photo24.jpg" --jobs 2 --png-compression default ;;
    6) "$BASE" compare "$work/photo24.jpg" --jobs 2 ;;
    esac
}
declare -a best cpu
chosen=("${!names[@]}")
if [ -n "${ONLY:-}" ]; then read -r -a chosen <<<"0 ${ONLY}"; fi
echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= reps; r++)); do
    for i in $(printf '%s\n' "${chosen[@]}" | awk '!seen[$0]++'); do
        # Wall time is what a user waits; processor time (user + system, all threads) is what
        # the work costs, and moves less when other processes share the cores.
        /usr/bin/time -f "%e %U %S" -o "$work/time.txt" bash -c "$(declare -f run); run $i" \
            >/dev/null
        read -r wall user sys <"$work/time.txt"
        ms=$(echo "$wall * 1000 / 1" | bc)
        c=$(echo "($user + $sys) * 1000 / 1" | bc)
        if [ -z "${best[$i]:-}" ] || [ "$ms" -lt "${best[$i]}" ]; then best[$i]=$ms; fi
        if [ -z "${cpu[$i]:-}" ] || [ "$c" -lt "${cpu[$i]}" ]; then cpu[$i]=$c; fi
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "24-megapixel photo ($work/photo24.*), best of $reps, whole processes:"
for i in "${!names[@]}"; do
    [ -n "${best[$i]:-}" ] || continue
    printf '  %-28s %8.2f s %6.2fx pngquant   processor %7.2f s %6.2fx pngquant\n' \
        "${names[$i]}" "$(echo "${best[$i]} / 1000" | bc -l)" \
        "$(echo "${best[$i]} / ${best[0]}" | bc -l)" "$(echo "${cpu[$i]} / 1000" | bc -l)" \
        "$(echo "${cpu[$i]} / ${cpu[0]}" | bc -l)"
done
if [ -n "${best[1]:-}" ] && [ -n "${best[2]:-}" ] && [ -n "${best[3]:-}" ] && [ -n "${best[4]:-}" ]; then
    printf 'compare --jobs 2 is %.2fx as fast as --jobs 1 (%.2fx with --no-png)\n' \
        "$(echo "${best[2]} / ${best[1]}" | bc -l)" "$(echo "${best[4]} / ${best[3]}" | bc -l)"
fi
