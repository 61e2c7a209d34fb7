#include "quantize/WuQuantizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "QuantizeTestSupport.h"

namespace {

// Every box's centre is the exact mean of the pixels of the cells labelled with it.
void ExpectCentresAreMeans(const ColorHistogram& h, const WuResult& wu) {
    std::vector<double> n(wu.centres.size()), r(wu.centres.size()), g(wu.centres.size()),
        b(wu.centres.size());
    ASSERT_EQ(wu.labels.size(), h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        ASSERT_LT(wu.labels[i], wu.centres.size());
        n[wu.labels[i]] += double(h.counts[i]);
        r[wu.labels[i]] += double(h.sumR[i]);
        g[wu.labels[i]] += double(h.sumG[i]);
        b[wu.labels[i]] += double(h.sumB[i]);
    }
    for (size_t j = 0; j < wu.centres.size(); ++j) {
        ASSERT_GT(n[j], 0) << "box " << j << " holds no pixel";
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
        for (const auto& centre : wu.value.centres)
            found |= std::abs(centre[0] - mean[c][0]) < 1e-9 &&
                     std::abs(centre[1] - mean[c][1]) < 1e-9 &&
                     std::abs(centre[2] - mean[c][2]) < 1e-9;
        EXPECT_TRUE(found) << "cluster " << c;
    }
}

TEST(WuQuantize, StopsAtOneBoxPerOccupiedCell) {
    TestPicture pic(5, 1);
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
