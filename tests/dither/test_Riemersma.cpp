/*
 * Tests Riemersma dithering from its curve up to whole pictures. The walk's shape is checked
 * first, then dithered pictures are compared with indices from an external script, then runs on
 * one and two threads with each other, and last some arguments that must be refused. In the
 * picture tests the NearestColorMap is built from the same palette that is passed to the ditherer,
 * since both must mean the same entry by an index.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "dither/DitherPictures.h"
#include "dither/ErrorDiffusion.h"
#include "dither/Riemersma.h"

namespace {

// PictureJson leaves its JSON object open, so the dither settings are appended as further members
// and the closing brace is written here.
std::vector<int64_t> Reference(Picture32& src, const std::vector<RgbQuad>& pal, float strength,
                               bool preserve, double limitPerSpacing) {
    std::ostringstream json;
    // The stream prints six significant digits, so 0.7f reaches the script as the decimal 0.7, not
    // as the float's exact value.
    json << PictureJson(src, pal) << ", \"strength\": " << strength
         << ", \"preserve\": " << (preserve ? "true" : "false") << ", \"limit_per_spacing\": ";
    if (limitPerSpacing == kNoCarryLimit)
        json << "null";
    else
        json << limitPerSpacing;
    json << "}";
    return RunReference("dither_riemersma_reference.py", json.str());
}

// The curve visits every cell of its square once, each step to a neighbour, from the top-left
// corner to the top-right one.
TEST(Riemersma, HilbertWalkCoversTheSquareInNeighbourSteps) {
    for (int32_t side : {1, 2, 8, 64}) {
        std::vector<uint32_t> walk(size_t(side) * size_t(side));
        HilbertWalk(side, walk);
        EXPECT_EQ(std::set<uint32_t>(walk.begin(), walk.end()).size(), walk.size());
        EXPECT_EQ(walk.front(), 0u);
        EXPECT_EQ(walk.back(), uint32_t(side - 1));
        for (size_t i = 1; i < walk.size(); ++i) {
            // A walk entry packs y in the high 16 bits and x in the low 16, so the last entry,
            // side - 1, is (side - 1, 0). The casts come before the subtraction so that a step
            // left or up gives -1. A diagonal step would sum to 2 and a standstill to 0.
            const int32_t dx = int32_t(walk[i] & 0xFFFF) - int32_t(walk[i - 1] & 0xFFFF);
            const int32_t dy = int32_t(walk[i] >> 16) - int32_t(walk[i - 1] >> 16);
            ASSERT_EQ(std::abs(dx) + std::abs(dy), 1) << side << " at " << i;
        }
    }
}

// Against the exact-fraction reference (whose curve is drawn another way): as published and
// limited, at full and partial strength, keeping exact colours; pictures wider and taller than
// their tiles (so squares run past the edges and bands restart the list).
TEST(Riemersma, MatchesTheExactFractionReference) {
    struct Case {
        int32_t w, h;
        float strength;
        bool preserve;
        double limit;
    };
    const Case cases[] = {
        {19, 13, 1.0f, false, kNoCarryLimit},
        {19, 13, 0.7f, true, kCarryLimitPerSpacing},
        {5, 23, 1.0f, false, kCarryLimitPerSpacing},
        {1, 7, 1.0f, false, kNoCarryLimit},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.w << "x" << t.h << " " << t.strength << " "
                                          << t.preserve << " " << t.limit);
        Picture32 src = GradientPicture(t.w, t.h, 21);
        const std::vector<RgbQuad> pal = RandomPalette(9, 22);
        // Plants an exact palette colour in every fourth row, so that preserve has pixels to act
        // on. In the 5x23 case, y = 12 puts entry 3 at column 2.
        for (int32_t y = 0; y < t.h; y += 4) src.Set(y % t.w, y, pal[size_t(y) % 9]);
        Result<NearestColorMap> map = NearestColorMap::Build(pal);
        ASSERT_TRUE(map.ok());
        Picture8 dst(t.w, t.h);
        ASSERT_TRUE(
            RiemersmaDither(src.view(), dst.view(), pal, map.value, t.strength, t.preserve, t.limit)
                .ok());
        EXPECT_EQ(WideIndicesOf(dst), Reference(src, pal, t.strength, t.preserve, t.limit));
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

TEST(Riemersma, GivesTheSameBytesOnOneAndTwoThreads) {
    Picture32 src = GradientPicture(700, 650, 5);
    const std::vector<RgbQuad> pal = RandomPalette(32, 6);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture8 one(src.width, src.height), two(src.width, src.height);
    ASSERT_TRUE(RiemersmaDither(src.view(), one.view(), pal, map.value, 1.0f, false,
                                kCarryLimitPerSpacing, 1)
                    .ok());
    ASSERT_TRUE(RiemersmaDither(src.view(), two.view(), pal, map.value, 1.0f, false,
                                kCarryLimitPerSpacing, 2)
                    .ok());
    // Only the thread count differs between the calls, so the output must not depend on it.
    EXPECT_EQ(one.bytes, two.bytes);
}

TEST(Riemersma, RefusesBadArguments) {
    const std::vector<RgbQuad> pal = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture32 src(5, 4);
    Picture8 dst(5, 4), small(4, 4);
    // Each call spoils one argument: a target one column too narrow, a strength of 2, a negative
    // limit. Asking for no limit takes kNoCarryLimit, not -1.
    EXPECT_EQ(RiemersmaDither(src.view(), small.view(), pal, map.value, 1.0f, false, 0.7).code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(RiemersmaDither(src.view(), dst.view(), pal, map.value, 2.0f, false, 0.7).code(),
              ErrorCode::InvalidArgument);
    EXPECT_EQ(RiemersmaDither(src.view(), dst.view(), pal, map.value, 1.0f, false, -1).code(),
              ErrorCode::InvalidArgument);
}

}  // namespace
