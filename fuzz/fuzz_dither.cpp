// The exact nearest-colour map, both dithers and the quality figures on random palettes and
// small pictures. What must hold whatever the palette and picture:
//  - the map gives, for every pixel, the entry a search of the whole palette finds (smallest
//    squared distance, lowest index on ties);
//  - error diffusion (any strength, either scan, every kernel, limited or not, along the Hilbert
//    curve too), the pattern dither and the blue-noise dither write only indices below the
//    palette's size, leave the rows' fill bytes alone, and with preserve-exact keep the entry of
//    every pixel whose colour is one; the pattern dither's plan of an exact colour is that entry
//    whatever preserve says; the kernels, the curve and the pattern give the same bytes on one
//    thread and on two;
//  - Floyd-Steinberg shaped by the picture (random bounds, busy strength, limit) writes indices
//    in range, keeps exact colours when asked, keeps every still pixel that is an entry when
//    its shape says so, gives the same bytes on one thread and on two, and its demand counts
//    every pixel once;
//  - the quality figures are finite (PSNR may be +infinity, only for a lossless result) and the
//    mean CIEDE2000 is at least 0, and they are the same on one thread and on two;
//  - the perceived difference at any viewing condition is finite, at least 0, its 95th
//    percentile at least 0, and the same on one thread and on two.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "dither/BlueNoise.h"
#include "dither/DiffusionPalette.h"
#include "dither/ErrorDiffusion.h"
#include "dither/NearestColorMap.h"
#include "dither/PatternDither.h"
#include "dither/Riemersma.h"
#include "quality/PerceivedDifference.h"
#include "quality/QualityFigures.h"

namespace {

constexpr uint8_t kFill = 0xA7;

uint8_t BruteNearest(const std::vector<RgbQuad>& pal, uint8_t r, uint8_t g, uint8_t b) {
    int32_t best = INT32_MAX, index = 0;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int32_t dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) best = d, index = int32_t(i);
    }
    return uint8_t(index);
}

