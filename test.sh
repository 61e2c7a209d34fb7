#!/usr/bin/env bash
# Installs what is missing, builds PaletteLab with its tests and runs every test with CTest:
# once in an ordinary build, then once more built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run.
# PALETTELAB_SKIP_SANITIZE=1 ./test.sh runs the ordinary pass only.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALETTELAB_WERROR=ON
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

if [ "${PALETTELAB_SKIP_SANITIZE:-0}" = 1 ]; then exit 0; fi

# The sanitizer pass builds the test programs only (no benchmarks). Test discovery runs the
# test programs during the build, so the options are set before it. Leaks are errors; the
# leaks that the system libraries keep on purpose until exit are listed in tests/lsan.supp.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALETTELAB_WERROR=ON \
    -DPALETTELAB_SANITIZE=ON -DPALETTELAB_BENCH=OFF
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"
