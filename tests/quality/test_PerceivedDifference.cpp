#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dither/ErrorDiffusion.h"
#include "dither/NearestColorMap.h"
#include "quality/GaussianBlur.h"
#include "quality/PerceivedDifference.h"
#include "quality/QualityFigures.h"
#include "support/PythonScript.h"
#include "support/TempDir.h"

namespace {

// A source picture, a result's indices and its palette, owned, with padded rows.
struct Case {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> src, idx;
    std::vector<RgbQuad> pal;
    Case(int32_t width, int32_t height)
        : w(width), h(height), src(size_t(w * 4 + 8) * h), idx(size_t(w + 3) * h) {}
    PixelView32 source() { return {src.data(), ptrdiff_t(w) * 4 + 8, w, h}; }
    PixelView8 indices() { return {idx.data(), ptrdiff_t(w) + 3, w, h}; }
    void Set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = source().row(y)[x];
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0x5A;
    }
    // Every pixel on its nearest entry (the banded result of a small palette).
    void MapNearest() {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = source().row(y)[x];
                int32_t best = INT32_MAX;
                for (size_t i = 0; i < pal.size(); ++i) {
                    const int32_t dr = p[2] - pal[i].r, dg = p[1] - pal[i].g, db = p[0] - pal[i].b;
                    if (dr * dr + dg * dg + db * db < best) {
                        best = dr * dr + dg * dg + db * db;
                        indices().row(y)[x] = uint8_t(i);
                    }
                }
            }
    }
    void MapFloydSteinberg() {
        Result<NearestColorMap> map = NearestColorMap::Build(pal);
        ASSERT_TRUE(map.ok());
        ASSERT_TRUE(FloydSteinberg(source(), indices(), pal, map.value, 1.0f, false).ok());
    }
};

// A smooth diagonal colour gradient.
Case Gradient(int32_t w, int32_t h) {
    Case c(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            c.Set(x, y, uint8_t(40 + 180 * x / (w - 1)), uint8_t(60 + 120 * y / (h - 1)),
                  uint8_t(200 - 150 * (x + y) / (w + h - 2)));
    return c;
}

// The gradient on 3 x 3 x 2 levels of red, green and blue.
Case GradientWithPalette(int32_t w, int32_t h) {
    Case c = Gradient(w, h);
    for (uint8_t r : {40, 130, 220})
        for (uint8_t g : {60, 120, 180})
            for (uint8_t b : {50, 200}) c.pal.push_back({b, g, r, 0});
    c.MapNearest();
    return c;
}

// Random colours on a random palette of 16, each pixel on a random entry.
Case Noise(int32_t w, int32_t h, uint32_t seed) {
    Case c(w, h);
    std::mt19937 rng(seed);
    for (int32_t i = 0; i < 16; ++i)
        c.pal.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0});
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            c.Set(x, y, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
            c.indices().row(y)[x] = uint8_t(rng() % 16);
        }
    return c;
}

// A flat orange seen as a one-pixel checker of red and yellow, and a flat block of blue.
Case DitheredChecker(int32_t w, int32_t h) {
    Case c(w, h);
    c.pal = {{0, 0, 230, 0}, {0, 230, 230, 0}, {200, 40, 20, 0}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool block = x > w / 2 && y > h / 3;
            if (block)
                c.Set(x, y, 30, 50, 190);
            else
                c.Set(x, y, 230, 120, 0);
            c.indices().row(y)[x] = block ? 2 : uint8_t((x + y) % 2);
        }
    return c;
}

PerceivedFigures RunReference(Case& c, double ppd) {
    std::string raw(8, '\0');
    for (int i = 0; i < 4; ++i) {
        raw[size_t(i)] = char(uint32_t(c.w) >> (8 * i));
        raw[size_t(4 + i)] = char(uint32_t(c.h) >> (8 * i));
    }
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
            const uint8_t* p = c.source().row(y)[x];
            raw += {char(p[2]), char(p[1]), char(p[0])};
        }
    for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) raw += char(c.indices().row(y)[x]);
    for (const RgbQuad& e : c.pal) raw += {char(e.r), char(e.g), char(e.b)};
    TempDir dir;
    std::ofstream(dir.File("case.raw"), std::ios::binary) << raw;
    std::string out;
    EXPECT_TRUE(
        RunSupportScript("scielab_reference.py", {dir.File("case.raw"), std::to_string(ppd)}, &out))
        << out;
    PerceivedFigures f;
    std::istringstream in(out);
    std::string key, value;
    while (in >> key >> value) (key == "mean" ? f.mean : f.p95) = std::stod(value);
    return f;
}

