#include "dither/DiffusionPalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "dither/DitherPictures.h"
#include "dither/ErrorDiffusion.h"
#include "dither/NearestColorMap.h"
#include "quality/PerceivedDifference.h"
#include "quantize/RefinedPalette.h"

namespace {

std::vector<uint32_t> Colours(const std::vector<RgbQuad>& p) {
    std::vector<uint32_t> v;
    for (const RgbQuad& e : p) v.push_back(uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b);
    return v;
}

// The step follows the colour count: 0.3 at 256, 0.2 at 64, 0.1 at 16, never below 0.05.
TEST(DiffusionPalette, StepFollowsTheColourCount) {
    for (const auto& [colors, step] : {std::pair{256, 0.3}, std::pair{64, 0.2}, std::pair{16, 0.1},
                                       std::pair{8, 0.05}, std::pair{2, 0.05}, std::pair{512, 0.3}})
        EXPECT_NEAR(DiffusionStep(colors), step, 1e-12) << colors;
}

// A picture of nothing but the palette's colours asks nothing of it: no entry moves.
TEST(DiffusionPalette, KeepsThePaletteOfAPictureOfItsOwnColours) {
    const std::vector<RgbQuad> pal = {{10, 20, 30, 0}, {200, 100, 50, 0}, {0, 255, 0, 0}};
    Picture32 src(37, 29);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) src.Set(x, y, pal[size_t(x * 7 + y) % 3]);
    Result<std::vector<RgbQuad>> adapted = AdaptPaletteToDiffusion(src.view(), pal, 1.0f);
    ASSERT_TRUE(adapted.ok());
    EXPECT_EQ(Colours(adapted.value), Colours(pal));
}

// A grey ramp from black to white on two mid greys: the ramp's ends cannot be mixed from them,
// so the entries move out towards the ends, and the dithered ramp's dark and light quarters
// come closer to their means.
TEST(DiffusionPalette, WidensAPaletteThatCannotReachThePicturesEnds) {
    Picture32 src(256, 40);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x)
            src.Set(x, y, {uint8_t(x), uint8_t(x), uint8_t(x), 0});
    const std::vector<RgbQuad> pal = {{64, 64, 64, 0}, {192, 192, 192, 0}};
    Result<std::vector<RgbQuad>> adapted = AdaptPaletteToDiffusion(src.view(), pal, 1.0f);
    ASSERT_TRUE(adapted.ok());
    const std::vector<RgbQuad>& a = adapted.value;
    EXPECT_LT(a[0].r, 64);
    EXPECT_GT(a[1].r, 192);
    EXPECT_TRUE(a[0].r == a[0].g && a[0].g == a[0].b && a[1].r == a[1].g && a[1].g == a[1].b);

    // Mean error of the dithered ramp over its outer quarters.
    auto endError = [&](const std::vector<RgbQuad>& p) {
        Result<NearestColorMap> map = NearestColorMap::Build(p);
        Picture8 dst(src.width, src.height);
        EXPECT_TRUE(FloydSteinberg(src.view(), dst.view(), p, map.value, 1.0f, false).ok());
        double error = 0;
        for (int32_t x0 : {0, 192}) {
            double sum = 0;
            for (int32_t y = 0; y < src.height; ++y)
                for (int32_t x = x0; x < x0 + 64; ++x) sum += p[dst.at(x, y)].r - x;
            error += std::abs(sum) / (64.0 * src.height);
        }
        return error;
    };
    EXPECT_LT(endError(a), endError(pal) * 0.9);
}

// With leastDrift the palette kept is, of the first one and those after each pass, the one whose
// diffusion drifts least (the first on ties): here found by brute force, adapting with 0 to 4
// passes and measuring each. Moving all the way at each pass overshoots here, so the choice is
// neither the first palette nor the last.
TEST(DiffusionPalette, KeepsThePaletteWhoseDiffusionDriftsLeast) {
    Picture32 src = GradientPicture(96, 80, 8);
    const std::vector<RgbQuad> pal = RandomPalette(4, 9);
    const DiffusionShape shape;
    DiffusionPaletteOptions o;
    o.shape = &shape;
    o.step = 1.0;
    std::vector<std::vector<RgbQuad>> palettes;
    std::vector<int64_t> drifts;
    for (o.passes = 0; o.passes <= 4; ++o.passes) {
        const auto p = AdaptPaletteToDiffusion(src.view(), pal, 1.0f, o);
        ASSERT_TRUE(p.ok());
        Result<NearestColorMap> map = NearestColorMap::Build(p.value);
        std::vector<int64_t> demand(p.value.size() * 4, 0);
        DiffusionDrift drift;
        ASSERT_TRUE(
            AddDiffusionDemand(src.view(), p.value, map.value, 1.0f, demand, 1, &shape, &drift)
                .ok());
        palettes.push_back(p.value);
        drifts.push_back(drift.sum);
    }
    const size_t least = size_t(std::min_element(drifts.begin(), drifts.end()) - drifts.begin());
    EXPECT_GT(least, 0u);
    EXPECT_LT(least, 4u);
    o.passes = 4;
    o.leastDrift = true;
    const auto chosen = AdaptPaletteToDiffusion(src.view(), pal, 1.0f, o);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(Colours(chosen.value), Colours(palettes[least]));
}

