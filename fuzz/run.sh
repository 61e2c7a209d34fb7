#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (in build/libfuzzer) and runs one of them for
# a given time.
# Usage: fuzz/run.sh TARGET SECONDS [extra libFuzzer flags...]
#   TARGET: picture, gif_roundtrip or palette (the fuzz_ prefix may be given too).
# New inputs that widen coverage go to build/libfuzzer/corpus/TARGET (the seeds in
# fuzz/corpus/TARGET are read, never written); a crashing input is kept in
# build/libfuzzer/crashes/TARGET/. To keep one as a regression case, copy it into
# fuzz/corpus/TARGET/: the test suite replays every file there. The run is niced, so that it
# shares the machine politely.
set -euo pipefail
if [ $# -lt 2 ]; then
    sed -n '2,11p' "$0" >&2
    exit 2
fi
target="${1#fuzz_}"
seconds="$2"
shift 2
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/libfuzzer"
if [ ! -d "$root/fuzz/corpus/$target" ]; then
    echo "run.sh: no target '$target' (fuzz/corpus/$target is missing)" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPALETTELAB_FUZZ=ON -DPALETTELAB_TESTS=OFF -DPALETTELAB_BENCH=OFF >/dev/null
nice -n 10 cmake --build "$build" -j2 --target "fuzz_$target"

mkdir -p "$build/corpus/$target" "$build/crashes/$target"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
exec nice -n 10 "$build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target/" "$@" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target"