// Against numpy and scikit-image applying every Gaussian in full by direct convolution, on
// pictures whose wide Gaussians span several times their size (the widest at 40 ppd has a
// sigma of 119 pixels) and whose sizes are not multiples of the cells.
TEST(PerceivedDifference, MatchesReferenceScript) {
    struct Row {
        const char* name;
        Case c;
        double ppd;
    };
    Row rows[] = {
        {"gradient", GradientWithPalette(96, 64), 40.0},
        {"gradient 10 ppd", GradientWithPalette(96, 64), 10.0},
        {"gradient 160 ppd", GradientWithPalette(96, 64), 160.0},
        {"noise", Noise(61, 47, 3), 40.0},
        {"checker", DitheredChecker(80, 53), 40.0},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        const PerceivedFigures ref = RunReference(r.c, r.ppd);
        Result<PerceivedFigures> f =
            MeasurePerceivedDifference(r.c.source(), r.c.indices(), r.c.pal, r.ppd);
        ASSERT_TRUE(f.ok()) << f.status.message();
        // Measured: within 0.04 % (mean) and 0.05 % (95th percentile); the fast blur of the wide
        // Gaussians makes the difference.
        EXPECT_NEAR(f.value.mean, ref.mean, 0.002 * ref.mean);
        EXPECT_NEAR(f.value.p95, ref.p95, 0.003 * ref.p95);
    }
}

}  // namespace

namespace {

// The sampled Gaussian out to 8 sigma, normalized, on a line of n values reflected as often as
// needed, folded into an n x n matrix; in doubles.
std::vector<double> FoldedGaussian(int32_t n, double sigma) {
    const int32_t r = int32_t(std::ceil(8 * sigma)) + 1;
    std::vector<double> g(size_t(2 * r + 1));
    double total = 0.0;
    for (int32_t d = -r; d <= r; ++d)
        total += g[size_t(d + r)] = std::exp(-d * d / (2 * sigma * sigma));
    std::vector<double> k(size_t(n) * size_t(n));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t d = -r; d <= r; ++d)
            k[size_t(i) * size_t(n) + size_t(Reflect(i + d, n))] += g[size_t(d + r)] / total;
    return k;
}

// The direct convolution the fast blur stands for.
std::vector<double> DirectBlur(const FloatPlane& plane, double sigma) {
    const int32_t w = plane.width, h = plane.height;
    const std::vector<double> kx = FoldedGaussian(w, sigma), ky = FoldedGaussian(h, sigma);
    std::vector<double> across(size_t(w) * h), out(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t j = 0; j < w; ++j)
                across[size_t(y) * w + x] += kx[size_t(x) * w + j] * plane.row(y)[j];
    for (int32_t y = 0; y < h; ++y)
        for (int32_t j = 0; j < h; ++j)
            for (int32_t x = 0; x < w; ++x)
                out[size_t(y) * w + x] += ky[size_t(y) * h + j] * across[size_t(j) * w + x];
    return out;
}

// On noise, a one-pixel checker and a step, on a plane that is not a multiple of the cells and
// one larger than the widest kernels: the fast blur stays within 0.008 of the direct sampled
// Gaussian on values of range 1 (measured: 0.0062 at most, on the step at sigma 40); the narrow
// Gaussians, applied directly but cut at 4 sigma, within 5e-5 (measured 1.3e-5).
TEST(GaussianBlur, FastMatchesDirectConvolution) {
    for (const int32_t kind : {0, 1, 2}) {
        for (const auto& [w, h] : {std::pair{80, 53}, std::pair{331, 227}}) {
            FloatPlane plane(w, h);
            std::mt19937 rng(7);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    plane.row(y)[x] = kind == 0   ? float(rng() % 1000) / 1000.0f
                                      : kind == 1 ? float((x + y) % 2)
                                                  : float(x > w / 2 && y > h / 3);
            for (const double sigma : {0.85, 3.8, 10.96, 14.0, 40.0, 118.9}) {
                SCOPED_TRACE(testing::Message()
                             << "kind " << kind << ", " << w << "x" << h << ", sigma " << sigma);
                const FloatPlane fast = FastGaussianBlur(plane, sigma);
                const std::vector<double> direct = DirectBlur(plane, sigma);
                double worst = 0.0;
                for (size_t i = 0; i < direct.size(); ++i)
                    worst = std::max(worst, std::fabs(fast.data()[i] - direct[i]));
                EXPECT_LT(worst, sigma < kLevelRatio * kBaseFactor ? 5e-5 : 0.008);
            }
        }
    }
}