// The fault leastDrift mends: on a smooth radial blend at 64 colours (three colours, light to
// dark), every pass of the shaped adaptation gave the sky-like areas a cast, and the dithered
// result was seen worse (by the perceived difference) than with the palette as built, even
// worse than the undithered one. With leastDrift it is seen no worse than either.
TEST(DiffusionPalette, LeastDriftKeepsASmoothBlendFromLookingWorseDithered) {
    Picture32 src(300, 210);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const double r = std::hypot(x / 299.0 - 0.4, y / 209.0 - 0.55) / 0.8;
            const double t = std::min(r / 0.5, 1.0), u = std::clamp((r - 0.5) / 0.5, 0.0, 1.0);
            const double c[3] = {r < 0.5 ? 255 - 15 * t : 240 - 200 * u,
                                 r < 0.5 ? 250 - 130 * t : 120 - 100 * u,
                                 r < 0.5 ? 230 - 170 * t : 60 + 10 * u};
            src.Set(x, y,
                    {uint8_t(std::lround(c[0])), uint8_t(std::lround(c[1])),
                     uint8_t(std::lround(c[2])), 0});
        }
    RefinedOptions refined;
    refined.colors = 64;
    const auto built = BuildRefinedPalette(src.view(), refined);
    ASSERT_TRUE(built.ok());
    auto seen = [&](const std::vector<RgbQuad>& pal, bool diffuse) {
        Result<NearestColorMap> map = NearestColorMap::Build(pal);
        Picture8 dst(src.width, src.height);
        if (diffuse)
            EXPECT_TRUE(FloydSteinberg(src.view(), dst.view(), pal, map.value, 1.0f, false,
                                       DiffusionShape{})
                            .ok());
        else
            map.value.MapRows(src.view(), dst.view());
        return MeasurePerceivedDifference(src.view(), dst.view(), pal).value.mean;
    };
    const DiffusionShape shape;
    DiffusionPaletteOptions o;
    o.shape = &shape;
    o.step = DiffusionStep(64);  // what the default did before
    const auto adapted = AdaptPaletteToDiffusion(src.view(), built.value, 1.0f, o);
    o.step = DiffusionPaletteOptions{}.step;
    o.leastDrift = true;
    const auto chosen = AdaptPaletteToDiffusion(src.view(), built.value, 1.0f, o);
    ASSERT_TRUE(adapted.ok() && chosen.ok());
    const double asBuilt = seen(built.value, true), undithered = seen(built.value, false);
    EXPECT_GT(seen(adapted.value, true), std::min(asBuilt, undithered));
    EXPECT_LE(seen(chosen.value, true), std::min(asBuilt, undithered) + 1e-9);
}

// Sampled in bands or whole, the same picture gives the same palette every time, and each
// sampling is its own (the bands of a tall picture are not the whole picture).
TEST(DiffusionPalette, SamplesTallPicturesInBandsDeterministically) {
    Picture32 src = GradientPicture(60, 400, 3);
    const std::vector<RgbQuad> pal = RandomPalette(16, 4);
    DiffusionPaletteOptions banded;
    banded.samplePixels = 60 * 32 * 3;  // three bands of 32 rows out of 13
    const auto whole = AdaptPaletteToDiffusion(src.view(), pal, 1.0f);
    const auto sampled = AdaptPaletteToDiffusion(src.view(), pal, 1.0f, banded);
    ASSERT_TRUE(whole.ok() && sampled.ok());
    EXPECT_NE(Colours(whole.value), Colours(sampled.value));
    EXPECT_EQ(Colours(AdaptPaletteToDiffusion(src.view(), pal, 1.0f, banded).value),
              Colours(sampled.value));
    EXPECT_EQ(Colours(AdaptPaletteToDiffusion(src.view(), pal, 1.0f).value), Colours(whole.value));
}

// A picture large enough to be sampled, with the sampled bands shared between two threads:
// the same palette as on one, also when the passes' drifts choose it.
TEST(DiffusionPalette, SameOnOneAndTwoThreads) {
    Picture32 src = GradientPicture(1100, 2000, 5);
    const std::vector<RgbQuad> pal = RandomPalette(64, 6);
    for (const bool leastDrift : {false, true}) {
        DiffusionPaletteOptions single, two;
        single.leastDrift = two.leastDrift = leastDrift;
        two.threads = 2;
        const auto one = AdaptPaletteToDiffusion(src.view(), pal, 1.0f, single);
        const auto both = AdaptPaletteToDiffusion(src.view(), pal, 1.0f, two);
        ASSERT_TRUE(one.ok() && both.ok());
        EXPECT_EQ(Colours(one.value), Colours(both.value)) << leastDrift;
        EXPECT_NE(Colours(one.value), Colours(pal)) << leastDrift;
    }
}

TEST(DiffusionPalette, RefusesBadArguments) {
    Picture32 src(4, 4);
    const std::vector<RgbQuad> none, many(257);
    const std::vector<RgbQuad> two = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    EXPECT_EQ(AdaptPaletteToDiffusion(src.view(), none, 1.0f).status.code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(AdaptPaletteToDiffusion(src.view(), many, 1.0f).status.code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(AdaptPaletteToDiffusion(src.view(), two, 1.5f).status.code(),
              ErrorCode::InvalidArgument);
    DiffusionPaletteOptions bad;
    bad.step = 2.0;
    EXPECT_EQ(AdaptPaletteToDiffusion(src.view(), two, 1.0f, bad).status.code(),
              ErrorCode::InvalidArgument);
}

}  // namespace
