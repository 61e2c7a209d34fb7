// The perceived difference of a 24-megapixel reduction (quality/PerceivedDifference.h) at 40 and
// 200 pixels per degree, on two threads and one. The pictures are PERCEIVED_SOURCE (a 24-bit BMP)
// and PERCEIVED_RESULT (its 8-bit BMP reduction) when both are set, as bench/perceived_cost.py
// sets them; otherwise a made-up gradient with noise and a 256-entry grid palette.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "imaging/BmpReader.h"
#include "quality/PerceivedDifference.h"

namespace {

// The made-up result gets its colours only through palette; that branch writes no colour table
// into the bitmap.
struct Pictures {
    std::unique_ptr<Bitmap> source, result;
    std::vector<RgbQuad> palette;
};

// The static is filled by the first call, so decoding or generating happens once, before any timed
// loop, and every argument set measures the same pictures.
Pictures& Load() {
    static Pictures p = [] {
        Pictures q;
        const char* src = std::getenv("PERCEIVED_SOURCE");
        const char* res = std::getenv("PERCEIVED_RESULT");
        if (src && res) {
            Result<BmpReader::DecodedBmp> s = BmpReader::DecodeFile(src, true);
            Result<BmpReader::DecodedBmp> r = BmpReader::DecodeFile(res, false);
            // Both bitmaps are tested for null before bpp() is read. Any depth but 8 ends the
            // program, since the result is read as one-byte indices and 256 table entries are
            // copied below.
            if (!s.value.bitmap || !r.value.bitmap || r.value.bitmap->bpp() != 8) {
                std::fprintf(stderr, "cannot read %s and %s (8 bpp)\n", src, res);
                std::exit(1);
            }
            q.source = std::move(s.value.bitmap);
            q.result = std::move(r.value.bitmap);
            q.palette.assign(q.result->colorTable(), q.result->colorTable() + 256);
            return q;
        }
        const int32_t w = 6000, h = 4000;
        q.source = Bitmap::Create(w, h, 32);
        q.result = Bitmap::Create(w, h, 8);
        // Entry i packs three levels, 8 by 8 by 4. Entry 75 is 3 + 1 * 8 + 1 * 64, which gives
        // {108, 36, 85, 0}.
        for (int32_t i = 0; i < 256; ++i)
            q.palette.push_back(
                {uint8_t(i % 8 * 36), uint8_t(i / 8 % 8 * 36), uint8_t(i / 64 * 85), 0});
        // The fixed seed gives the same noise in each run, so figures from different runs can be
        // compared.
        std::mt19937 rng(1);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* s = q.source->row(y);
            uint8_t* d = q.result->row(y);
            for (int32_t x = 0; x < w; ++x) {
                s[4 * x] = uint8_t(x * 255 / w), s[4 * x + 1] = uint8_t(y * 255 / h);
                s[4 * x + 2] = uint8_t((x + y) * 255 / (w + h) + rng() % 16);
                // This packs the index the way the grid palette unpacks it: bytes 100, 40 and 70
                // give 3 + 8 + 64 = 75.
                d[x] = uint8_t(s[4 * x] / 32 + s[4 * x + 1] / 32 * 8 + s[4 * x + 2] / 64 * 64);
            }
        }
        return q;
    }();
    return p;
}

void BM_PerceivedDifference(benchmark::State& state) {
    Pictures& p = Load();
    // The views only point into the bitmaps, which the static in Load keeps alive.
    const PixelView32 src{p.source->bits(), p.source->stride(), p.source->width(),
                          p.source->height()};
    const PixelView8 idx{p.result->bits(), p.result->stride(), p.result->width(),
                         p.result->height()};
    double mean = 0.0, p95 = 0.0;
    for (auto _ : state) {
        Result<PerceivedFigures> f = MeasurePerceivedDifference(
            src, idx, p.palette, double(state.range(0)), int32_t(state.range(1)));
        if (!f.ok()) state.SkipWithError(f.status.message().c_str());
        mean = f.value.mean;
        p95 = f.value.p95;
    }
    state.counters["perceived"] = mean;
    state.counters["perceived95"] = p95;
}
// Real time is used because the library's default processor time covers the main thread only and
// would miss work done on a second one.
BENCHMARK(BM_PerceivedDifference)
    ->Args({40, 2})
    ->Args({40, 1})
    ->Args({200, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
