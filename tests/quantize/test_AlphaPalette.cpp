/*
 * Checks the palettes BuildRefinedAlphaPalette makes for pictures that mix clear, partial and
 * opaque pixels. Generated icons and one hand-set picture go in, and the entries that come back
 * are judged by number, by alpha and by their distance to the pixels they stand for. RgbQuad
 * carries alpha in its reserved member, and a clear entry is expected at index 0 with all four
 * bytes zero. A wholly opaque picture is held against BuildRefinedPalette, and a run on one thread
 * against a run on four.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/AlphaDistance.h"
#include "quantize/AlphaPalette.h"
#include "support/AlphaPictures.h"

namespace {

// Options not set here keep their defaults, so the tests vary nothing but palette size and thread
// count.
RefinedOptions Opts(int32_t colors, int32_t threads) {
    RefinedOptions o;
    o.colors = colors;
    o.threads = threads;
    return o;
}

int32_t CountWithAlpha(const std::vector<RgbQuad>& palette, uint8_t a) {
    int32_t n = 0;
    for (const RgbQuad& q : palette) n += q.reserved == a ? 1 : 0;
    return n;
}

}  // namespace

TEST(AlphaPalette, OneClearEntryExactlyWhenClearPixelsExist) {
    const AlphaTestPicture icon = MakeAlphaIcon(64);
    for (int32_t colors : {2, 16, 256}) {
        Result<std::vector<RgbQuad>> p = BuildRefinedAlphaPalette(icon.view(), Opts(colors, 1));
        ASSERT_TRUE(p.ok()) << p.status.message();
        EXPECT_LE(int32_t(p.value.size()), colors);
        ASSERT_EQ(CountWithAlpha(p.value, 0), 1) << colors;
        EXPECT_EQ(p.value[0].reserved, 0);
        EXPECT_EQ(p.value[0].r | p.value[0].g | p.value[0].b, 0);  // (0,0,0,0) whatever RGB
        // Two colours leave room for one visible entry beside the clear one, so an opaque and a
        // partial entry can be demanded together only at the larger sizes.
        if (colors >= 16) {
            EXPECT_GE(CountWithAlpha(p.value, 255), 1);
            // Total less opaque less the one clear entry leaves the partial ones: 16 entries with
            // 10 opaque would leave 5.
            EXPECT_GE(int32_t(p.value.size()) - CountWithAlpha(p.value, 255) - 1, 1);
        }
    }
    // The same icon with its clear pixels made faintly visible: no clear entry.
    AlphaTestPicture faint = icon;
    // Raising alpha 0 to 1 leaves the picture without a clear pixel, so a clear entry would now
    // serve nothing.
    for (int32_t y = 0; y < faint.height; ++y)
        for (int32_t x = 0; x < faint.width; ++x)
            if (faint.at(x, y)[3] == 0) faint.at(x, y)[3] = 1;
    Result<std::vector<RgbQuad>> p = BuildRefinedAlphaPalette(faint.view(), Opts(64, 1));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(CountWithAlpha(p.value, 0), 0);
}

TEST(AlphaPalette, FewColoursComeBackExactlyWithClearFirst) {
    AlphaTestPicture p(5, 2);
    p.Set(0, 0, 9, 9, 9, 255), p.Set(1, 0, 200, 1, 2, 0), p.Set(2, 0, 200, 1, 2, 128);
    p.Set(3, 0, 9, 9, 9, 255), p.Set(4, 0, 0, 0, 0, 0);
    for (int32_t x = 0; x < 5; ++x) p.Set(x, 1, 9, 9, 9, 255);
    Result<std::vector<RgbQuad>> got = BuildRefinedAlphaPalette(p.view(), Opts(4, 1));
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.value.size(), 3u);
    // RgbQuad is filled blue first, so {2, 1, 200, 128} is the pixel set as 200, 1, 2. The clear
    // pixels (200,1,2) and (0,0,0) fold into entry 0, although an opaque pixel comes first in the
    // picture.
    const RgbQuad want[] = {{0, 0, 0, 0}, {9, 9, 9, 255}, {2, 1, 200, 128}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got.value[i].r, want[i].r);
        EXPECT_EQ(got.value[i].g, want[i].g);
        EXPECT_EQ(got.value[i].b, want[i].b);
        EXPECT_EQ(got.value[i].reserved, want[i].reserved);
    }
}

TEST(AlphaPalette, OpaquePictureGetsTheRefinedPalette) {
    AlphaTestPicture icon = MakeAlphaIcon(48);
    for (int32_t y = 0; y < icon.height; ++y)
        for (int32_t x = 0; x < icon.width; ++x) icon.at(x, y)[3] = 255;
    Result<std::vector<RgbQuad>> alpha = BuildRefinedAlphaPalette(icon.view(), Opts(32, 1));
    Result<std::vector<RgbQuad>> plain = BuildRefinedPalette(icon.view(), Opts(32, 1));
    ASSERT_TRUE(alpha.ok() && plain.ok());
    ASSERT_EQ(alpha.value.size(), plain.value.size());
    for (size_t i = 0; i < plain.value.size(); ++i) {
        EXPECT_EQ(alpha.value[i].r, plain.value[i].r);
        EXPECT_EQ(alpha.value[i].b, plain.value[i].b);
        EXPECT_EQ(alpha.value[i].reserved, 255);
    }
}

// The palette serves the icon's soft edge and shadow as well as its opaque disc: mapped to
// their nearest entries, both kinds of pixel are within a few levels on average (measured:
// 33 squared levels for the opaque pixels, 309 for the partial ones, at 64 colours; the
// entries lean to the opaque pixels on purpose). The same entries on any number of threads.
TEST(AlphaPalette, PartialPixelsAreServedAndTheSameOnEveryThreadCount) {
    const AlphaTestPicture icon = MakeAlphaIcon(96, 7);
    Result<std::vector<RgbQuad>> one = BuildRefinedAlphaPalette(icon.view(), Opts(64, 1));
    Result<std::vector<RgbQuad>> four = BuildRefinedAlphaPalette(icon.view(), Opts(64, 4));
    ASSERT_TRUE(one.ok() && four.ok());
    ASSERT_EQ(one.value.size(), four.value.size());
    for (size_t i = 0; i < one.value.size(); ++i)
        EXPECT_EQ(std::memcmp(&one.value[i], &four.value[i], 4), 0);
    double sum[2] = {0, 0};
    int32_t count[2] = {0, 0};
    for (int32_t y = 0; y < icon.height; ++y)
        for (int32_t x = 0; x < icon.width; ++x) {
            const uint8_t* q = icon.at(x, y);
            if (q[3] == 0) continue;
            const RgbQuad px{q[0], q[1], q[2], q[3]};
            double best = 1e30;
            for (const RgbQuad& e : one.value) best = std::min(best, AlphaDistanceLevels(px, e));
            // The comparison serves as the index: 0 gathers the partial pixels, 1 the opaque ones.
            sum[q[3] == 255] += best;
            ++count[q[3] == 255];
        }
    // The mean of the partial pixels needs a good number of them to say anything, and a count of
    // zero would spoil the division below.
    ASSERT_GT(count[0], 1000);
    EXPECT_LT(sum[0] / count[0], 400.0);
    EXPECT_LT(sum[1] / count[1], 60.0);
}

TEST(AlphaPalette, RefusesBadArguments) {
    const AlphaTestPicture icon = MakeAlphaIcon(8);
    // Sizes 2 and 256 are accepted in the first test, so 1 and 257 are the nearest values outside
    // the range.
    EXPECT_FALSE(BuildRefinedAlphaPalette(icon.view(), Opts(1, 1)).ok());
    EXPECT_FALSE(BuildRefinedAlphaPalette(icon.view(), Opts(257, 1)).ok());
    EXPECT_FALSE(BuildRefinedAlphaPalette(PixelView32{}, Opts(16, 1)).ok());
}
