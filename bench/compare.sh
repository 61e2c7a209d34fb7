#!/usr/bin/env bash
# Times our command line against the tools a user would otherwise pick, on the same real photo,
# in one run with alternating repetitions, and writes bench/RESULTS.md.
#   bench/compare.sh [REPS]        (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh ffmpeg imagemagick netpbm pngquant mate-backgrounds time >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPALETTELAB_TESTS=OFF -DPALETTELAB_BENCH=OFF >/dev/null
cmake --build build/release --target palettelab -j"$(nproc)" >&2
exec /usr/bin/python3 bench/compare.py --ours build/release/palettelab --reps "${1:-5}" --results bench/RESULTS.md
