#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "dither/AlphaBlueNoise.h"
#include "dither/AlphaDiffusion.h"
#include "dither/AlphaNearestMap.h"
#include "quantize/AlphaPalette.h"
#include "support/AlphaPictures.h"

namespace {

RefinedOptions Opts(int32_t colors, int32_t threads) {
    RefinedOptions o;
    o.colors = colors;
    o.threads = threads;
    return o;
}

uint32_t Next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// The distance from its definition: both colours over black and over white, in exact
// multiples of 1/255 of a level (doubles hold them exactly).
double Reference(const RgbQuad& x, const RgbQuad& y) {
    const double cx[3] = {double(x.b), double(x.g), double(x.r)};
    const double cy[3] = {double(y.b), double(y.g), double(y.r)};
    double black = 0, white = 0;
    for (int c = 0; c < 3; ++c) {
        const double bx = cx[c] * x.reserved, by = cy[c] * y.reserved;
        const double wx = bx + 255.0 * (255 - x.reserved), wy = by + 255.0 * (255 - y.reserved);
        black += (bx - by) * (bx - by);
        white += (wx - wy) * (wx - wy);
    }
    return std::max(black, white);
}

// The nearest entry by brute force under the rules: clear to the first clear entry, opaque to
// the nearest opaque entry, each when there is one; otherwise the nearest of all; lowest index
// on ties.
uint8_t BruteNearest(const std::vector<RgbQuad>& palette, const RgbQuad& px) {
    auto allowed = [&](const RgbQuad& e) {
        if (px.reserved == 0) return e.reserved == 0;
        if (px.reserved == 255) return e.reserved == 255;
        return true;
    };
    bool any = false;
    for (const RgbQuad& e : palette) any |= allowed(e);
    if (px.reserved == 0 && any)
        for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i].reserved == 0) return uint8_t(i);
    size_t best = 0;
    double bestD = 1e300;
    for (size_t i = 0; i < palette.size(); ++i) {
        if (any && !allowed(palette[i])) continue;
        const double d = Reference(px, palette[i]);
        if (d < bestD) bestD = d, best = i;
    }
    return uint8_t(best);
}

struct Mapped {
    std::vector<uint8_t> indices;
    int32_t width, height;
    PixelView8 view() { return {indices.data(), width, width, height}; }
    uint8_t at(int32_t x, int32_t y) const {
        return indices[size_t(y) * size_t(width) + size_t(x)];
    }
};

Mapped Blank(const AlphaTestPicture& p) {
    return {std::vector<uint8_t>(size_t(p.width) * size_t(p.height), 0xCD), p.width, p.height};
}

enum class Way { Nearest, Diffusion, DiffusionExact, BlueNoise };

Mapped Dither(const AlphaTestPicture& p, const std::vector<RgbQuad>& palette, Way way,
              DiffusionScan scan = DiffusionScan::Serpentine) {
    Result<AlphaNearestMap> map = AlphaNearestMap::Build(palette);
    EXPECT_TRUE(map.ok());
    Mapped m = Blank(p);
    Status st;
    switch (way) {
        case Way::Nearest:
            st = map.value.Map(p.view(), m.view());
            break;
        case Way::Diffusion:
            st = FloydSteinbergAlpha(p.view(), m.view(), palette, map.value, 1.0f, false, scan);
            break;
        case Way::DiffusionExact:
            st = FloydSteinbergAlpha(p.view(), m.view(), palette, map.value, 1.0f, true, scan);
            break;
        case Way::BlueNoise:
            st = BlueNoiseAlpha(p.view(), m.view(), palette, map.value, false);
            break;
    }
    EXPECT_TRUE(st.ok()) << st.message();
    return m;
}

}  // namespace

