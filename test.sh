#!/usr/bin/env bash
# Installs what is missing, builds PaletteLab with its tests and runs them with CTest, in two
# passes, so that every test is compiled and run once:
# - an ordinary build (build/test) of the program, the window, the benchmarks and the tests that
#   work through them: the command line's and the compare run's tests (which start the program),
#   the window's, and the format and install checks (PALETTELAB_TEST_SCOPE=rest);
# - a build with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan) of the tests of the
#   code that touches memory directly: the core's test programs (pixel loops, palettes, decoders,
#   writers), app_memory_tests (picture files read and written, bad input) and the fuzz corpora
#   (every picture format through the import, bad input included). Any report fails the run
#   (PALETTELAB_TEST_SCOPE=memory).
# Both build with line tables only (-g1): a failure's stack needs no more, and full debugging
# information costs a fifth of the compile time. The sanitizer build optimises at -O1: at -O2 the
# instrumented code takes about twice as long to compile, more than its tests gain in speed.
# A developer's own tree keeps PALETTELAB_TEST_SCOPE=all, which builds every test without
# sanitizers.
# PALETTELAB_SKIP_SANITIZE=1 ./test.sh runs only an ordinary pass, of every test
# (PALETTELAB_TEST_SCOPE=all).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

# Ninja for new build folders (it starts compiling sooner and keeps both cores busy); a folder
# made earlier keeps its own generator.
configure() {
    local dir="$1"
    shift
    local generator=()
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
        generator=(-G Ninja)
    fi
    cmake -S . -B "$dir" "${generator[@]}" "$@"
}

scope=rest
if [ "${PALETTELAB_SKIP_SANITIZE:-0}" = 1 ]; then scope=all; fi
configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALETTELAB_WERROR=ON \
    -DPALETTELAB_TEST_SCOPE="$scope" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

if [ "${PALETTELAB_SKIP_SANITIZE:-0}" = 1 ]; then exit 0; fi

# Test discovery runs the test programs during the build, so the options are set before it.
# Leaks are errors; the leaks that the system libraries keep on purpose until exit are listed in
# tests/lsan.supp.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALETTELAB_WERROR=ON \
    -DPALETTELAB_SANITIZE=ON -DPALETTELAB_BENCH=OFF -DPALETTELAB_TEST_SCOPE=memory \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"
