// The detail crop against a brute force written from its definition: every window position on
// the cell grid scored pixel by pixel, the first best in raster order kept.

#include "quality/DetailRegion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Picture {
    int32_t w, h;
    std::vector<uint8_t> bytes;  // rows of w * 4 + 12 bytes: padding the chooser must not read
    Picture(int32_t width, int32_t height)
        : w(width), h(height), bytes(size_t(Stride()) * h, 0xAB) {}
    ptrdiff_t Stride() const { return ptrdiff_t(w) * 4 + 12; }
    uint8_t* At(int32_t x, int32_t y) { return bytes.data() + y * Stride() + x * 4; }
    void Set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = At(x, y);
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
    }
    PixelView32 View() { return {bytes.data(), Stride(), w, h}; }
};

int Luma(Picture& p, int32_t x, int32_t y) {
    const uint8_t* q = p.At(x, y);
    return (29 * q[0] + 150 * q[1] + 77 * q[2]) >> 8;
}

Region BruteForce(Picture& p, int32_t ww, int32_t wh) {
    Region best{0, 0, std::min(ww, p.w), std::min(wh, p.h)};
    if (best.width == p.w && best.height == p.h) return best;
    const int32_t c = DetailCell(best.width, best.height);
    const int32_t sw = best.width / c * c, sh = best.height / c * c;  // the scored cells
    long long bestScore = -1;
    for (int32_t y = 0; y + best.height <= p.h; y += c)
        for (int32_t x = 0; x + best.width <= p.w; x += c) {
            if ((x + sw) > p.w / c * c || (y + sh) > p.h / c * c) continue;
            long long score = 0;
            for (int32_t v = y; v < y + sh; ++v)
                for (int32_t u = x; u < x + sw; ++u) {
                    if (u + 1 < p.w) score += std::abs(Luma(p, u, v) - Luma(p, u + 1, v));
                    if (v + 1 < p.h) score += std::abs(Luma(p, u, v) - Luma(p, u, v + 1));
                }
            if (score > bestScore) bestScore = score, best.x = x, best.y = y;
        }
    return best;
}

void ExpectRegion(const Region& got, const Region& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
}

TEST(DetailRegion, LandsOnTheTexturedSquareOfAFlatField) {
    // A flat grey field with a smooth ramp (little detail per pixel, over a large area) and one
    // 40 x 40 checkerboard; a 48 x 48 window must hold the whole checkerboard.
    Picture p(300, 200);
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) p.Set(x, y, uint8_t(100 + x / 10), 120, 130);
    const int32_t sx = 203, sy = 131;
    for (int32_t y = sy; y < sy + 40; ++y)
        for (int32_t x = sx; x < sx + 40; ++x) {
            const uint8_t v = ((x + y) & 1) ? 200 : 40;
            p.Set(x, y, v, v, v);
        }
    const Region r = MostDetailedRegion(p.View(), 48, 48);
    EXPECT_EQ(r.width, 48);
    EXPECT_EQ(r.height, 48);
    EXPECT_LE(r.x, sx);
    EXPECT_LE(r.y, sy);
    EXPECT_GE(r.x + r.width, sx + 40);
    EXPECT_GE(r.y + r.height, sy + 40);
}

TEST(DetailRegion, MatchesBruteForce) {
    struct Size {
        int32_t w, h, ww, wh;
    };
    // Windows that divide into cells and that do not, cell sides of 1..4, pictures whose sides
    // are not multiples of the cell, one window as wide as the picture.
    const Size sizes[] = {{37, 29, 16, 16}, {64, 48, 33, 20}, {50, 50, 50, 17},
                          {41, 70, 20, 65}, {23, 19, 5, 7},   {90, 31, 64, 30}};
    for (const Size& s : sizes)
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " window " << s.ww << "x"
                                            << s.wh << " seed " << seed);
            std::mt19937 rng(seed);
            Picture p(s.w, s.h);
            // Patches of noise of different strengths over a smooth base, so scores differ.
            for (int32_t y = 0; y < p.h; ++y)
                for (int32_t x = 0; x < p.w; ++x) {
                    const int amp = ((x / 7 + y / 5) * 37 + int(seed)) % 60;
                    const auto n = [&](int base) {
                        return uint8_t(std::clamp(base + int(rng() % (2 * amp + 1)) - amp, 0, 255));
                    };
                    p.Set(x, y, n(x * 3), n(y * 4), n(128));
                }
            ExpectRegion(MostDetailedRegion(p.View(), s.ww, s.wh), BruteForce(p, s.ww, s.wh));
        }
}

TEST(DetailRegion, EdgeCases) {
    Picture p(20, 10);
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) p.Set(x, y, 9, 9, 9);
    // A window larger than the picture is clipped to it.
    ExpectRegion(MostDetailedRegion(p.View(), 256, 256), {0, 0, 20, 10});
    ExpectRegion(MostDetailedRegion(p.View(), 256, 4), {0, 0, 20, 4});
    // A flat picture: every window ties, the first one wins.
    ExpectRegion(MostDetailedRegion(p.View(), 5, 5), {0, 0, 5, 5});
    // Nothing to choose from.
    ExpectRegion(MostDetailedRegion(PixelView32{}, 5, 5), {0, 0, 0, 0});
    ExpectRegion(MostDetailedRegion(p.View(), 0, 5), {0, 0, 0, 0});
    // One bright pixel in the far corner: both of its differences are found (cells of 1).
    p.Set(19, 9, 255, 255, 255);
    const Region r = MostDetailedRegion(p.View(), 4, 4);
    EXPECT_EQ(r.x + r.width, 20);
    EXPECT_EQ(r.y + r.height, 10);
}

TEST(DetailRegion, CellSide) {
    EXPECT_EQ(DetailCell(1, 1), 1);
    EXPECT_EQ(DetailCell(31, 200), 1);
    EXPECT_EQ(DetailCell(64, 48), 3);
    EXPECT_EQ(DetailCell(256, 256), 16);
    EXPECT_EQ(DetailCell(4000, 4000), 16);
}

}  // namespace
