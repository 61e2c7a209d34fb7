#!/usr/bin/env bash
# `palettelab compare` (default list, --jobs 2) of two builds against one pngquant run on the
# same 24-megapixel photo, whole processes, in one run: the repetitions alternate between the
# three commands, so a change in the machine's load falls on all of them, and the medians of
# wall and processor time are printed with the load average before and after.
#   bench/compare_share_bench.sh BEFORE/palettelab AFTER/palettelab [REPS]
set -euo pipefail
before="$1"
after="$2"
reps=${3:-5}
work=${COMPARE_BENCH_DIR:-/tmp/palettelab-compare-share}
mkdir -p "$work"
source=${COMPARE_BENCH_SOURCE:-/usr/share/backgrounds/mate/nature/Garden.jpg}
if [ ! -s "$work/photo24.png" ]; then
    convert "$source" -resize 6000x4000! -quality 92 "$work/photo24.jpg"
    convert "$work/photo24.jpg" "$work/photo24.png"
fi
names=("pngquant" "compare, before" "compare, after")
run() {
    case $1 in
    0) pngquant --force --output "$work/pngquant.png" "$work/photo24.png" ;;
    1) "$before" compare "$work/photo24.jpg" --jobs 2 ;;
    2) "$after" compare "$work/photo24.jpg" --jobs 2 ;;
    esac
}
declare -A walls cpus
echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= reps; r++)); do
    for i in 0 1 2; do
        /usr/bin/time -f "%e %U %S" -o "$work/time.txt" bash -c "$(declare -f run); \
            before='$before' after='$after' work='$work' run $i" >/dev/null
        read -r wall user sys <"$work/time.txt"
        walls[$i]+="$(echo "$wall * 1000 / 1" | bc) "
        cpus[$i]+="$(echo "($user + $sys) * 1000 / 1" | bc) "
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-18s %12s %12s   %s\n' command "wall ms" "cpu ms" "(medians of $reps; all walls)"
for i in 0 1 2; do
    printf '%-18s %12s %12s   %s\n' "${names[$i]}" "$(echo "${walls[$i]}" | median)" \
        "$(echo "${cpus[$i]}" | median)" "${walls[$i]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
