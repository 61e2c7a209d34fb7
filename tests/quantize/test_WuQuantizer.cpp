/*
 * Tests Wu's colour cutting at two levels. WuQuantize is driven from a histogram that the test
 * builds itself, and its labels and centres are checked against sums taken from that same
 * histogram or against means added up while painting. BuildWuPalette is driven straight from a
 * picture, and its rounded entries are checked against a brute-force search or against a second
 * run on two threads. The pictures come from seeded generators or plain formulas, so the expected
 * figures are worked out beside the picture and not stored.
 */
#include "quantize/WuQuantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "QuantizeTestSupport.h"

namespace {

// Every box's centre is the exact mean of the pixels of the cells labelled with it.
void ExpectCentresAreMeans(const ColorHistogram& h, const WuResult& wu) {
    // Pixel count and channel sums per box, rebuilt from the labels alone, so a wrong label shows
    // up as a wrong mean.
    std::vector<double> n(wu.centres.size()), r(wu.centres.size()), g(wu.centres.size()),
        b(wu.centres.size());
    ASSERT_EQ(wu.labels.size(), h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        // The label indexes the four arrays below, so a bad one has to stop here. An ASSERT leaves
        // just this helper; the calling test goes on.
        ASSERT_LT(wu.labels[i], wu.centres.size());
        n[wu.labels[i]] += double(h.counts[i]);
        r[wu.labels[i]] += double(h.sumR[i]);
        g[wu.labels[i]] += double(h.sumG[i]);
        b[wu.labels[i]] += double(h.sumB[i]);
    }
    for (size_t j = 0; j < wu.centres.size(); ++j) {
        // Guards the divisions below: a box without pixels would give 0/0.
        ASSERT_GT(n[j], 0) << "box " << j << " holds no pixel";
        // Centres are unrounded doubles, so the tolerance covers floating-point error and nothing
        // more.
        EXPECT_NEAR(wu.centres[j][0], r[j] / n[j], 1e-9);
        EXPECT_NEAR(wu.centres[j][1], g[j] / n[j], 1e-9);
        EXPECT_NEAR(wu.centres[j][2], b[j] / n[j], 1e-9);
    }
}

TEST(WuQuantize, BoxesPartitionThePictureAndCentresAreTheirMeans) {
    TestPicture pic = PhotoLike(64, 48, 3);
    Result<ColorHistogram> h = BuildColorHistogram(pic.view(), 6);
    ASSERT_TRUE(h.ok());
    for (int colors : {1, 2, 16, 256}) {
        // The histogram has 6 bits per channel, and the cutting grid may be as fine as that or
        // coarser, but not finer.
        for (int bits : {4, 5, 6}) {
            Result<WuResult> wu = WuQuantize(h.value, colors, bits);
            ASSERT_TRUE(wu.ok()) << wu.status.message();
            // A coarse grid may hold fewer occupied cells than boxes asked for.
            EXPECT_LE(wu.value.centres.size(), size_t(colors));
            if (colors <= 16) {
                EXPECT_EQ(wu.value.centres.size(), size_t(colors));
            }
            ExpectCentresAreMeans(h.value, wu.value);
        }
    }
}

TEST(WuQuantize, SeparatesWellSeparatedClustersExactly) {
    // Three clusters far apart, asked for three boxes: each box must be one cluster, so each
    // centre is that cluster's mean, whichever order the boxes come in.
    TestPicture pic(30, 10);
    TestRandom rnd(1);
    const int base[3][3] = {{20, 30, 40}, {200, 40, 60}, {90, 220, 200}};
    double mean[3][3] = {};
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y) {
            // Columns 0-9, 10-19 and 20-29 form the three clusters, each 10 x 10 = 100 pixels.
            // That is why dividing each value by 100 below adds up to the cluster's mean.
            const int c = x / 10;
            uint8_t v[3];
            for (int a = 0; a < 3; ++a) {
                v[a] = uint8_t(base[c][a] + rnd.Below(12));
                mean[c][a] += v[a] / 100.0;
            }
            pic.Set(x, y, v[0], v[1], v[2]);
        }
    Result<ColorHistogram> h = BuildColorHistogram(pic.view(), 6);
    ASSERT_TRUE(h.ok());
    Result<WuResult> wu = WuQuantize(h.value, 3, 5);
    ASSERT_TRUE(wu.ok());
    ASSERT_EQ(wu.value.centres.size(), 3u);
    for (int c = 0; c < 3; ++c) {
        bool found = false;
        // One centre has to match on all three channels at once; matches spread over different
        // centres do not count.
        for (const auto& centre : wu.value.centres)
            found |= std::abs(centre[0] - mean[c][0]) < 1e-9 &&
                     std::abs(centre[1] - mean[c][1]) < 1e-9 &&
                     std::abs(centre[2] - mean[c][2]) < 1e-9;
        EXPECT_TRUE(found) << "cluster " << c;
    }
}

