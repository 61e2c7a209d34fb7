/*
 * Checks the in-place passes over 32-bit pixels: flattening over a matte, reporting which kinds of
 * alpha occur, and applying a threshold. Most tests fill a small Picture, pass its view to the
 * function and compare single bytes with integer formulas written out by hand. The rows carry
 * spare bytes, so code that confuses stride with width goes wrong visibly. FlattenBitmap is tested
 * on a Bitmap instead, where the alpha flag decides whether the fourth byte counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/AlphaPicture.h"

namespace {

// A w x h picture with two spare bytes per row past its pixels (which nothing may touch).
struct Picture {
    int32_t w, h;
    std::vector<uint8_t> bytes;
    Picture(int32_t width, int32_t height)
        : w(width), h(height), bytes(size_t(width * 4 + 2) * size_t(height), 0xEE) {}
    // Points into bytes, so the view is valid only while this Picture lives and its vector isn't
    // resized.
    PixelView32 view() { return {bytes.data(), w * 4 + 2, w, h}; }
    uint8_t* at(int32_t x, int32_t y) { return bytes.data() + size_t(y) * (w * 4 + 2) + 4 * x; }
};

}  // namespace

TEST(AlphaPicture, FlattensOverBlackAsTheReadersDidAndOverAMatte) {
    Picture p(256, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t a = 0; a < 256; ++a) {
            // The column number is the alpha, so one row holds all 256 levels.
            uint8_t* q = p.at(a, y);
            q[0] = 200, q[1] = 255, q[2] = 1, q[3] = uint8_t(a);
        }
    // Copied before the first call, because flattening overwrites the pixels.
    Picture over = p;
    // The matte's own fourth byte, 77 here and 0 below, must not matter: both results end with
    // alpha 0xFF.
    FlattenOverMatte(p.view(), RgbQuad{0, 0, 0, 77});
    FlattenOverMatte(over.view(), RgbQuad{255, 255, 255, 0});
    for (int32_t a = 0; a < 256; ++a) {
        const uint8_t* q = p.at(a, 1);
        // The readers' rule before alpha was kept: c * a / 255, rounded halves up.
        EXPECT_EQ(q[0], (200 * a + 127) / 255);
        EXPECT_EQ(q[1], (255 * a + 127) / 255);
        EXPECT_EQ(q[2], (1 * a + 127) / 255);
        EXPECT_EQ(q[3], 0xFF);
        const uint8_t* w = over.at(a, 1);
        // At alpha 128 this is (25600 + 32385 + 127) / 255 = 227.
        EXPECT_EQ(w[0], (200 * a + 255 * (255 - a) + 127) / 255);
        EXPECT_EQ(w[1], 255);
        EXPECT_EQ(w[3], 0xFF);
    }
    EXPECT_EQ(p.at(0, 0)[0], 0);
    EXPECT_EQ(p.at(255, 0)[0], 200);  // opaque pixels keep their colour
    // Byte 1024 is the first spare byte, right after 256 pixels of 4 bytes.
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(p.bytes[size_t(y) * (256 * 4 + 2) + 1024], 0xEE);
}

TEST(AlphaPicture, SpreadTellsClearFromPartial) {
    struct Case {
        std::vector<uint8_t> alphas;
        bool clear, partial;
    };
    // One step from either end, 1 or 254, already counts as partial, and a picture can be both
    // clear and partial.
    const Case cases[] = {
        {{255, 255, 255}, false, false}, {{255, 0, 255}, true, false},
        {{255, 254, 255}, false, true},  {{1, 255, 255}, false, true},
        {{0, 128, 255}, true, true},
    };
    for (const Case& c : cases) {
        Picture p(int32_t(c.alphas.size()), 1);
        for (size_t i = 0; i < c.alphas.size(); ++i) p.at(int32_t(i), 0)[3] = c.alphas[i];
        const AlphaSpread s = SpreadOfAlpha(p.view());
        EXPECT_EQ(s.clear, c.clear);
        EXPECT_EQ(s.partial, c.partial);
        EXPECT_EQ(s.opaque(), !c.clear && !c.partial);
    }
}

TEST(AlphaPicture, BitmapWithoutAlphaKeepsItsBytes) {
    auto bm = Bitmap::Create(3, 1, 32);
    ASSERT_TRUE(bm);
    bm->row(0)[0] = 90, bm->row(0)[3] = 7;  // a fourth byte that means nothing
    FlattenBitmap(*bm);
    EXPECT_EQ(bm->row(0)[0], 90);
    EXPECT_EQ(bm->row(0)[3], 7);
    bm->setHasAlpha(true);
    FlattenBitmap(*bm);
    EXPECT_FALSE(bm->hasAlpha());
    // (630 + 127) / 255 gives 2; the same bytes stayed untouched while the flag was off.
    EXPECT_EQ(bm->row(0)[0], (90 * 7 + 127) / 255);
    EXPECT_EQ(bm->row(0)[3], 0xFF);
    auto grey = Bitmap::Create(3, 1, 8);
    grey->setHasAlpha(true);
    EXPECT_FALSE(grey->hasAlpha());  // only 32-bpp pixels have a byte for it
}

// The GIF's view: below the threshold clear, at or above it opaque in its own colour or over
// the matte.
TEST(AlphaPicture, ThresholdMakesClearOrOpaque) {
    struct Case {
        uint8_t a;
        int32_t threshold;
        bool matte;
        uint8_t want[4];  // blue, green, red, alpha
    };
    const RgbQuad white{255, 255, 255, 0};
    // With threshold 0 even alpha 0 passes, and over the white matte it comes out pure white. At
    // 255, alpha 254 is still cleared. Without a matte a kept pixel has its own colour however low
    // its alpha.
    const Case cases[] = {
        {127, 128, false, {0, 0, 0, 0}},
        {128, 128, false, {10, 100, 200, 255}},
        {0, 128, true, {0, 0, 0, 0}},
        {128,
         128,
         true,
         {(10 * 128 + 255 * 127 + 127) / 255, (100 * 128 + 255 * 127 + 127) / 255,
          (200 * 128 + 255 * 127 + 127) / 255, 255}},
        {255, 255, true, {10, 100, 200, 255}},
        {254, 255, false, {0, 0, 0, 0}},
        {0, 0, true, {255, 255, 255, 255}},
        {1, 0, false, {10, 100, 200, 255}},
    };
    for (const Case& c : cases) {
        Picture p(1, 1);
        uint8_t* q = p.at(0, 0);
        q[0] = 10, q[1] = 100, q[2] = 200, q[3] = c.a;
        ThresholdAlpha(p.view(), c.threshold, c.matte ? &white : nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(q[i], c.want[i]) << "alpha " << int(c.a) << " threshold " << c.threshold;
    }
}