// Palettes drawn freely, clustered in a small box, or on a coarse grid (many ties), with
// repeated entries.
std::vector<RgbQuad> MakePalette(FuzzInput& in) {
    const int32_t n = in.Range(1, 256);
    const int32_t kind = in.Range(0, 2);
    const uint8_t base = in.Byte(), spread = uint8_t(in.Range(1, 32));
    std::vector<RgbQuad> pal(static_cast<size_t>(n));
    for (size_t i = 0; i < pal.size(); ++i) {
        RgbQuad& e = pal[i];
        if (kind == 0) {
            e = {in.Byte(), in.Byte(), in.Byte(), 0};
        } else if (kind == 1) {
            auto c = [&] { return uint8_t(std::min(255, base + in.Byte() % spread)); };
            e = {c(), c(), c(), 0};
        } else {
            auto c = [&] { return uint8_t(in.Byte() / 64 * 85); };
            e = {c(), c(), c(), 0};
        }
        if (i > 0 && in.Left() > 0 && in.Byte() < 16) e = pal[in.Byte() % i];
    }
    return pal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::vector<RgbQuad> pal = MakePalette(in);
    const int32_t w = in.Range(1, 40), h = in.Range(1, 40);
    const float strength = float(in.Range(0, 256)) / 256.0f;
    const bool serpentine = in.Bit(), preserve = in.Bit();
    const int32_t amplitude = in.Bit() ? -1 : in.Range(0, 255 * 2 * 16);
    const auto kernel = static_cast<DiffusionKernel>(in.Range(0, 7));
    const double limit = in.Bit() ? kNoCarryLimit : double(in.Range(0, 300)) / 100.0;

    const ptrdiff_t stride32 = ptrdiff_t(w) * 4 + 4, stride8 = ptrdiff_t(w) + 3;
    std::vector<uint8_t> src(size_t(stride32) * h), dst(size_t(stride8) * h, kFill);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = src.data() + y * stride32 + x * 4;
            if (in.Bit()) {
                const RgbQuad& e = pal[in.Byte() % pal.size()];
                p[0] = e.b, p[1] = e.g, p[2] = e.r;
            } else {
                p[0] = in.Byte(), p[1] = in.Byte(), p[2] = in.Byte();
            }
            p[3] = in.Byte();
        }
    const PixelView32 s{src.data(), stride32, w, h};
    const PixelView8 d{dst.data(), stride8, w, h};

    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    FUZZ_CHECK(map.ok());
    auto checkIndices = [&](bool exactKept) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = dst.data() + y * stride8;
            for (int32_t x = 0; x < w; ++x) {
                FUZZ_CHECK(row[x] < pal.size());
                const uint8_t* p = src.data() + y * stride32 + x * 4;
                const uint8_t want = BruteNearest(pal, p[2], p[1], p[0]);
                const RgbQuad& e = pal[want];
                if (exactKept && e.r == p[2] && e.g == p[1] && e.b == p[0])
                    FUZZ_CHECK(row[x] == want);
            }
            for (int32_t x = w; x < stride8; ++x) FUZZ_CHECK(row[x] == kFill);
        }
    };

    FUZZ_CHECK(map.value.Map(s, d).ok());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = src.data() + y * stride32 + x * 4;
            FUZZ_CHECK(dst[size_t(y * stride8 + x)] == BruteNearest(pal, p[2], p[1], p[0]));
        }
    checkIndices(true);

    FUZZ_CHECK(FloydSteinberg(s, d, pal, map.value, strength, preserve,
                              serpentine ? DiffusionScan::Serpentine : DiffusionScan::LeftToRight)
                   .ok());
    checkIndices(preserve);

    // Every kernel, the curve and the pattern, on one thread and on two.
    std::vector<uint8_t> first;
    auto sameOnTwoThreads = [&](auto&& run) {
        FUZZ_CHECK(run(1).ok());
        first = dst;
        std::fill(dst.begin(), dst.end(), kFill);
        FUZZ_CHECK(run(2).ok());
        FUZZ_CHECK(first == dst);
    };
    sameOnTwoThreads([&](int32_t threads) {
        return DiffuseErrors(s, d, pal, map.value, kernel, strength, preserve, limit, threads);
    });
    checkIndices(preserve);

    // Floyd-Steinberg shaped by the picture, with random bounds (in either order), busy strength
    // and limit: indices in range, exact colours kept when asked, and with stillExact every
    // still pixel (its four neighbours in the picture its own colour) that is an entry keeps it.
    DiffusionShape shape;
    shape.calm = double(in.Range(0, 300)) / 100.0;
    shape.busy = double(in.Range(0, 300)) / 100.0;
    shape.busyStrength = double(in.Range(0, 256)) / 256.0;
    shape.stillExact = in.Bit();
    shape.limitPerSpacing = limit;
    sameOnTwoThreads([&](int32_t threads) {
        return FloydSteinberg(s, d, pal, map.value, strength, preserve, shape, threads);
    });
    checkIndices(preserve);
    if (shape.stillExact)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = src.data() + y * stride32 + x * 4;
                bool still = map.value.IsEntry(p[2], p[1], p[0]);
                for (const auto& [nx, ny] : {std::pair{x - 1, y}, std::pair{x + 1, y},
                                             std::pair{x, y - 1}, std::pair{x, y + 1}})
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h)
                        still =
                            still && std::memcmp(p, src.data() + ny * stride32 + nx * 4, 3) == 0;
                if (still)
                    FUZZ_CHECK(dst[size_t(y * stride8 + x)] == BruteNearest(pal, p[2], p[1], p[0]));
            }
    {
        std::vector<int64_t> shapedDemand(pal.size() * 4, 0);
        DiffusionDrift drift;
        FUZZ_CHECK(
            AddDiffusionDemand(s, pal, map.value, strength, shapedDemand, 1, &shape, &drift).ok());
        int64_t n = 0;
        for (size_t i = 0; i < pal.size(); ++i) n += shapedDemand[i * 4 + 3];
        FUZZ_CHECK(n == int64_t(w) * h);
        // Blocks of kDriftBlock rows from each band's first row, and as many columns.
        int64_t blocks = 0;
        for (int32_t top = 0; top < h; top += kDiffusionBandRows)
            blocks += (std::min(kDiffusionBandRows, h - top) + kDriftBlock - 1) / kDriftBlock;
        FUZZ_CHECK(drift.blocks == blocks * ((w + kDriftBlock - 1) / kDriftBlock));
        FUZZ_CHECK(drift.sum >= 0);
    }
    sameOnTwoThreads([&](int32_t threads) {
        return RiemersmaDither(s, d, pal, map.value, strength, preserve, limit, threads);
    });
    checkIndices(preserve);
    sameOnTwoThreads(
        [&](int32_t threads) { return PatternDither(s, d, pal, map.value, preserve, threads); });
    checkIndices(true);

    // What diffusion asks of each entry covers every pixel once; the palette made from it keeps
    // its size, is the same every time, and a picture of the palette's own colours keeps it.
    std::vector<int64_t> demand(pal.size() * 4, 0);
    FUZZ_CHECK(AddDiffusionDemand(s, pal, map.value, strength, demand).ok());
    int64_t counted = 0;
    for (size_t i = 0; i < pal.size(); ++i) counted += demand[i * 4 + 3];
    FUZZ_CHECK(counted == int64_t(w) * h);
    DiffusionPaletteOptions adapt;
    // Each pass builds a nearest-colour map, the slowest step here under the fuzzer's
    // instrumentation (seconds for a clustered palette of 256 entries): two passes show what four
    // would.
    adapt.passes = in.Range(0, 2);
    adapt.samplePixels = in.Range(1, 2000);
    adapt.bandRows = in.Range(1, 40);
    adapt.leastDrift = in.Bit();
    const Result<std::vector<RgbQuad>> adapted = AdaptPaletteToDiffusion(s, pal, strength, adapt);
    const Result<std::vector<RgbQuad>> again = AdaptPaletteToDiffusion(s, pal, strength, adapt);
    FUZZ_CHECK(adapted.ok() && again.ok() && adapted.value.size() == pal.size());
    bool allEntries = true;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = src.data() + y * stride32 + x * 4;
            allEntries = allEntries && map.value.IsEntry(p[2], p[1], p[0]);
        }
    for (size_t i = 0; i < pal.size(); ++i) {
        const RgbQuad &a = adapted.value[i], &b = again.value[i], &o = pal[i];
        FUZZ_CHECK(a.r == b.r && a.g == b.g && a.b == b.b);
        if (allEntries) FUZZ_CHECK(a.r == o.r && a.g == o.g && a.b == o.b);
    }

    const Status bn = amplitude < 0 ? BlueNoiseDither(s, d, pal, map.value, preserve)
                                    : BlueNoiseDither(s, d, pal, map.value, preserve, amplitude);
    FUZZ_CHECK(bn.ok());
    checkIndices(preserve);

    Result<QualityFigures> one = MeasureQuality(s, d, pal, 1);
    Result<QualityFigures> two = MeasureQuality(s, d, pal, 2);
    FUZZ_CHECK(one.ok() && two.ok());
    FUZZ_CHECK(std::isfinite(one.value.meanDeltaE00) && one.value.meanDeltaE00 >= 0.0);
    FUZZ_CHECK(!std::isnan(one.value.psnr));
    FUZZ_CHECK(std::isfinite(one.value.psnr) || one.value.meanDeltaE00 == 0.0);
    FUZZ_CHECK(std::memcmp(&one.value, &two.value, sizeof(QualityFigures)) == 0);

    const double ppd =
        kMinViewingPpd + (kMaxViewingPpd - kMinViewingPpd) * in.Range(0, 1000) / 1000.0;
    Result<PerceivedFigures> seenOne = MeasurePerceivedDifference(s, d, pal, ppd, 1);
    Result<PerceivedFigures> seenTwo = MeasurePerceivedDifference(s, d, pal, ppd, 2);
    FUZZ_CHECK(seenOne.ok() && seenTwo.ok());
    FUZZ_CHECK(std::isfinite(seenOne.value.mean) && seenOne.value.mean >= 0.0);
    FUZZ_CHECK(std::isfinite(seenOne.value.p95) && seenOne.value.p95 >= 0.0);
    FUZZ_CHECK(std::memcmp(&seenOne.value, &seenTwo.value, sizeof(PerceivedFigures)) == 0);
    return 0;
}
