#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// A 32-bpp surface of `w` columns holding the colours in order, row by row.
void MakePicture(cDIB& dib, const std::vector<Rgb>& colours, int32_t w) {
    const int32_t h = int32_t(colours.size()) / w;
    ASSERT_TRUE(dib.Create(w, h, 32));
    for (size_t i = 0; i < colours.size(); ++i) {
        uint8_t* p = dib.lpBits() + i * 4;
        p[0] = colours[i][2];
        p[1] = colours[i][1];
        p[2] = colours[i][0];
        p[3] = 0xEE;  // the fourth byte is never read
    }
}

std::vector<Rgb> Entries(const cPal8bpp& pal) {
    std::vector<Rgb> out;
    for (int i = 0; i < pal.Entries(); ++i)
        out.push_back({pal.rgbR(uint8_t(i)), pal.rgbG(uint8_t(i)), pal.rgbB(uint8_t(i))});
    return out;
}

TEST(cOctree, SmallPicturesGiveTheirAverages) {
    struct Case {
        const char* name;
        std::vector<Rgb> pixels;
        std::vector<Rgb> expected;
    };
    std::vector<Rgb> halfHalf(50, Rgb{0, 0, 0});
    halfHalf.insert(halfHalf.end(), 50, Rgb{1, 1, 1});
    const Case cases[] = {
        {"single colour", std::vector<Rgb>(12, Rgb{200, 17, 99}), {{200, 17, 99}}},
        // 0 and 1 share a cell; 0.5 rounds to the even 0, 0.75 to 1.
        {"50 black + 50 (1,1,1)", halfHalf, {{0, 0, 0}}},
        {"1 black + 3 (1,1,1)", {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}}},
        // 2 and 3 are separate cells; the entry order is the order of first arrival.
        {"two cells", {{3, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{3, 0, 0}, {2, 0, 0}}},
    };
    for (const auto& c : cases) {
        cDIB dib;
        MakePicture(dib, c.pixels, 1);
        cPal8bpp pal;
        pal.CreateOptimal(dib, 256, 8);
        EXPECT_EQ(Entries(pal), c.expected) << c.name;
        EXPECT_NE(pal.hPal(), nullptr) << c.name;
        for (int i = pal.Entries(); i < 256; ++i)
            ASSERT_EQ(pal.rgbR(uint8_t(i)) | pal.rgbG(uint8_t(i)) | pal.rgbB(uint8_t(i)), 0);
    }
}

// Every value of one channel, the others 0: the number of entries is the number of cells the
// weight leaves that channel (nothing is merged at 256 colours).
TEST(cOctree, DistinctCellsPerChannelUnderWeights) {
    struct Case {
        int channel;
        float weight;
        int cells;
    };
    const Case cases[] = {{0, 1.0f, 255}, {0, 0.36f, 92}, {1, 0.436f, 112}, {2, 0.341f, 87}};
    for (const auto& c : cases) {
        std::vector<Rgb> px;
        for (int v = 0; v < 256; ++v) {
            Rgb q{0, 0, 0};
            q[size_t(c.channel)] = uint8_t(v);
            px.push_back(q);
        }
        cDIB dib;
        MakePicture(dib, px, 16);
        float w[3] = {1.0f, 1.0f, 1.0f};
        w[c.channel] = c.weight;
        cPal8bpp pal;
        pal.CreateOptimal(dib, 256, 8, w[0], w[1], w[2]);
        EXPECT_EQ(pal.Entries(), c.cells) << "channel " << c.channel;
        // Weights steer the tree only: the averages stay raw values (0, 1 and 2 share a cell).
        if (c.weight < 1.0f) {
            EXPECT_EQ(pal.rgbR(0) + pal.rgbG(0) + pal.rgbB(0), 1);
        }
    }
}

std::vector<Rgb> ManyColours(int n) {
    std::vector<Rgb> px;
    uint32_t s = 7;
    for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        px.push_back({uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8)});
    }
    return px;
}

TEST(cOctree, SmallColourCountsKeepTheRootsChildren) {
    cDIB dib;
    MakePicture(dib, ManyColours(64 * 64), 64);
    cPal8bpp pal;
    pal.CreateOptimal(dib, 4, 8);
    EXPECT_GT(pal.Entries(), 4);
    EXPECT_LE(pal.Entries(), 8);
    for (int n : {8, 16, 100, 256}) {
        pal.CreateOptimal(dib, n, 8);
        EXPECT_LE(pal.Entries(), n);
        EXPECT_GE(pal.Entries(), n - 6) << n;  // a merge removes at most seven leaves
    }
}

TEST(cOctree, SameCallTwiceGivesTheSamePalette) {
    cDIB dib;
    MakePicture(dib, ManyColours(50 * 40), 50);
    cPal8bpp a, b;
    a.CreateOptimal(dib, 37, 8, 0.36f, 0.436f, 0.341f);
    const std::vector<Rgb> first = Entries(a);
    a.CreateOptimal(dib, 37, 8, 0.36f, 0.436f, 0.341f);  // the tree state of the first call
    b.CreateOptimal(dib, 37, 8, 0.36f, 0.436f, 0.341f);  // carries nothing over
    EXPECT_EQ(Entries(a), first);
    EXPECT_EQ(Entries(b), first);
}

TEST(cOctree, OtherDepthsLeaveThePaletteUntouched) {
    for (int32_t bpp : {8, 24}) {
        cDIB dib;
        ASSERT_TRUE(dib.Create(4, 4, bpp));
        cPal8bpp pal;
        pal.CreateHalftone(1);
        pal.rgbR(30, 77);
        const LogicalPalette* before = pal.hPal();
        pal.CreateOptimal(dib, 16, 8);
        EXPECT_EQ(pal.Entries(), 27);
        EXPECT_EQ(pal.rgbR(30), 77);
        EXPECT_EQ(pal.rgbR(13), 128);
        EXPECT_EQ(pal.hPal(), before);
    }
    cDIB empty;
    cPal8bpp fresh;
    fresh.CreateOptimal(empty, 16, 8);
    EXPECT_EQ(fresh.lpPalette(), nullptr);
}

// The tree grows past its first 50 slots and reuses freed ones; whatever the growth, every
// entry must be an average of picture colours and the count stays within the limit.
TEST(cOctree, LargeTreeStaysWithinLimits) {
    cDIB dib;
    MakePicture(dib, ManyColours(150 * 150), 150);
    cPal8bpp pal;
    pal.CreateOptimal(dib, 256, 8);
    EXPECT_LE(pal.Entries(), 256);
    EXPECT_GT(pal.Entries(), 200);
    std::set<Rgb> distinct;
    for (const Rgb& e : Entries(pal)) distinct.insert(e);
    EXPECT_EQ(distinct.size(), size_t(pal.Entries()));
    // Out-of-range arguments are clamped, not overrun.
    pal.CreateOptimal(dib, 100000, 8);
    EXPECT_LE(pal.Entries(), 256);
    pal.CreateOptimal(dib, 16, 0);
    EXPECT_LE(pal.Entries(), 8);
    pal.CreateOptimal(dib, 16, 99);
    EXPECT_LE(pal.Entries(), 16);
}

}  // namespace
