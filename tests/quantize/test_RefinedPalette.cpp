#include "quantize/RefinedPalette.h"

#include <gtest/gtest.h>

#include <cmath>

#include "QuantizeTestSupport.h"
#include "quantize/PaletteFile.h"

namespace {

// Squared error of the picture mapped to its nearest entries (lowest index on ties).
double MappedError(TestPicture& pic, const std::vector<RgbQuad>& palette) {
    double sse = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t* p = &pic.bytes[size_t(y) * size_t(pic.stride) + size_t(x) * 4];
            int best = 1 << 30;
            for (const RgbQuad& e : palette) {
                const int d = (p[2] - e.r) * (p[2] - e.r) + (p[1] - e.g) * (p[1] - e.g) +
                              (p[0] - e.b) * (p[0] - e.b);
                best = std::min(best, d);
            }
            sse += best;
        }
    return sse;
}

// Mean plain (not squared) distance of the picture's pixels to their nearest entries.
double MeanDistance(TestPicture& pic, const std::vector<RgbQuad>& palette) {
    double sum = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t* p = &pic.bytes[size_t(y) * size_t(pic.stride) + size_t(x) * 4];
            int best = 1 << 30;
            for (const RgbQuad& e : palette) {
                const int d = (p[2] - e.r) * (p[2] - e.r) + (p[1] - e.g) * (p[1] - e.g) +
                              (p[0] - e.b) * (p[0] - e.b);
                best = std::min(best, d);
            }
            sum += std::sqrt(double(best));
        }
    return sum / (double(pic.width) * double(pic.height));
}

void ExpectDistinct(const std::vector<RgbQuad>& palette) {
    for (size_t i = 0; i < palette.size(); ++i) {
        EXPECT_EQ(palette[i].reserved, 0);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(SameColour(palette[i], palette[j])) << i << " repeats " << j;
    }
}

TEST(BuildRefinedPalette, KeepsEveryColourOfAPictureWithFewEnough) {
    // 200 colours, spread so that many share histogram cells, asked for 256 and for exactly 200.
    TestPicture pic(50, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            const int c = (x * 7 + y * 13) % 200;
            pic.Set(x, y, uint8_t(c), uint8_t(c * 3 % 7), uint8_t(255 - c / 2));
        }
    Result<std::vector<RgbQuad>> distinct = DistinctColors(pic.view());
    ASSERT_TRUE(distinct.ok());
    ASSERT_EQ(distinct.value.size(), 200u);
    for (int colors : {256, 200}) {
        RefinedOptions options;
        options.colors = colors;
        Result<std::vector<RgbQuad>> r = BuildRefinedPalette(pic.view(), options);
        ASSERT_TRUE(r.ok()) << r.status.message();
        ASSERT_EQ(r.value.size(), 200u);
        for (size_t i = 0; i < 200; ++i) EXPECT_TRUE(SameColour(r.value[i], distinct.value[i]));
        EXPECT_EQ(MappedError(pic, r.value), 0.0);
    }
}

TEST(BuildRefinedPalette, OneColourPictureGetsThatColour) {
    TestPicture pic(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) pic.Set(x, y, 12, 34, 56);
    Result<std::vector<RgbQuad>> r = BuildRefinedPalette(pic.view(), {});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value.size(), 1u);
    EXPECT_EQ(r.value[0].r, 12);
    EXPECT_EQ(r.value[0].g, 34);
    EXPECT_EQ(r.value[0].b, 56);
}

TEST(BuildRefinedPalette, MoreColoursThanEntriesInFewCellsGivesTheCellMeans) {
    // 300 colours that all fall in two 6-bit cells: two entries, each its cell's mean.
    TestPicture pic(300, 1);
    double sum[2][3] = {};
    for (int x = 0; x < 300; ++x) {
        const int cell = x % 2;
        const uint8_t r = uint8_t(cell * 128 + (x / 2) % 4), g = uint8_t((x / 8) % 4),
                      b = uint8_t(100 + (x / 32) % 4);
        pic.Set(x, 0, r, g, b);
        sum[cell][0] += r;
        sum[cell][1] += g;
        sum[cell][2] += b;
    }
    RefinedOptions options;
    options.colors = 4;
    Result<std::vector<RgbQuad>> r = BuildRefinedPalette(pic.view(), options);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value.size(), 2u);
    for (int cell = 0; cell < 2; ++cell) {
        EXPECT_EQ(r.value[size_t(cell)].r, std::lround(sum[cell][0] / 150));
        EXPECT_EQ(r.value[size_t(cell)].g, std::lround(sum[cell][1] / 150));
        EXPECT_EQ(r.value[size_t(cell)].b, std::lround(sum[cell][2] / 150));
    }
}

TEST(BuildRefinedPalette, IsTheSameOnAnyNumberOfThreadsAndRun) {
    // Big enough for both threads to get rows and for k-means to split its points in chunks,
    // smooth enough for the exact-colour stage, and once without it.
    TestPicture pic = PhotoLike(400, 300, 21);
    for (int fine : {8, 0}) {
        RefinedTuning tuning;
        tuning.fineIterations = fine;
        for (int colors : {256, 17, 64}) {
            RefinedOptions options;
            options.colors = colors;
            // One count under the perceptual distance (the palette built in its space).
            if (colors == 64) options.distance = ColorDistance::Perceptual;
            Result<std::vector<RgbQuad>> first = BuildRefinedPalette(pic.view(), options, tuning);
            ASSERT_TRUE(first.ok());
            EXPECT_EQ(first.value.size(), size_t(colors));
            ExpectDistinct(first.value);
            for (int threads : {1, 2, 3}) {
                options.threads = threads;
                Result<std::vector<RgbQuad>> again =
                    BuildRefinedPalette(pic.view(), options, tuning);
                ASSERT_TRUE(again.ok());
                ASSERT_EQ(again.value.size(), first.value.size());
                for (size_t i = 0; i < first.value.size(); ++i)
                    EXPECT_TRUE(SameColour(again.value[i], first.value[i])) << threads << " " << i;
            }
        }
    }
}

