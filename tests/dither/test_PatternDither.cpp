#include <gtest/gtest.h>

#include <sstream>

#include "dither/DitherPictures.h"
#include "dither/PatternDither.h"

namespace {

std::vector<int64_t> Reference(Picture32& src, const std::vector<RgbQuad>& pal, bool preserve) {
    std::ostringstream json;
    json << PictureJson(src, pal) << ", \"preserve\": " << (preserve ? "true" : "false") << "}";
    return RunReference("dither_pattern_reference.py", json.str());
}

TEST(PatternDither, BayerMatrixRanksEveryPositionOnce) {
    std::vector<int32_t> seen(64, 0);
    for (uint8_t v : BayerMatrix8()) ++seen[v];
    EXPECT_EQ(seen, std::vector<int32_t>(64, 1));
    EXPECT_EQ(BayerMatrix8()[0], 0);
    EXPECT_EQ(BayerMatrix8()[9], 16);  // (1, 1): the finest level's last quadrant
}

// Against the reference script: random and gradient pictures (more than 8 pixels a side, so the
// matrix tiles), palettes with duplicate and equal-luma entries, keeping exact colours or not.
TEST(PatternDither, MatchesTheReference) {
    std::vector<RgbQuad> pal = RandomPalette(11, 31);
    pal.push_back(pal[3]);  // a duplicate: never chosen
    // Two entries of equal luma (70650): the lower index sorts first.
    pal.push_back({100, 50, 100, 0});
    pal.push_back({72, 86, 40, 0});
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture32 gradient = GradientPicture(21, 11, 3);
    for (int32_t x = 0; x < 21; ++x) gradient.Set(x, 10, {86, 68, 70, 0});  // between the two
    Picture32 random = RandomPicture(10, 9, 4);
    for (int32_t y = 0; y < 9; y += 2) random.Set(y, y, pal[size_t(y)]);
    for (Picture32* src : {&gradient, &random})
        for (bool preserve : {false, true}) {
            Picture8 dst(src->width, src->height);
            ASSERT_TRUE(PatternDither(src->view(), dst.view(), pal, map.value, preserve).ok());
            EXPECT_EQ(WideIndicesOf(dst), Reference(*src, pal, preserve))
                << src->width << " " << preserve;
            EXPECT_TRUE(dst.PaddingIntact());
        }
}

// A flat grey between black and white: the 8x8 tile repeats, and its mean is near the grey.
TEST(PatternDither, TilesAFlatAreaWithItsMean) {
    Picture32 src(24, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 24; ++x) src.Set(x, y, {64, 64, 64, 0});
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 dst(24, 16);
    ASSERT_TRUE(PatternDither(src.view(), dst.view(), pal, map.value, false).ok());
    int32_t white = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            white += dst.at(x, y);
            EXPECT_EQ(dst.at(x, y), dst.at(x % 8, y % 8));
        }
    // The plan's error stays within about twice the spacing (a choice sees a quarter of it), so
    // its 64 entries average to the grey within 2/64 of the spacing.
    EXPECT_NEAR(white / 384.0, 64 / 255.0, 2 / 64.0);
}

TEST(PatternDither, GivesTheSameBytesOnOneAndTwoThreads) {
    // Large enough that each pass runs in two bands.
    Picture32 src = GradientPicture(800, 700, 8);
    const std::vector<RgbQuad> pal = RandomPalette(48, 9);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 one(src.width, src.height), two(src.width, src.height);
    ASSERT_TRUE(PatternDither(src.view(), one.view(), pal, map.value, false, 1).ok());
    ASSERT_TRUE(PatternDither(src.view(), two.view(), pal, map.value, false, 2).ok());
    EXPECT_EQ(one.bytes, two.bytes);
}

}  // namespace
