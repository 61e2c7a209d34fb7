// The two palette-side costs of an Optimal Dither: building the palette from the 150 x 150
// extraction copy, and filling the 4,096-cell lookup cube of a 256-entry palette.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "remap/mRemap8bpp.h"

namespace {

// A photo-like 150 x 150 picture: gradients plus noise, thousands of distinct colours.
void FillPhoto(cDIB& dib) {
    if (!dib.Create(150, 150, 32)) std::abort();
    uint32_t s = 3;
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 150; ++x) {
            s = s * 1664525u + 1013904223u;
            const int n = int(s >> 27) - 16;
            uint8_t* p = dib.lpBits() + (y * 150 + x) * 4;
            p[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x / 20.0 + y / 35.0)) + n, 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 1.7) + n, 0, 255));
            p[2] = uint8_t(std::clamp(int(x * 1.5 + y * 0.2) + n, 0, 255));
        }
}

void BM_CreateOptimal256(benchmark::State& state) {
    cDIB dib;
    FillPhoto(dib);
    cPal8bpp pal;
    const bool weighted = state.range(0) != 0;
    for (auto _ : state) {
        if (weighted)
            pal.CreateOptimal(dib, 256, 8, 0.36f, 0.436f, 0.341f);
        else
            pal.CreateOptimal(dib, 256, 8);
        benchmark::DoNotOptimize(pal.lpPalette());
    }
    state.counters["entries"] = pal.Entries();
}

void BM_BuildLookupCube256(benchmark::State& state) {
    cDIB dib;
    FillPhoto(dib);
    cPal8bpp pal;
    pal.CreateOptimal(dib, 256, 8);
    for (auto _ : state) {
        mRemap8bpp::BuildLookupCube(pal);
        benchmark::DoNotOptimize(mRemap8bpp::LookupCube(0));
    }
    state.counters["entries"] = pal.Entries();
}

BENCHMARK(BM_CreateOptimal256)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildLookupCube256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
