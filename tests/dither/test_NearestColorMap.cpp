#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "dither/DitherPictures.h"
#include "dither/NearestColorMap.h"

namespace {

struct PaletteCase {
    std::string name;
    std::vector<RgbQuad> palette;
};

// Like a photo's palette: 256 entries filling one part of the cube, so that cells near it keep
// long lists (split in eight) and the blocks of cells around it keep some entries but not all.
std::vector<RgbQuad> PhotoLikePalette() {
    std::mt19937 rng(7);
    std::vector<RgbQuad> pal;
    for (int i = 0; i < 256; ++i)
        pal.push_back(
            {uint8_t(40 + rng() % 96), uint8_t(30 + rng() % 80), uint8_t(60 + rng() % 120), 0});
    return pal;
}

// Palettes that stress the candidate lists: ties everywhere, everything in one corner, entries on
// the cell boundaries, repeated colours ahead of and behind their twins.
std::vector<PaletteCase> Palettes() {
    std::vector<PaletteCase> cases;
    cases.push_back({"one", RandomPalette(1, 1)});
    cases.push_back({"two", RandomPalette(2, 2)});
    cases.push_back({"seventeen", RandomPalette(17, 3)});
    cases.push_back({"full", RandomPalette(256, 4)});

    std::vector<RgbQuad> dup = RandomPalette(40, 5);
    for (int i = 0; i < 40; ++i) dup.push_back(dup[size_t(39 - i)]);  // twins after the originals
    dup.insert(dup.begin(), dup[7]);                                  // and one before
    cases.push_back({"duplicates", dup});

    std::mt19937 rng(6);
    std::vector<RgbQuad> cluster;
    for (int i = 0; i < 256; ++i)
        cluster.push_back(
            {uint8_t(120 + rng() % 9), uint8_t(60 + rng() % 9), uint8_t(200 + rng() % 9), 0});
    cases.push_back({"clustered", cluster});
    cases.push_back({"photo-like", PhotoLikePalette()});

    // Symmetric pairs around many colours make exact ties; boundaries at multiples of 8.
    std::vector<RgbQuad> grid;
    for (int r = 0; r < 256; r += 64)
        for (int g = 0; g < 256; g += 64)
            for (int b = 0; b < 256; b += 64)
                grid.push_back({uint8_t(b + 8), uint8_t(g + 7), uint8_t(r + 63), 0});
    cases.push_back({"grid", grid});

    std::vector<RgbQuad> greys;
    for (int v = 255; v >= 0; v -= 5) greys.push_back({uint8_t(v), uint8_t(v), uint8_t(v), 0});
    cases.push_back({"greys", greys});
    return cases;
}

// Every pixel of random pictures (and the cube's corners and the palette's own colours and
// their neighbours) maps to the entry a search of the whole palette finds.
TEST(NearestColorMap, AgreesWithBruteForceOnEveryPixel) {
    for (const PaletteCase& c : Palettes()) {
        SCOPED_TRACE(c.name);
        Result<NearestColorMap> map = NearestColorMap::Build(c.palette);
        ASSERT_TRUE(map.ok()) << map.status.message();

        Picture32 src = RandomPicture(256, 200, 11);
        int32_t x = 0;
        for (int v = 0; v < 8; ++v)
            src.Set(
                x++, 0,
                {uint8_t(v & 1 ? 255 : 0), uint8_t(v & 2 ? 255 : 0), uint8_t(v & 4 ? 255 : 0), 0});
        for (const RgbQuad& e : c.palette)
            for (int d : {0, 1, -1, 4, -4}) {
                if (x == src.width * 4) break;
                auto n = [d](uint8_t v) { return uint8_t(std::clamp(v + d, 0, 255)); };
                src.Set(x % src.width, 1 + x / src.width, {n(e.b), n(e.g), e.r, 0});
                ++x;
            }

        Picture8 dst(src.width, src.height);
        map.value.MapRows(src.view(), dst.view());
        for (int32_t yy = 0; yy < src.height; ++yy)
            for (int32_t xx = 0; xx < src.width; ++xx) {
                const RgbQuad p = src.Get(xx, yy);
                const uint8_t want = BruteNearest(c.palette, p.r, p.g, p.b);
                ASSERT_EQ(dst.at(xx, yy), want) << "pixel " << xx << "," << yy;
                ASSERT_EQ(map.value.Nearest(p.r, p.g, p.b), want);
            }
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

// Every colour of the cube, for a palette whose nearest-entry boundaries cut through many cells
// at once, and for a photo-like one (a sample of one colour in 37 keeps the run short).
TEST(NearestColorMap, AgreesWithBruteForceAcrossTheCube) {
    for (const std::vector<RgbQuad>& pal : {RandomPalette(256, 21), PhotoLikePalette()}) {
        Result<NearestColorMap> map = NearestColorMap::Build(pal);
        ASSERT_TRUE(map.ok());
        for (uint32_t c = 0; c < (1u << 24); c += 37) {
            const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
            ASSERT_EQ(map.value.Nearest(r, g, b), BruteNearest(pal, r, g, b)) << c;
        }
    }
}

// The perceptual distance written out from its definition (each channel on the curve
// w * 2000 * (v / 255)^1.2, rounded, w = 0.7, 1, 0.6 for red, green, blue; squared differences
// summed), searched over the whole palette, lowest index on ties.
uint8_t BrutePerceptual(const std::vector<RgbQuad>& pal, uint8_t r, uint8_t g, uint8_t b) {
    static const auto axes = [] {
        std::array<std::array<int64_t, 256>, 3> t{};
        const double weights[3] = {0.7, 1.0, 0.6};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                t[size_t(c)][size_t(v)] =
                    int64_t(std::lround(weights[c] * 2000.0 * std::pow(v / 255.0, 1.2)));
        return t;
    }();
    int64_t best = INT64_MAX;
    int32_t index = 0;
    for (size_t i = 0; i < pal.size(); ++i) {
        const int64_t dr = axes[0][r] - axes[0][pal[i].r];
        const int64_t dg = axes[1][g] - axes[1][pal[i].g];
        const int64_t db = axes[2][b] - axes[2][pal[i].b];
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            index = int32_t(i);
        }
    }
    return uint8_t(index);
}

// Under the perceptual distance, every palette of the table and a sample of the whole cube (and
// every pixel of a random picture, through the row loop) go to the entry the search above finds;
// the distance does change the answers (dark colours between a dark and a mid entry).
TEST(NearestColorMap, PerceptualDistanceAgreesWithBruteForce) {
    for (const PaletteCase& c : Palettes()) {
        SCOPED_TRACE(c.name);
        Result<NearestColorMap> map = NearestColorMap::Build(c.palette, ColorDistance::Perceptual);
        ASSERT_TRUE(map.ok()) << map.status.message();
        EXPECT_EQ(map.value.distance(), ColorDistance::Perceptual);
        for (uint32_t col = 0; col < (1u << 24); col += 1009) {
            const uint8_t r = uint8_t(col >> 16), g = uint8_t(col >> 8), b = uint8_t(col);
            ASSERT_EQ(map.value.Nearest(r, g, b), BrutePerceptual(c.palette, r, g, b)) << col;
        }
        Picture32 src = RandomPicture(61, 37, 13);
        Picture8 dst(src.width, src.height);
        ASSERT_TRUE(map.value.Map(src.view(), dst.view()).ok());
        for (int32_t y = 0; y < src.height; ++y)
            for (int32_t x = 0; x < src.width; ++x) {
                const RgbQuad p = src.Get(x, y);
                ASSERT_EQ(dst.at(x, y), BrutePerceptual(c.palette, p.r, p.g, p.b));
            }
    }
    const std::vector<RgbQuad> pal = PhotoLikePalette();
    Result<NearestColorMap> map = NearestColorMap::Build(pal, ColorDistance::Perceptual);
    ASSERT_TRUE(map.ok());
    for (uint32_t col = 0; col < (1u << 24); col += 37) {
        const uint8_t r = uint8_t(col >> 16), g = uint8_t(col >> 8), b = uint8_t(col);
        ASSERT_EQ(map.value.Nearest(r, g, b), BrutePerceptual(pal, r, g, b)) << col;
    }
    const std::vector<RgbQuad> twoGreys = {{30, 30, 30, 0}, {90, 90, 90, 0}};
    Result<NearestColorMap> rgb = NearestColorMap::Build(twoGreys);
    Result<NearestColorMap> seen = NearestColorMap::Build(twoGreys, ColorDistance::Perceptual);
    ASSERT_TRUE(rgb.ok() && seen.ok());
    EXPECT_EQ(rgb.value.Nearest(61, 61, 61), 1);
    EXPECT_EQ(seen.value.Nearest(61, 61, 61), 0);
}

// The banded whole-picture call gives the bytes of the one-thread row loop; a large picture is
// split in two bands.
TEST(NearestColorMap, MapInBandsMatchesRows) {
    const std::vector<RgbQuad> pal = RandomPalette(200, 31);
    Result<NearestColorMap> map = NearestColorMap::Build(pal);
    ASSERT_TRUE(map.ok());
    Picture32 src = GradientPicture(1003, 701, 32);
    Picture8 whole(src.width, src.height), rows(src.width, src.height);
    ASSERT_TRUE(map.value.Map(src.view(), whole.view()).ok());
    map.value.MapRows(src.view(), rows.view());
    EXPECT_EQ(whole.bytes, rows.bytes);
}

TEST(NearestColorMap, RefusesBadPalettesAndSizes) {
    EXPECT_EQ(NearestColorMap::Build({}).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(NearestColorMap::Build(RandomPalette(257, 1)).status.code(),
              ErrorCode::InvalidArgument);

    Result<NearestColorMap> map = NearestColorMap::Build(RandomPalette(5, 1));
    ASSERT_TRUE(map.ok());
    Picture32 src(4, 3);
    Picture8 dst(4, 2);
    EXPECT_EQ(map.value.Map(src.view(), dst.view()).code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(NearestColorMap().Map(src.view(), dst.view()).code(), ErrorCode::InvalidArgument);
}

}  // namespace