TEST(AlphaNearestMap, MatchesBruteForceOnSmallPalettes) {
    uint32_t s = 99;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<RgbQuad> palette(1 + Next(s) % 24);
        for (RgbQuad& e : palette) {
            const uint32_t kind = Next(s) % 4;
            e = {uint8_t(Next(s)), uint8_t(Next(s)), uint8_t(Next(s)),
                 uint8_t(kind == 0   ? 0
                         : kind == 1 ? 255
                                     : Next(s))};
        }
        AlphaTestPicture p(37, 5);
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) {
                const uint32_t kind = Next(s) % 3;
                p.Set(x, y, uint8_t(Next(s)), uint8_t(Next(s)), uint8_t(Next(s)),
                      uint8_t(kind == 0   ? 0
                              : kind == 1 ? 255
                                          : Next(s)));
            }
        // Both ways of searching the opaque entries: the cells, and one by one.
        for (int64_t lookups : {INT64_MAX, int64_t(1)}) {
            Result<AlphaNearestMap> map = AlphaNearestMap::Build(palette, lookups);
            ASSERT_TRUE(map.ok());
            Mapped m = Blank(p);
            ASSERT_TRUE(map.value.Map(p.view(), m.view()).ok());
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x) {
                    const uint8_t* q = p.at(x, y);
                    ASSERT_EQ(m.at(x, y), BruteNearest(palette, {q[0], q[1], q[2], q[3]}))
                        << "trial " << trial << " at " << x << "," << y;
                }
        }
    }
}

// The dithers ask for colours no 8-bit pixel has (premultiplied values off the multiples of
// alpha); the searches walk out from a key and stop early, so they are checked against every
// entry on such colours, on full palettes with repeated entries and distances that tie.
TEST(AlphaNearestMap, SearchesMatchBruteForceOnDitheredColours) {
    uint32_t s = 7;
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<RgbQuad> palette(trial < 6 ? 256 : 1 + Next(s) % 40);
        for (RgbQuad& e : palette) {
            const uint32_t kind = Next(s) % 3;
            // Coarse levels on odd trials, so that many distances tie.
            const uint8_t step = trial % 2 ? 51 : 1;
            e = {uint8_t(Next(s) % 256 / step * step), uint8_t(Next(s) % 256 / step * step),
                 uint8_t(Next(s) % 256 / step * step),
                 uint8_t(kind == 0   ? 255
                         : kind == 1 ? Next(s) % 256 / step * step
                                     : 255)};
        }
        for (size_t i = 0; i + 1 < palette.size(); i += 9) palette[i + 1] = palette[i];
        Result<AlphaNearestMap> map = AlphaNearestMap::Build(palette, 1);
        ASSERT_TRUE(map.ok());
        for (int k = 0; k < 3000; ++k) {
            const int32_t a = k % 3 == 0 ? 255 * 255 : int32_t(Next(s) % (255 * 255 + 1));
            const PremultipliedColor want{
                {int32_t(Next(s) % uint32_t(a + 1)), int32_t(Next(s) % uint32_t(a + 1)),
                 int32_t(Next(s) % uint32_t(a + 1))},
                a};
            size_t best = 0;
            double bestD = 1e300;
            for (size_t i = 0; i < palette.size(); ++i) {
                const RgbQuad& e = palette[i];
                const double ep[3] = {double(e.b) * e.reserved, double(e.g) * e.reserved,
                                      double(e.r) * e.reserved};
                const double da = double(want.a) - 255.0 * e.reserved;
                double black = 0, white = 0;
                for (int c = 0; c < 3; ++c) {
                    const double dp = want.p[c] - ep[c];
                    black += dp * dp;
                    white += (dp - da) * (dp - da);
                }
                if (std::max(black, white) < bestD) bestD = std::max(black, white), best = i;
            }
            // Whatever entry the search is told to measure first.
            const uint8_t guess = uint8_t(Next(s) % palette.size());
            ASSERT_EQ(map.value.NearestOfAll(want, guess), best)
                << "trial " << trial << " colour " << k;
            const uint8_t r = uint8_t(Next(s)), g = uint8_t(Next(s)), b = uint8_t(Next(s));
            int64_t bestOpaque = -1, bestOpaqueD = INT64_MAX;
            for (size_t i = 0; i < palette.size(); ++i) {
                const RgbQuad& e = palette[i];
                if (e.reserved != 255) continue;
                const int64_t d =
                    (r - e.r) * (r - e.r) + (g - e.g) * (g - e.g) + (b - e.b) * (b - e.b);
                if (d < bestOpaqueD) bestOpaqueD = d, bestOpaque = int64_t(i);
            }
            if (bestOpaque >= 0) {
                ASSERT_EQ(map.value.NearestOpaque(r, g, b), bestOpaque)
                    << "trial " << trial << " colour " << k;
            }
        }
    }
}