TEST(WuQuantize, StopsAtOneBoxPerOccupiedCell) {
    TestPicture pic(5, 1);
    // Red runs 0, 60, 120, 180, 240 while blue falls from 250 to 10. Steps of 60 are far wider
    // than a 5-bit cell (8 levels), so the five pixels occupy five cells.
    for (int x = 0; x < 5; ++x) pic.Set(x, 0, uint8_t(x * 60), 10, uint8_t(250 - x * 60));
    Result<ColorHistogram> h = BuildColorHistogram(pic.view(), 5);
    ASSERT_TRUE(h.ok());
    Result<WuResult> wu = WuQuantize(h.value, 256, 5);
    ASSERT_TRUE(wu.ok());
    EXPECT_EQ(wu.value.centres.size(), 5u);
    ExpectCentresAreMeans(h.value, wu.value);
}

TEST(WuQuantize, RefusesBadArguments) {
    TestPicture pic(2, 2);
    Result<ColorHistogram> h = BuildColorHistogram(pic.view(), 5);
    ASSERT_TRUE(h.ok());
    EXPECT_FALSE(WuQuantize(h.value, 0, 5).ok());
    EXPECT_FALSE(WuQuantize(h.value, 4, 6).ok());  // finer than the histogram
    EXPECT_FALSE(WuQuantize(ColorHistogram{}, 4, 0).ok());
}

}  // namespace

namespace {

// Wu's palette for two colours of a grey picture is the best cut of the grey line: the one of
// least squared error among every cut between the histogram's cells, found by trying them all.
TEST(WuPalette, FindsTheBestCutOfAGreyPictureByBruteForce) {
    TestPicture pic(37, 11);
    TestRandom rnd(12);
    std::vector<int32_t> values;
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.width; ++x) {
            // Three lumps at different weights, so the best cut is not the middle.
            const int32_t lump = rnd.Below(10) < 6 ? 40 : rnd.Below(2) ? 130 : 230;
            const int32_t v = std::clamp(lump + rnd.Below(31) - 15, 0, 255);
            pic.Set(x, y, uint8_t(v), uint8_t(v), uint8_t(v));
            values.push_back(v);
        }
    double bestError = 1e300;
    std::array<int32_t, 2> want{};
    // A cut lies between cells four levels wide: with cut 20, value 79 (cell 19) goes to side 0
    // and 80 (cell 20) to side 1. Cut 0 is left out as it would leave side 0 empty.
    for (int32_t cut = 1; cut < 64; ++cut) {
        double sum[2] = {0, 0}, sq[2] = {0, 0}, n[2] = {0, 0};
        for (int32_t v : values) {
            const int32_t side = (v >> 2) >= cut;
            sum[side] += v, sq[side] += double(v) * v, n[side] += 1;
        }
        if (!n[0] || !n[1]) continue;
        // Sum of squares minus squared sum over count is the squared error around the mean. For 10
        // and 14 that is 296 - 576 / 2 = 8, the same as 4 + 4.
        const double error = sq[0] - sum[0] * sum[0] / n[0] + sq[1] - sum[1] * sum[1] / n[1];
        if (error < bestError) {
            bestError = error;
            // Side 0 holds the darker values, so the pair is already ascending and can be compared
            // with the sorted result.
            want = {int32_t(std::lround(sum[0] / n[0])), int32_t(std::lround(sum[1] / n[1]))};
        }
    }
    Result<std::vector<RgbQuad>> built = BuildWuPalette(pic.view(), 2);
    ASSERT_TRUE(built.ok());
    ASSERT_EQ(built.value.size(), 2u);
    // Green stands for the whole entry here; the last loop checks that red and blue equal it.
    std::array<int32_t, 2> got = {built.value[0].g, built.value[1].g};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (const RgbQuad& e : built.value) EXPECT_TRUE(e.r == e.g && e.g == e.b);
}

TEST(WuPalette, GivesTheSamePaletteOnOneAndTwoThreadsAndRefusesBadCounts) {
    TestPicture photo = PhotoLike(800, 700, 2);
    Result<std::vector<RgbQuad>> one = BuildWuPalette(photo.view(), 200, 1);
    Result<std::vector<RgbQuad>> two = BuildWuPalette(photo.view(), 200, 2);
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(one.value.size(), 200u);
    ASSERT_EQ(one.value.size(), two.value.size());
    // Compared index by index, so the order of the entries must not depend on the thread count
    // either.
    for (size_t i = 0; i < one.value.size(); ++i)
        EXPECT_TRUE(one.value[i].r == two.value[i].r && one.value[i].g == two.value[i].g &&
                    one.value[i].b == two.value[i].b);
    EXPECT_EQ(BuildWuPalette(photo.view(), 0).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(BuildWuPalette(photo.view(), 257).status.code(), ErrorCode::InvalidArgument);
}

}  // namespace
