#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "dither/BlueNoise.h"
#include "dither/DitherPictures.h"
#include "dither/ErrorDiffusion.h"

namespace {

constexpr int32_t kN = BlueNoise::kSize;

TEST(BlueNoiseMatrix, IsAPermutationThatTheGeneratorStillMakes) {
    const std::span<const uint16_t> m = BlueNoise::Matrix();
    std::vector<uint16_t> sorted(m.begin(), m.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint16_t> ranks(size_t(kN) * kN);
    std::iota(ranks.begin(), ranks.end(), uint16_t(0));
    EXPECT_EQ(sorted, ranks);

    // The committed table is what the generator makes (bench/dither_blue_noise_table.cpp writes
    // it), and the generator gives the same every time.
    const std::vector<uint16_t> made = BlueNoise::Generate(kN);
    EXPECT_TRUE(std::equal(made.begin(), made.end(), m.begin(), m.end()));
    EXPECT_EQ(BlueNoise::Generate(kN), made);
    EXPECT_TRUE(BlueNoise::Generate(48).empty());
}

// Blue noise has little low-frequency energy: at any threshold level, the 8 x 8 windows of the
// tiled matrix hold close to their share of points. The variance of their counts is a fraction
// of a shuffled matrix's (white noise: about 3.5 to 18 at these levels).
double WindowCountVariance(std::span<const uint16_t> m, int32_t level) {
    double sum = 0.0;
    for (int32_t y0 = 0; y0 < kN; ++y0)
        for (int32_t x0 = 0; x0 < kN; ++x0) {
            int32_t count = 0;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    count += m[size_t(((y0 + y) % kN) * kN + (x0 + x) % kN)] < level;
            const double d = count - 64.0 * level / (kN * kN);
            sum += d * d;
        }
    return sum / (kN * kN);
}

TEST(BlueNoiseMatrix, SpreadsEveryLevelEvenly) {
    std::vector<uint16_t> shuffled(BlueNoise::Matrix().begin(), BlueNoise::Matrix().end());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    for (int32_t level : {kN * kN / 16, kN * kN / 4, kN * kN / 2, kN * kN * 7 / 8}) {
        SCOPED_TRACE(level);
        const double blue = WindowCountVariance(BlueNoise::Matrix(), level);
        EXPECT_LT(blue, 2.0);
        EXPECT_LT(blue * 3.0, WindowCountVariance(shuffled, level));
    }
}

// A flat colour comes out in the right proportion on each channel when the offsets swing over
// the whole step between entries. The cube's eight corners let each channel decide on its own.
TEST(BlueNoiseDither, KeepsTheMeanOfAFlatArea) {
    std::vector<RgbQuad> pal;
    for (int i = 0; i < 8; ++i)
        pal.push_back(
            {uint8_t(i & 4 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 1 ? 255 : 0), 0});
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    const RgbQuad flat = {40, 128, 200, 0};
    Picture32 src(kN, kN);
    for (int32_t y = 0; y < kN; ++y)
        for (int32_t x = 0; x < kN; ++x) src.Set(x, y, flat);
    Picture8 dst(kN, kN);
    ASSERT_TRUE(BlueNoiseDither(src.view(), dst.view(), pal, map.value, false, 255 * 16).ok());
    double sum[3] = {};
    for (int32_t y = 0; y < kN; ++y)
        for (int32_t x = 0; x < kN; ++x) {
            const RgbQuad& e = pal[dst.at(x, y)];
            sum[0] += e.r, sum[1] += e.g, sum[2] += e.b;
        }
    EXPECT_NEAR(sum[0] / (kN * kN), flat.r, 2.0);
    EXPECT_NEAR(sum[1] / (kN * kN), flat.g, 2.0);
    EXPECT_NEAR(sum[2] / (kN * kN), flat.b, 2.0);
}

// Amplitude 0 adds nothing: the nearest mapping. A large picture runs in two bands and must give
// the bytes of the same picture done in strips of whole matrix periods.
TEST(BlueNoiseDither, BandsAndZeroAmplitude) {
    const std::vector<RgbQuad> pal = RandomPalette(64, 12);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture32 src = GradientPicture(1001, 704, 13);

    Picture8 plain(src.width, src.height), flat(src.width, src.height);
    map.value.MapRows(src.view(), plain.view());
    ASSERT_TRUE(BlueNoiseDither(src.view(), flat.view(), pal, map.value, false, 0).ok());
    EXPECT_EQ(flat.bytes, plain.bytes);

    Picture8 whole(src.width, src.height), strips(src.width, src.height);
    ASSERT_TRUE(BlueNoiseDither(src.view(), whole.view(), pal, map.value, false).ok());
    for (int32_t y = 0; y < src.height; y += kN) {
        PixelView32 s = src.view();
        PixelView8 d = strips.view();
        s.base += y * s.stride;
        d.base += y * d.stride;
        s.height = d.height = std::min(kN, src.height - y);
        ASSERT_TRUE(BlueNoiseDither(s, d, pal, map.value, false).ok());
    }
    EXPECT_EQ(whole.bytes, strips.bytes);
    EXPECT_NE(whole.bytes, plain.bytes);
}

TEST(BlueNoiseDither, AmplitudeFollowsThePaletteSpacing) {
    const std::vector<RgbQuad> one = {{9, 9, 9, 0}, {9, 9, 9, 0}};
    EXPECT_EQ(BlueNoise::PaletteSpacing(one), 0.0);
    EXPECT_EQ(BlueNoise::Amplitude16(one), 0);
    // Greys 0, 10, 30: nearest distances 10, 10, 20 times sqrt(3).
    const std::vector<RgbQuad> greys = {{0, 0, 0, 0}, {10, 10, 10, 0}, {30, 30, 30, 0}};
    EXPECT_NEAR(BlueNoise::PaletteSpacing(greys), 40.0 / 3.0 * std::sqrt(3.0), 1e-9);
    EXPECT_GT(BlueNoise::Amplitude16(greys), 0);

    Result<NearestColorMap> map = NearestColorMap::Build(greys);
    ASSERT_TRUE(map.ok());
    Picture32 src(3, 2);
    Picture8 dst(3, 2), other(3, 3);
    EXPECT_EQ(BlueNoiseDither(src.view(), other.view(), greys, map.value, false).code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(BlueNoiseDither(src.view(), dst.view(), one, map.value, false).code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(BlueNoiseDither(src.view(), dst.view(), greys, map.value, false, -1).code(),
              ErrorCode::InvalidArgument);
}

// Preserve exact colours, both dithers: on a picture mixing palette colours with others, every
// exact pixel keeps its entry (the first of twins), whatever noise or error is around it, and
// the other pixels are dithered as they would be without the flag wherever no exact pixel
// precedes them in scan order (blue noise: everywhere, as its pixels are independent).
TEST(PreserveExact, ExactPixelsKeepTheirEntry) {
    std::mt19937 rng(14);
    std::vector<RgbQuad> pal;
    for (int i = 0; i < 16; ++i) pal.push_back(RandomColor(rng));
    pal.push_back(pal[3]);  // a twin: the first one is kept
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());

    Picture32 src = GradientPicture(97, 61, 15);
    std::vector<bool> exact(size_t(src.width) * src.height, false);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x)
            if ((x / 8 + y / 5) % 3 == 1 || (y > 0 && rng() % 7 == 0)) {
                src.Set(x, y, pal[rng() % pal.size()]);
                exact[size_t(y) * src.width + x] = true;
            }
    auto entryOf = [&](RgbQuad c) {
        return uint8_t(
            std::find_if(pal.begin(), pal.end(),
                         [&](const RgbQuad& e) { return e.r == c.r && e.g == c.g && e.b == c.b; }) -
            pal.begin());
    };

    Picture8 noise(src.width, src.height), noiseFree(src.width, src.height);
    ASSERT_TRUE(BlueNoiseDither(src.view(), noise.view(), pal, map.value, true).ok());
    ASSERT_TRUE(BlueNoiseDither(src.view(), noiseFree.view(), pal, map.value, false).ok());
    Picture8 fs(src.width, src.height), fsFree(src.width, src.height);
    ASSERT_TRUE(FloydSteinberg(src.view(), fs.view(), pal, map.value, 1.0f, true).ok());
    ASSERT_TRUE(FloydSteinberg(src.view(), fsFree.view(), pal, map.value, 1.0f, false).ok());

    int32_t movedWithoutFlag = 0;
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            if (exact[size_t(y) * src.width + x]) {
                const uint8_t want = entryOf(src.Get(x, y));
                ASSERT_EQ(noise.at(x, y), want) << x << "," << y;
                ASSERT_EQ(fs.at(x, y), want) << x << "," << y;
                movedWithoutFlag += noiseFree.at(x, y) != want;
            } else {
                ASSERT_EQ(noise.at(x, y), noiseFree.at(x, y)) << x << "," << y;
            }
        }
    EXPECT_GT(movedWithoutFlag, 0);  // the flag did something
    // Up to the first exact pixel, diffusion with and without the flag agree.
    const int32_t firstExact = int32_t(std::find(exact.begin(), exact.end(), true) - exact.begin());
    ASSERT_GT(firstExact, 0);
    for (int32_t i = 0; i < firstExact; ++i)
        EXPECT_EQ(fs.at(i % src.width, i / src.width), fsFree.at(i % src.width, i / src.width));
}

}  // namespace
