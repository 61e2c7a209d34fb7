// The smooth-gradient crop against a brute force written from its definition: for every window
// position on the cell grid, the fine variation summed pixel by pixel and the gradient from the
// cells' luma sums taken afresh.

#include "quality/SmoothRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Picture {
    int32_t w, h;
    std::vector<uint8_t> bytes;  // rows of w * 4 + 8 bytes: padding the chooser must not read
    Picture(int32_t width, int32_t height)
        : w(width), h(height), bytes(size_t(Stride()) * h, 0xCD) {}
    ptrdiff_t Stride() const { return ptrdiff_t(w) * 4 + 8; }
    uint8_t* At(int32_t x, int32_t y) { return bytes.data() + y * Stride() + x * 4; }
    void Set(int32_t x, int32_t y, int r, int g, int b) {
        uint8_t* p = At(x, y);
        p[0] = uint8_t(std::clamp(b, 0, 255)), p[1] = uint8_t(std::clamp(g, 0, 255));
        p[2] = uint8_t(std::clamp(r, 0, 255)), p[3] = 0;
    }
    int Luma(int32_t x, int32_t y) {
        const uint8_t* q = At(x, y);
        return (29 * q[0] + 150 * q[1] + 77 * q[2]) >> 8;
    }
    PixelView32 View() { return {bytes.data(), Stride(), w, h}; }
};

Region BruteForce(Picture& p, int32_t ww, int32_t wh) {
    Region r{0, 0, std::min(ww, p.w), std::min(wh, p.h)};
    if (r.width == p.w && r.height == p.h) return r;
    const int32_t c = DetailCell(r.width, r.height);
    const int32_t nw = r.width / c, nh = r.height / c;
    const auto cellSum = [&](int32_t cx, int32_t cy) {
        long long s = 0;
        for (int32_t y = cy * c; y < (cy + 1) * c; ++y)
            for (int32_t x = cx * c; x < (cx + 1) * c; ++x) s += p.Luma(x, y);
        return s;
    };
    const double pairs = double(nh) * (nw - 1) + double(nw) * (nh - 1);
    bool found = false;
    long long bestCells = 0;
    double best = 0, steepest = -1;
    Region smooth = r, steep = r;
    for (int32_t y = 0; y + r.height <= p.h && (y + nh * c) <= p.h / c * c; y += c)
        for (int32_t x = 0; x + r.width <= p.w && (x + nw * c) <= p.w / c * c; x += c) {
            long long fine = 0, coarse = 0, smoothCells = 0;
            for (int32_t v = y; v < y + nh * c; ++v)
                for (int32_t u = x; u < x + nw * c; ++u) {
                    if (u + 1 < p.w) fine += std::abs(p.Luma(u, v) - p.Luma(u + 1, v));
                    if (v + 1 < p.h) fine += std::abs(p.Luma(u, v) - p.Luma(u, v + 1));
                }
            // A cell is smooth when no step from a pixel to its right or lower neighbour
            // exceeds kSmoothStep.
            for (int32_t cy = y / c; cy < y / c + nh; ++cy)
                for (int32_t cx = x / c; cx < x / c + nw; ++cx) {
                    bool calm = true;
                    for (int32_t v = cy * c; v < (cy + 1) * c; ++v)
                        for (int32_t u = cx * c; u < (cx + 1) * c; ++u) {
                            if (u + 1 < p.w &&
                                std::abs(p.Luma(u, v) - p.Luma(u + 1, v)) > kSmoothStep)
                                calm = false;
                            if (v + 1 < p.h &&
                                std::abs(p.Luma(u, v) - p.Luma(u, v + 1)) > kSmoothStep)
                                calm = false;
                        }
                    smoothCells += calm;
                }
            for (int32_t j = 0; j < nh; ++j)
                for (int32_t i = 0; i < nw; ++i) {
                    const long long here = cellSum(x / c + i, y / c + j);
                    if (i + 1 < nw) coarse += std::llabs(here - cellSum(x / c + i + 1, y / c + j));
                    if (j + 1 < nh) coarse += std::llabs(here - cellSum(x / c + i, y / c + j + 1));
                }
            const double gradient =
                pairs > 0 ? 2.0 * double(coarse) / (pairs * double(c) * c * c) : 0;
            const double rough = double(fine) / (double(nw) * nh * c * c) - gradient;
            if (gradient * double(std::max(nw, nh)) * c >= kSmoothMinSpan &&
                (!found || smoothCells > bestCells || (smoothCells == bestCells && rough < best)))
                found = true, bestCells = smoothCells, best = rough, smooth.x = x, smooth.y = y;
            if (gradient > steepest) steepest = gradient, steep.x = x, steep.y = y;
        }
    return found ? smooth : steep;
}