// On an icon and its own palette, every dither keeps clear pixels clear and opaque ones opaque,
// and what the clear pixels' RGB holds changes nothing.
TEST(AlphaDither, ClearStaysClearOpaqueStaysOpaque) {
    const AlphaTestPicture icon = MakeAlphaIcon(80, 3);
    AlphaTestPicture other = icon;
    for (int32_t y = 0; y < other.height; ++y)
        for (int32_t x = 0; x < other.width; ++x)
            if (other.at(x, y)[3] == 0) other.Set(x, y, 255, 255, 255, 0);
    for (int32_t colors : {8, 64}) {
        Result<std::vector<RgbQuad>> palette =
            BuildRefinedAlphaPalette(icon.view(), Opts(colors, 1));
        ASSERT_TRUE(palette.ok());
        for (Way way : {Way::Nearest, Way::Diffusion, Way::DiffusionExact, Way::BlueNoise}) {
            const Mapped m = Dither(icon, palette.value, way);
            EXPECT_EQ(m.indices, Dither(other, palette.value, way).indices) << int(way);
            int32_t partialOut = 0;
            for (int32_t y = 0; y < icon.height; ++y)
                for (int32_t x = 0; x < icon.width; ++x) {
                    const uint8_t a = icon.at(x, y)[3];
                    const uint8_t got = palette.value[m.at(x, y)].reserved;
                    if (a == 0 || a == 255)
                        ASSERT_EQ(got, a) << "way " << int(way) << " at " << x << "," << y;
                    else
                        partialOut += got != 0 && got != 255;
                }
            EXPECT_GT(partialOut, 0) << "the soft edge keeps partial entries";
        }
    }
}

// No error crosses a clear area: an opaque block beside clear columns dithers exactly as the
// block alone does (the error pushed into the clear pixels is dropped like the error pushed off
// the picture's edge), in either scan.
TEST(AlphaDither, NoErrorReachesOrLeavesClearAreas) {
    const int32_t w = 40, h = 24, clear = 9;
    AlphaTestPicture beside(w, h), alone(w - clear, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t r = uint8_t(x * 6), g = uint8_t(100 + y * 3), b = uint8_t(x * y % 256);
            const uint8_t a = uint8_t(x % 3 == 0 ? 255 : 90 + x * 4);
            if (x < clear)
                beside.Set(x, y, 200, 30, 60, 0);
            else
                beside.Set(x, y, r, g, b, a), alone.Set(x - clear, y, r, g, b, a);
        }
    const std::vector<RgbQuad> palette = {{0, 0, 0, 0},         {0, 0, 0, 255},
                                          {255, 255, 255, 255}, {40, 160, 200, 255},
                                          {90, 120, 30, 128},   {200, 10, 250, 60}};
    for (DiffusionScan scan : {DiffusionScan::LeftToRight, DiffusionScan::Serpentine}) {
        const Mapped b = Dither(beside, palette, Way::Diffusion, scan);
        const Mapped a = Dither(alone, palette, Way::Diffusion, scan);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < clear; ++x) ASSERT_EQ(b.at(x, y), 0);
            for (int32_t x = clear; x < w; ++x)
                ASSERT_EQ(b.at(x, y), a.at(x - clear, y)) << x << "," << y;
        }
    }
}

