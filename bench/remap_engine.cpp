// Remap throughput on a 6000 x 4000 photo-like picture, one benchmark per loop, beside the
// memory floor: a loop that reads 4 bytes and writes 1 byte per pixel and does nothing else.
// Figures are pixels per second (items/s).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "remap/mRemap8bpp.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;

// Smooth two-dimensional gradients with a little noise: neighbouring pixels are close, as in a
// photograph, so table reads hit the caches the way they would on real input.
struct Picture {
    cDIB src, dst;
    cPal8bpp optimal, halftone;
    Picture() {
        if (!src.Create(kW, kH, 32) || !dst.Create(kW, kH, 8)) std::abort();
        uint32_t s = 1;
        for (int32_t y = 0; y < kH; ++y) {
            uint8_t* p = src.lpBits() + ptrdiff_t(y) * src.BytesPerScanline();
            for (int32_t x = 0; x < kW; ++x, p += 4) {
                s = s * 1664525u + 1013904223u;
                const int n = int(s >> 28) - 8;
                const double fx = x / double(kW), fy = y / double(kH);
                p[0] =
                    uint8_t(std::clamp(int(128 + 110 * std::sin(6.0 * fx + 2.0 * fy)) + n, 0, 255));
                p[1] = uint8_t(std::clamp(int(255 * fy * (1 - fx) + 60 * fx) + n, 0, 255));
                p[2] =
                    uint8_t(std::clamp(int(128 + 120 * std::cos(9.0 * fy * fx + 1.0)) + n, 0, 255));
                p[3] = 0;
            }
        }
        // The Optimal palette as the workspace builds it: from a 150 x 150 sample.
        cDIB sample;
        if (!sample.Create(150, 100, 32)) std::abort();
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 150; ++x)
                std::memcpy(sample.lpBits() + (y * 150 + x) * 4,
                            src.lpBits() + (ptrdiff_t(y) * 40 * kW + x * 40) * 4, 4);
        optimal.CreateOptimal(sample, 256, 8);
        halftone.CreateHalftone(4);
    }
};

Picture& Pic() {
    static Picture p;
    return p;
}

void BM_MemoryFloor(benchmark::State& state) {
    Picture& p = Pic();
    for (auto _ : state) {
        for (int32_t y = 0; y < kH; ++y) {
            const uint8_t* s = p.src.lpBits() + ptrdiff_t(y) * p.src.BytesPerScanline();
            uint8_t* d = p.dst.lpBits() + ptrdiff_t(y) * p.dst.BytesPerScanline();
            for (int32_t x = 0; x < kW; ++x) {
                uint32_t v;
                std::memcpy(&v, s + 4 * x, 4);
                d[x] = uint8_t(v);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void RunRemap(benchmark::State& state, bool optimal, bool dither, bool preserve) {
    Picture& p = Pic();
    cPal8bpp& pal = optimal ? p.optimal : p.halftone;
    for (auto _ : state) {
        // The set-up is part of what the user sees as the remap time.
        if (optimal) {
            mRemap8bpp::InitOptimalTables(pal.Entries());
            mRemap8bpp::BuildLookupCube(pal);
        } else {
            mRemap8bpp::InitHalftoneTables(6);
        }
        mRemap8bpp::SetPaletteKind(optimal ? 0 : 1);
        mRemap8bpp::SetOrderedDither(dither ? 1 : 0);
        mRemap8bpp::SetPreserveExactColors(preserve);
        mRemap8bpp::Remap(p.src, p.dst, pal);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

void BM_RemapOptimal(benchmark::State& s) {
    RunRemap(s, true, false, false);
}
void BM_RemapOptimalDithered(benchmark::State& s) {
    RunRemap(s, true, true, false);
}
void BM_RemapOptimalDitheredPreserve(benchmark::State& s) {
    RunRemap(s, true, true, true);
}
void BM_RemapHalftone(benchmark::State& s) {
    RunRemap(s, false, false, false);
}
void BM_RemapHalftoneDithered(benchmark::State& s) {
    RunRemap(s, false, true, false);
}
void BM_RemapHalftoneDitheredPreserve(benchmark::State& s) {
    RunRemap(s, false, true, true);
}

BENCHMARK(BM_MemoryFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapOptimal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapOptimalDithered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapOptimalDitheredPreserve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapHalftone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapHalftoneDithered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapHalftoneDitheredPreserve)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