// The same figures on one thread and on two, to the last bit, on a picture measured at every
// pixel and on one above the sample budget (measured on a lattice, in two bands of rows).
TEST(PerceivedDifference, SameOnOneAndTwoThreads) {
    for (Case c : {Noise(67, 41, 5), Noise(700, 420, 6)}) {
        for (const double ppd : {5.0, 40.0, 200.0}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << ppd);
            Result<PerceivedFigures> one =
                MeasurePerceivedDifference(c.source(), c.indices(), c.pal, ppd, 1);
            Result<PerceivedFigures> two =
                MeasurePerceivedDifference(c.source(), c.indices(), c.pal, ppd, 2);
            ASSERT_TRUE(one.ok() && two.ok());
            EXPECT_EQ(std::memcmp(&one.value, &two.value, sizeof(PerceivedFigures)), 0);
            EXPECT_TRUE(std::isfinite(one.value.mean) && one.value.mean > 0);
            EXPECT_GE(one.value.p95, one.value.mean);
        }
    }
}

// What the figure is for: on a smooth gradient with a small palette, error diffusion looks
// closer to the source than the bands of the nearest colours, although per pixel it differs more.
TEST(PerceivedDifference, DitheredGradientBeatsBands) {
    Case banded = GradientWithPalette(384, 96);
    Case dithered = GradientWithPalette(384, 96);
    dithered.MapFloydSteinberg();
    Result<PerceivedFigures> bands =
        MeasurePerceivedDifference(banded.source(), banded.indices(), banded.pal);
    Result<PerceivedFigures> dither =
        MeasurePerceivedDifference(dithered.source(), dithered.indices(), dithered.pal);
    ASSERT_TRUE(bands.ok() && dither.ok());
    EXPECT_LT(dither.value.mean, 0.5 * bands.value.mean);
    Result<QualityFigures> perPixelBands =
        MeasureQuality(banded.source(), banded.indices(), banded.pal);
    Result<QualityFigures> perPixelDither =
        MeasureQuality(dithered.source(), dithered.indices(), dithered.pal);
    ASSERT_TRUE(perPixelBands.ok() && perPixelDither.ok());
    EXPECT_GT(perPixelDither.value.meanDeltaE00, perPixelBands.value.meanDeltaE00);
}

TEST(PerceivedDifference, RefusesBadInput) {
    Case c = Noise(8, 6, 9);
    Case other = Noise(8, 5, 9);
    Case beyond = Noise(8, 6, 9);
    beyond.indices().row(5)[7] = 16;  // one past the palette, in the last pixel
    const std::vector<RgbQuad> tooMany(257);
    struct Row {
        const char* what;
        PixelView32 source;
        PixelView8 indices;
        std::span<const RgbQuad> palette;
        double ppd;
        int32_t threads;
    };
    const Row rows[] = {
        {"sizes differ", c.source(), other.indices(), c.pal, 40.0, 2},
        {"empty", {}, {}, c.pal, 40.0, 2},
        {"no palette", c.source(), c.indices(), {}, 40.0, 2},
        {"257 entries", c.source(), c.indices(), tooMany, 40.0, 2},
        {"index beyond", beyond.source(), beyond.indices(), beyond.pal, 40.0, 2},
        {"no thread", c.source(), c.indices(), c.pal, 40.0, 0},
        {"ppd below 5", c.source(), c.indices(), c.pal, 4.99, 2},
        {"ppd above 200", c.source(), c.indices(), c.pal, 200.01, 2},
        {"ppd not a number", c.source(), c.indices(), c.pal, std::nan(""), 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(MeasurePerceivedDifference(r.source, r.indices, r.palette, r.ppd, r.threads)
                      .status.code(),
                  ErrorCode::InvalidArgument);
    }
    for (const double ppd : {5.0, 200.0})
        EXPECT_TRUE(MeasurePerceivedDifference(c.source(), c.indices(), c.pal, ppd, 2).ok());
}

}  // namespace
