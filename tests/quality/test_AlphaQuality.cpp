#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quality/AlphaQuality.h"
#include "quality/PerceivedDifference.h"
#include "support/AlphaPictures.h"

// Half-transparent white shown as opaque white: no error over white, 127 a channel over black
// on one pixel of two. The worse matte, black, is what the figures report.
TEST(AlphaQuality, ReportsTheWorseMatte) {
    AlphaTestPicture p(2, 1);
    p.Set(0, 0, 255, 255, 255, 128);
    p.Set(1, 0, 0, 0, 0, 255);
    const std::vector<RgbQuad> palette = {{255, 255, 255, 255}, {0, 0, 0, 255}};
    std::vector<uint8_t> indices = {0, 1};
    const PixelView8 iv{indices.data(), 2, 2, 1};
    Result<QualityFigures> q = MeasureAlphaQuality(p.view(), iv, palette);
    ASSERT_TRUE(q.ok()) << q.status.message();
    EXPECT_NEAR(q.value.psnr, 10 * std::log10(255.0 * 255.0 * 2 / (127.0 * 127.0)), 1e-9);
    EXPECT_GT(q.value.meanDeltaE00, 10.0);

    // Shown as half-transparent white exactly: perfect on both mattes.
    const std::vector<RgbQuad> exact = {{255, 255, 255, 128}, {0, 0, 0, 255}};
    q = MeasureAlphaQuality(p.view(), iv, exact);
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(std::isinf(q.value.psnr));
    EXPECT_EQ(q.value.meanDeltaE00, 0.0);
}

// The same error mirrored (half-transparent black shown as opaque black) shows only over white;
// the perceived difference too is the worse matte's.
TEST(AlphaQuality, PerceivedDifferenceIsTheWorseMattes) {
    AlphaTestPicture p(32, 32);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) p.Set(x, y, 0, 0, 0, x < 16 ? 128 : 255);
    const std::vector<RgbQuad> palette = {{0, 0, 0, 255}};
    std::vector<uint8_t> indices(32 * 32, 0);
    const PixelView8 iv{indices.data(), 32, 32, 32};
    Result<QualityFigures> q = MeasureAlphaQuality(p.view(), iv, palette, kDefaultViewingPpd);
    ASSERT_TRUE(q.ok());
    // Over white: the left half is grey 127 in the source and black in the result.
    AlphaTestPicture white(32, 32);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            const uint8_t v = x < 16 ? 127 : 0;
            white.Set(x, y, v, v, v, 255);
        }
    Result<PerceivedFigures> direct =
        MeasurePerceivedDifference(white.view(), iv, palette, kDefaultViewingPpd);
    ASSERT_TRUE(direct.ok());
    EXPECT_GT(direct.value.mean, 1.0);
    EXPECT_DOUBLE_EQ(q.value.perceivedDeltaE, direct.value.mean);
    EXPECT_EQ(q.value.viewingPpd, kDefaultViewingPpd);
}