void ExpectRegion(const Region& got, const Region& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
}

// A sunset in small: grass (strong noise) below, a flat band, and a sky whose colour falls
// smoothly from top to bottom in the upper right. The crop lands in the sky; the detail crop
// lands in the grass.
TEST(SmoothRegion, LandsOnTheSkyNotOnTheGrassOrTheFlatBand) {
    Picture p(240, 160);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) {
            if (y >= 100) {
                const int n = int(rng() % 120);
                p.Set(x, y, 30 + n / 2, 80 + n, 20);
            } else if (x < 120) {
                p.Set(x, y, 90, 90, 90);  // flat: no gradient, no banding to see
            } else {
                p.Set(x, y, 250 - y, 150 - y, 90 + y / 2);
            }
        }
    const Region smooth = SmoothestGradientRegion(p.View(), 48, 48);
    EXPECT_EQ(smooth.width, 48);
    EXPECT_EQ(smooth.height, 48);
    EXPECT_GE(smooth.x, 120);
    EXPECT_LE(smooth.y + smooth.height, 100);
    EXPECT_GE(MostDetailedRegion(p.View(), 48, 48).y + 48, 100);
}

TEST(SmoothRegion, MatchesBruteForce) {
    struct Size {
        int32_t w, h, ww, wh;
    };
    const Size sizes[] = {{37, 29, 16, 16}, {64, 48, 33, 20}, {50, 50, 50, 17},
                          {41, 70, 20, 65}, {23, 19, 5, 7},   {90, 31, 64, 30}};
    for (const Size& s : sizes)
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " window " << s.ww << "x"
                                            << s.wh << " seed " << seed);
            std::mt19937 rng(seed);
            Picture p(s.w, s.h);
            // Ramps of different slopes under patches of noise of different strengths.
            const int slope = int(seed);
            for (int32_t y = 0; y < p.h; ++y)
                for (int32_t x = 0; x < p.w; ++x) {
                    const int amp = ((x / 9 + y / 6) * 13 + int(seed)) % 5 == 0 ? 0 : 25;
                    const int n = amp ? int(rng() % (2 * amp + 1)) - amp : 0;
                    p.Set(x, y, x * slope + n, y * 2 + n, 100);
                }
            ExpectRegion(SmoothestGradientRegion(p.View(), s.ww, s.wh), BruteForce(p, s.ww, s.wh));
        }
}

TEST(SmoothRegion, EdgeCases) {
    Picture p(20, 10);
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) p.Set(x, y, 9, 9, 9);
    ExpectRegion(SmoothestGradientRegion(p.View(), 256, 256), {0, 0, 20, 10});
    // Flat: no gradient anywhere, the first window.
    ExpectRegion(SmoothestGradientRegion(p.View(), 5, 5), {0, 0, 5, 5});
    ExpectRegion(SmoothestGradientRegion(PixelView32{}, 5, 5), {0, 0, 0, 0});
    ExpectRegion(SmoothestGradientRegion(p.View(), 5, 0), {0, 0, 0, 0});
    // A grey ramp of one level a pixel in the right half only, too gentle across 5 pixels to
    // count: the steepest window still.
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 10; x < p.w; ++x) p.Set(x, y, x - 1, x - 1, x - 1);
    const Region r = SmoothestGradientRegion(p.View(), 5, 5);
    EXPECT_GE(r.x, 10);
}

}  // namespace
