#!/usr/bin/env bash
# Installs what is missing, builds PaletteLab in Release and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPALETTELAB_TESTS=OFF >/dev/null
cmake --build build/release --target palettelab -j"$(nproc)" >&2
exec build/release/palettelab "$@"