// A screenshot's flat colours (two light greys four levels apart, a dark text colour, each
// covering much of the picture) stay exact under either distance, whatever the rest is: here a
// noisy photo-like strip that would otherwise draw every entry towards itself; the rest of the
// palette is still built (the count is used) and no colour repeats.
TEST(BuildRefinedPalette, KeepsLargeFlatColoursExactly) {
    const int32_t w = 200, h = 160;
    TestPicture pic(w, h);
    TestPicture strip = PhotoLike(w, 40, 5);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (y < 40) {
                const uint8_t* p = &strip.bytes[size_t(y) * size_t(strip.stride) + size_t(x) * 4];
                pic.Set(x, y, p[2], p[1], p[0]);
            } else if (y < 90) {
                pic.Set(x, y, 236, 236, 236);
            } else if (y < 140) {
                pic.Set(x, y, 232, 232, 232);
            } else {
                // Text: a dark colour on 3 of 4 pixels, a red one between.
                pic.Set(x, y, x % 4 ? 20 : 200, x % 4 ? 24 : 10, x % 4 ? 28 : 10);
            }
        }
    for (ColorDistance distance : {ColorDistance::Rgb, ColorDistance::Perceptual})
        for (int colors : {64, 8}) {
            RefinedOptions options;
            options.colors = colors;
            options.distance = distance;
            Result<std::vector<RgbQuad>> r = BuildRefinedPalette(pic.view(), options);
            ASSERT_TRUE(r.ok());
            ExpectDistinct(r.value);
            EXPECT_EQ(r.value.size(), size_t(colors));
            auto has = [&](uint8_t red, uint8_t green, uint8_t blue) {
                for (const RgbQuad& e : r.value)
                    if (e.r == red && e.g == green && e.b == blue) return true;
                return false;
            };
            EXPECT_TRUE(has(236, 236, 236)) << colors;
            EXPECT_TRUE(has(232, 232, 232)) << colors;
            EXPECT_TRUE(has(20, 24, 28)) << colors;
        }
}

TEST(BuildRefinedPalette, RefinementLowersTheErrorOfWusCuts) {
    // The whole pipeline against its own start: k-means must improve on Wu's boxes alone, and
    // the exact-colour stage must not undo it.
    TestPicture pic = PhotoLike(160, 120, 4);
    RefinedOptions options;
    options.colors = 32;
    RefinedTuning wuOnly;
    wuOnly.maxIterations = 0;
    wuOnly.fineIterations = 0;
    RefinedTuning coarse;
    coarse.fineIterations = 0;
    Result<std::vector<RgbQuad>> a = BuildRefinedPalette(pic.view(), options, wuOnly);
    Result<std::vector<RgbQuad>> b = BuildRefinedPalette(pic.view(), options, coarse);
    Result<std::vector<RgbQuad>> c = BuildRefinedPalette(pic.view(), options);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    const double ea = MappedError(pic, a.value), eb = MappedError(pic, b.value),
                 ec = MappedError(pic, c.value);
    EXPECT_LT(eb, ea * 0.95);
    EXPECT_LE(ec, eb * 1.01);
}

TEST(BuildRefinedPalette, RobustStageServesMostPixelsBetter) {
    // Each of the few entries has a crowd of near colours and a few far ones: weighing cells
    // by count over distance must lower the mean distance the eye judges, at little cost in
    // squared error.
    TestPicture pic = PhotoLike(200, 150, 9);
    for (int colors : {8, 32}) {
        RefinedOptions options;
        options.colors = colors;
        RefinedTuning plain;
        plain.robustIterations = 0;
        plain.fineIterations = 0;
        RefinedTuning robust;
        robust.fineIterations = 0;
        Result<std::vector<RgbQuad>> a = BuildRefinedPalette(pic.view(), options, plain);
        Result<std::vector<RgbQuad>> b = BuildRefinedPalette(pic.view(), options, robust);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_LT(MeanDistance(pic, b.value), MeanDistance(pic, a.value)) << colors;
        EXPECT_LE(MappedError(pic, b.value), MappedError(pic, a.value) * 1.02) << colors;
    }
}

TEST(BuildRefinedPalette, RefusesBadSettings) {
    TestPicture pic(4, 4);
    RefinedOptions options;
    for (int colors : {-1, 0, 1, 257}) {
        options.colors = colors;
        Result<std::vector<RgbQuad>> r = BuildRefinedPalette(pic.view(), options);
        EXPECT_EQ(r.status.code(), ErrorCode::InvalidArgument) << colors;
        EXPECT_EQ(r.status.message(), "colours must be 2..256");
    }
    options.colors = 16;
    options.threads = 0;
    EXPECT_EQ(BuildRefinedPalette(pic.view(), options).status.code(), ErrorCode::InvalidArgument);
    options.threads = 1;
    EXPECT_EQ(BuildRefinedPalette(PixelView32{}, options).status.code(),
              ErrorCode::InvalidArgument);
    RefinedTuning negative, zeroFloor, nanFloor;
    negative.robustIterations = -1;
    zeroFloor.robustFloor = 0;
    nanFloor.robustFloor = std::nan("");
    for (const RefinedTuning& t : {negative, zeroFloor, nanFloor})
        EXPECT_EQ(BuildRefinedPalette(pic.view(), options, t).status.code(),
                  ErrorCode::InvalidArgument);
}

}  // namespace
