#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/AlphaDistance.h"

namespace {

RgbQuad Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {b, g, r, a};
}

}  // namespace

// Each pair worked by hand: the two colours over black and over white, in 8-bit levels.
TEST(AlphaDistance, HandWorkedPairsTakeTheWorseMatte) {
    struct Case {
        RgbQuad x, y;
        double levels;  // squared 8-bit levels
        const char* why;
    };
    const Case cases[] = {
        {Rgba(255, 0, 0, 255), Rgba(0, 0, 0, 255), 255.0 * 255, "opaque: plain RGB"},
        {Rgba(10, 20, 30, 255), Rgba(13, 16, 30, 255), 9 + 16, "opaque: plain RGB"},
        // White at half alpha: over white no difference, over black 127 on each channel.
        {Rgba(255, 255, 255, 128), Rgba(255, 255, 255, 255), 3.0 * 127 * 127, "black shows it"},
        // Black at half alpha: over black none, over white 127 on each channel.
        {Rgba(0, 0, 0, 128), Rgba(0, 0, 0, 255), 3.0 * 127 * 127, "white shows it"},
        // Half red shows as 128 red over black, like opaque 128 red; over white it is pink.
        {Rgba(255, 0, 0, 128), Rgba(128, 0, 0, 255), 3.0 * 127 * 127, "only over white"},
        // Clear against grey 128: 128 a channel over black, 127 over white; the larger counts.
        {Rgba(0, 0, 0, 0), Rgba(128, 128, 128, 255), 3.0 * 128 * 128, "clear vs grey"},
        {Rgba(255, 7, 99, 0), Rgba(0, 0, 0, 0), 0.0, "every clear colour is one"},
        {Rgba(255, 7, 99, 0), Rgba(3, 200, 1, 0), 0.0, "every clear colour is one"},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(AlphaDistanceLevels(c.x, c.y), c.levels) << c.why;
        EXPECT_EQ(AlphaDistance(c.x, c.y), AlphaDistance(c.y, c.x)) << c.why;
    }
}

// Against the definition computed in floating point from the composites themselves.
TEST(AlphaDistance, MatchesTheCompositesOnRandomPairs) {
    uint32_t s = 12345;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return uint8_t(s >> 24);
    };
    for (int i = 0; i < 20000; ++i) {
        const RgbQuad x = {next(), next(), next(), uint8_t(i % 3 == 0 ? 255 : next())};
        const RgbQuad y = {next(), next(), next(), uint8_t(i % 5 == 0 ? 0 : next())};
        double black = 0, white = 0;
        const uint8_t cx[3] = {x.b, x.g, x.r}, cy[3] = {y.b, y.g, y.r};
        for (int c = 0; c < 3; ++c) {
            const double bx = cx[c] * x.reserved / 255.0, by = cy[c] * y.reserved / 255.0;
            const double wx = bx + 255.0 - x.reserved, wy = by + 255.0 - y.reserved;
            black += (bx - by) * (bx - by);
            white += (wx - wy) * (wx - wy);
        }
        EXPECT_NEAR(AlphaDistanceLevels(x, y), std::max(black, white), 1e-6);
    }
}