// The diffusion carries alpha as well as colour: a flat half-transparent area between entries
// comes out with the mean premultiplied colour and alpha of the original.
TEST(AlphaDither, FlatPartialAreaKeepsItsMeanPremultipliedColour) {
    AlphaTestPicture p(64, 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) p.Set(x, y, 180, 90, 20, 100);
    const std::vector<RgbQuad> palette = {
        {0, 0, 0, 0}, {0, 0, 255, 255}, {20, 90, 180, 255}, {0, 0, 0, 255}, {255, 255, 255, 40}};
    const Mapped m = Dither(p, palette, Way::Diffusion);
    double sum[4] = {0, 0, 0, 0};
    for (uint8_t i : m.indices) {
        const RgbQuad& e = palette[i];
        sum[0] += e.b * e.reserved / 255.0, sum[1] += e.g * e.reserved / 255.0;
        sum[2] += e.r * e.reserved / 255.0, sum[3] += e.reserved;
    }
    const double n = 64.0 * 64.0;
    EXPECT_NEAR(sum[3] / n, 100.0, 3.0);
    EXPECT_NEAR(sum[2] / n, 180.0 * 100 / 255, 3.0);
    EXPECT_NEAR(sum[1] / n, 90.0 * 100 / 255, 3.0);
    EXPECT_NEAR(sum[0] / n, 20.0 * 100 / 255, 3.0);
    // Plain nearest mapping cannot: every pixel takes one entry.
    const Mapped plain = Dither(p, palette, Way::Nearest);
    EXPECT_EQ(std::set<uint8_t>(plain.indices.begin(), plain.indices.end()).size(), 1u);
}

TEST(AlphaDither, RefusesAMapOfAnotherPalette) {
    const AlphaTestPicture p = MakeAlphaIcon(8);
    const std::vector<RgbQuad> one = {{0, 0, 0, 0}, {1, 2, 3, 255}};
    std::vector<RgbQuad> two = one;
    two[1].reserved = 200;
    Result<AlphaNearestMap> map = AlphaNearestMap::Build(one);
    ASSERT_TRUE(map.ok());
    Mapped m = Blank(p);
    EXPECT_FALSE(FloydSteinbergAlpha(p.view(), m.view(), two, map.value, 1.0f, false).ok());
    EXPECT_FALSE(BlueNoiseAlpha(p.view(), m.view(), two, map.value, false).ok());
    EXPECT_FALSE(AlphaNearestMap::Build(std::vector<RgbQuad>{}).ok());
}

// A flat area one level off an entry, beside a dithered ramp: with quiet, every pixel of it takes
// that entry and none of the ramp's noise; without, the carried error mixes in the entry six
// levels away. Opaque and half-transparent alike (the two searches and distances differ).
TEST(AlphaDither, QuietKeepsNearFlatAreasFlat) {
    for (const uint8_t alpha : {uint8_t(255), uint8_t(128)}) {
        const std::vector<RgbQuad> palette = {
            {0, 0, 0, alpha}, {60, 60, 100, alpha}, {60, 60, 106, alpha}, {255, 255, 255, alpha}};
        AlphaTestPicture p(48, 16);
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) {
                if (x < 24)
                    p.Set(x, y, uint8_t(x * 10), uint8_t(x * 10), uint8_t(x * 10), alpha);
                else
                    p.Set(x, y, 101, 60, 60, alpha);
            }
        Result<AlphaNearestMap> map = AlphaNearestMap::Build(palette);
        ASSERT_TRUE(map.ok());
        for (const int32_t quiet : {-1, 4}) {
            Mapped m = Blank(p);
            ASSERT_TRUE(FloydSteinbergAlpha(p.view(), m.view(), palette, map.value, 1.0f, false,
                                            DiffusionScan::Serpentine, {}, quiet)
                            .ok());
            int32_t off = 0;
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 24; x < p.width; ++x) off += m.at(x, y) != 1;
            if (quiet < 0)
                EXPECT_GT(off, 0) << "alpha " << int(alpha);
            else
                EXPECT_EQ(off, 0) << "alpha " << int(alpha);
        }
    }
}
