#!/usr/bin/env bash
# Builds the core's tests and the application tests with ThreadSanitizer and runs the ones that
# start threads: reductions side by side, the two-band row loops, the encoders (the GIF's
# segments among them), the quality figures, the compare run and the batch command's workers
# (its tests run the program, built with the same flags; a report there ends it with TSan's exit
# status, which the tests see), and the Compare window. Slower than the ordinary suite, so not
# part of every CI run: run it after a change to anything threaded.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
flags="-fsanitize=thread -fno-omit-frame-pointer"
generator=()
if [ ! -f build/tsan/CMakeCache.txt ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B build/tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPALETTELAB_WERROR=ON -DPALETTELAB_BENCH=OFF -DPALETTELAB_TEST_SCOPE=all \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags"
cmake --build build/tsan -j"$(nproc)" --target reduce_tests remap_tests dither_tests \
    quality_tests quantize_tests codec_tests app_tests tst_CompareWindow
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen
# SmallestWithin.PicksWhatBruteForcePicks reduces a small picture in every candidate way, one
# after another, to hold the search to brute force: minutes under ThreadSanitizer for no thread
# that the other tests do not start. The
# search's threads still run here, in the other SmallestWithin test and in the command line's
# and the batch's --max-difference tests.
build/tsan/tests/reduce_tests --gtest_filter='-SmallestWithin.PicksWhatBruteForcePicks'
for t in remap_tests dither_tests quality_tests quantize_tests; do
    build/tsan/tests/$t
done
# The PNG tests whole; of the GIF tests those that do not read back with Qt's decoder, which runs
# threads of its own (not instrumented).
build/tsan/tests/codec_tests --gtest_filter='EncodePNG*:Png*:RgbPng*:SavePNG*:SegmentedGif.*:CompressImage.*'
build/tsan/tests/app_tests --gtest_filter='ReduceMatches*:CommandLine*:Batch*:Compare*:-CompareReportBrowser*'
# The Compare window: its run's threads hand rows to the window through Qt's queued calls, whose
# synchronisation lives in the uninstrumented Qt libraries (tests/tsan-qt.supp says which).
TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$PWD/tests/tsan-qt.supp" build/tsan/tests/tst_CompareWindow
