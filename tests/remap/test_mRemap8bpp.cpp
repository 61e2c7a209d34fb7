/*
 * Drives the 32-bpp to 8-bpp mapping through state that mRemap8bpp keeps between calls, and checks
 * palette compaction on 8-bpp pictures. A mapping test fills a palette, builds the tables for the
 * same level or entry count, builds the lookup cube too for the Optimal kind, chooses kind, dither
 * and preserving through Settings, and then calls Remap. Tables and settings outlive the test that
 * made them, so each test sets up what it reads. Threshold and level tables are checked directly
 * first, which lets the later pixel tests rest on their numbers. Compaction needs none of that
 * state: it works on a picture and its palette.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "remap/mRemap8bpp.h"

namespace {

using namespace mRemap8bpp;
using Rgb = std::array<uint8_t, 3>;

// A w x h 32-bpp picture of one colour, and a matching 8-bpp target.
struct Pair {
    cDIB src, dst;
    // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does
    // not allow. The target's pixels are left as Create made them.
    Pair(int32_t w, int32_t h, Rgb c = {0, 0, 0}) {
        EXPECT_TRUE(src.Create(w, h, 32));
        EXPECT_TRUE(dst.Create(w, h, 8));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) Set(x, y, c);
    }
    // Takes red, green, blue and stores blue first. A 32-bpp row is a multiple of four bytes at
    // any width, so the offset needs no scanline length.
    void Set(int32_t x, int32_t y, Rgb c) {
        uint8_t* p = src.lpBits() + (y * src.Width() + x) * 4;
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
        p[3] = 0x5A;  // never read
    }
    // 8-bpp rows are padded to four bytes, so the scanline length is needed: at width 3 a row
    // takes 4 bytes, and x = 3 reads the fill byte.
    uint8_t At(int32_t x, int32_t y) const { return dst.lpBits()[y * dst.BytesPerScanline() + x]; }
};

// Kind 0 is Optimal and 1 is Halftone; dither 0 is plain and 1 is ordered. The values hold until
// the next call.
void Settings(int32_t kind, int32_t dither, bool preserve) {
    SetPaletteKind(kind);
    SetOrderedDither(dither);
    SetPreserveExactColors(preserve);
}

// Remaps one pixel of colour c at (x, y) of an otherwise black picture.
uint8_t MapAt(Rgb c, int32_t x, int32_t y, const cPal8bpp& pal) {
    // The pixel is the bottom-right corner of the smallest picture that holds it. Its position
    // matters once dithering is on, since x and y pick the threshold.
    Pair p(x + 1, y + 1);
    p.Set(x, y, c);
    Remap(p.src, p.dst, pal);
    return p.At(x, y);
}

// n is the number of bits that count the entries, at least 1: 33 entries need 6 bits, so s = (9 -
// 6) / 3 = 1, while 32 need 5 and get a wider spread. In each case a is one more than the largest
// threshold, so a channel value plus its threshold stays inside the level table.
TEST(RemapSetup, OptimalScaleAndReachByEntryCount) {
    struct Case {
        int32_t entries, n, a, tMax;
    };
    const Case cases[] = {{256, 8, 9, 8},  {129, 8, 9, 8},  {128, 7, 18, 17}, {64, 6, 26, 25},
                          {33, 6, 26, 25}, {32, 5, 34, 33}, {16, 4, 43, 42},  {8, 3, 51, 50},
                          {5, 3, 51, 50},  {4, 2, 59, 58},  {3, 2, 59, 58},   {2, 1, 68, 67},
                          {1, 1, 68, 67}};
    for (const auto& c : cases) {
        InitOptimalTables(c.entries);
        const SetupInfo info = OptimalSetup();
        EXPECT_EQ(info.n, c.n) << c.entries;
        EXPECT_EQ(info.s, float(9 - c.n) / 3.0f) << c.entries;
        EXPECT_EQ(info.a, c.a) << c.entries;
        // Starting both at 0 is enough because the matrix holds negative and positive thresholds.
        int32_t lo = 0, hi = 0;
        for (auto& row : info.T)
            for (int32_t t : row) lo = std::min(lo, t), hi = std::max(hi, t);
        EXPECT_EQ(lo, -c.tMax) << c.entries;
        EXPECT_EQ(hi, c.tMax) << c.entries;
        // The level table reaches exactly a beyond both ends and clamps there.
        EXPECT_EQ(Level16(-c.a), 0);
        EXPECT_EQ(Level16(255 + c.a), 15);
        // -1 marks a value outside the table, one step past either end.
        EXPECT_EQ(Level16(-c.a - 1), -1);
        EXPECT_EQ(Level16(256 + c.a), -1);
    }
}

TEST(RemapSetup, SixteenLevelBoundaries) {
    InitOptimalTables(256);
    const int32_t cases[][2] = {{0, 0},    {8, 0},    {9, 1},    {25, 1},   {26, 2}, {128, 8},
                                {230, 14}, {246, 14}, {247, 15}, {255, 15}, {-9, 0}, {264, 15}};
    for (const auto& c : cases) EXPECT_EQ(Level16(c[0]), c[1]) << c[0];
}

// Thresholds span about half a level step each way: five Halftone levels are 63.75 apart and start
// at -31. Six levels are 51 apart and give the same row as 64 Optimal entries.
TEST(RemapSetup, ThresholdFirstRows) {
    struct Case {
        bool halftone;
        int32_t count;
        int32_t row[8];
    };
    const Case cases[] = {
        {false, 256, {-8, 0, -6, 2, -8, 1, -6, 3}},
        {false, 64, {-25, 0, -19, 6, -24, 2, -18, 8}},
        {false, 8, {-50, 0, -38, 12, -48, 4, -36, 16}},
        {true, 2, {-125, 0, -95, 30, -120, 10, -90, 40}},
        {true, 3, {-63, 0, -48, 15, -60, 5, -45, 20}},
        {true, 4, {-42, 0, -32, 10, -40, 3, -30, 13}},
        {true, 5, {-31, 0, -24, 8, -30, 3, -23, 10}},
        {true, 6, {-25, 0, -19, 6, -24, 2, -18, 8}},
    };
    for (const auto& c : cases) {
        if (c.halftone)
            InitHalftoneTables(c.count);
        else
            InitOptimalTables(c.count);
        // Each kind has its own tables, so the setup read must be that of the kind just
        // initialised; the other would show an earlier case.
        const SetupInfo info = c.halftone ? HalftoneSetup() : OptimalSetup();
        for (int i = 0; i < 8; ++i) EXPECT_EQ(info.T[0][i], c.row[i]) << c.count << " col " << i;
    }
    // The corner threshold of row 7 is the largest: 125 for two levels.
    InitHalftoneTables(2);
    // The row comes first: T[y][x], so this is the threshold for x = 0, y = 7.
    EXPECT_EQ(HalftoneSetup().T[7][0], 125);
}

// A value goes to the nearest of L evenly spaced levels. For L = 6 the step is 51, the first
// border 25.5, and so 26 is the lowest value of level 1.
TEST(RemapSetup, HalftoneLevelBoundaries) {
    struct Case {
        int32_t L, a;
        std::vector<int32_t> firstOfLevel;  // the lowest value of levels 1..L-1
    };
    const Case cases[] = {{2, 126, {128}},
                          {3, 64, {64, 192}},
                          {4, 43, {43, 128, 213}},
                          {5, 32, {32, 96, 160, 224}},
                          {6, 26, {26, 77, 128, 179, 230}}};
    for (const auto& c : cases) {
        InitHalftoneTables(c.L);
        EXPECT_EQ(HalftoneSetup().a, c.a) << c.L;
        EXPECT_EQ(HalftoneLevel(-c.a), 0);
        EXPECT_EQ(HalftoneLevel(255 + c.a), c.L - 1);
        EXPECT_EQ(HalftoneLevel(256 + c.a), -1);
        for (size_t l = 0; l < c.firstOfLevel.size(); ++l) {
            EXPECT_EQ(HalftoneLevel(c.firstOfLevel[l] - 1), int32_t(l)) << c.L;
            EXPECT_EQ(HalftoneLevel(c.firstOfLevel[l]), int32_t(l + 1)) << c.L;
        }
    }
}

// The index is r + L * g + L * L * b, taken over the channels' levels. The tables must match the
// palette: CreateHalftone(1) goes with 3 levels, 0 with 2 and 4 with 6.
TEST(RemapHalftone, PlainIndices) {
    cPal8bpp pal;
    pal.CreateHalftone(1);
    InitHalftoneTables(3);
    Settings(1, 0, true);  // the plain loop never reads the preserve flag
    const uint8_t cases[][2] = {{63, 0}, {64, 1}, {191, 1}, {192, 2}};
    for (const auto& c : cases) EXPECT_EQ(MapAt({c[0], 0, 0}, 0, 0, pal), c[1]) << int(c[0]);
    // Blue 192 is level 2 of 3, so the index is 2 * 9 = 18.
    EXPECT_EQ(MapAt({0, 0, 192}, 0, 0, pal), 18);  // blue slowest

    pal.CreateHalftone(0);
    InitHalftoneTables(2);
    EXPECT_EQ(MapAt({255, 255, 255}, 0, 0, pal), 7);
    EXPECT_EQ(MapAt({127, 0, 128}, 0, 0, pal), 4);

    pal.CreateHalftone(4);
    InitHalftoneTables(6);
    // The levels are 1, 2 and 3 of 6, so the index is 1 + 2 * 6 + 3 * 36 = 121, and that entry is
    // exactly this colour.
    EXPECT_EQ(MapAt({51, 102, 153}, 0, 0, pal), 121);
    EXPECT_EQ(pal.rgbR(121), 51);
    EXPECT_EQ(pal.rgbG(121), 102);
    EXPECT_EQ(pal.rgbB(121), 153);
}

TEST(RemapHalftone, TargetTakesTheWholeTableAndKeepsFillBytes) {
    cPal8bpp pal;
    pal.CreateHalftone(0);
    InitHalftoneTables(2);
    Settings(1, 0, false);
    Pair p(3, 2, {255, 0, 0});
    // A known pattern first, so that a write into the fill byte would show.
    std::memset(p.dst.lpBits(), 0xAB, size_t(p.dst.Size()));
    Remap(p.src, p.dst, pal);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(p.At(x, y), 1);
        EXPECT_EQ(p.At(3, y), 0xAB);  // fill byte
    }
    std::vector<uint8_t> table;
    p.dst.GetPalette(table);
    // 256 entries of four bytes, although this palette uses just 8.
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_EQ(0, std::memcmp(table.data(), pal.lpPalette(), 1024));
}

// With two levels the border is at 128, so grey 128 goes to white for a threshold of 0 or more and
// to black for a negative one. The signs alternate along rows and columns, which gives the
// checkerboard.
TEST(RemapHalftone, DitheredGreyCheckerboard) {
    cPal8bpp pal;
    pal.CreateHalftone(0);
    InitHalftoneTables(2);
    Settings(1, 1, false);
    // Neither side a multiple of 8: the pattern still starts at the top-left corner.
    Pair p(11, 13, {128, 128, 128});
    Remap(p.src, p.dst, pal);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 11; ++x)
            ASSERT_EQ(p.At(x, y), (x + y) % 2 ? 7 : 0) << x << "," << y;
    // The corners of the matrix: the most negative threshold at (0, 0), the largest at row 7.
    EXPECT_EQ(MapAt({200, 200, 200}, 0, 0, pal), 0);
    // 60 + 125 = 185 passes the border at 128, whereas 200 - 125 = 75 at (0, 0) does not. (8, 15)
    // repeats (0, 7) because the matrix has a period of 8.
    EXPECT_EQ(MapAt({60, 60, 60}, 0, 7, pal), 7);
    EXPECT_EQ(MapAt({60, 60, 60}, 8, 15, pal), 7);
}

// Six levels have thresholds up to 25. Red 51 reaches at most 76 and stays on level 1, while 52 +
// 25 = 77 is the first value of level 2. Preserving must therefore keep the exact colour and leave
// the near one dithered.
TEST(RemapHalftone, PreserveExactColours) {
    cPal8bpp pal;
    pal.CreateHalftone(4);
    InitHalftoneTables(6);
    for (Rgb c : {Rgb{51, 102, 153}, Rgb{52, 102, 153}}) {
        Pair plain(8, 8, c), dithered(8, 8, c), kept(8, 8, c);
        Settings(1, 0, true);
        Remap(plain.src, plain.dst, pal);
        Settings(1, 1, false);
        Remap(dithered.src, dithered.dst, pal);
        Settings(1, 1, true);
        Remap(kept.src, kept.dst, pal);
        const bool exact = c[0] == 51;
        int differs = 0;
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                EXPECT_EQ(plain.At(x, y), 121);
                EXPECT_EQ(kept.At(x, y), exact ? 121 : dithered.At(x, y));
                differs += dithered.At(x, y) != 121;
            }
        }
        // Thresholds reach half a level step: the exact colour never leaves its level, the
        // near one does where the threshold is largest.
        EXPECT_EQ(differs > 0, !exact);
    }
}

// The cases are an unknown kind, an unknown dither, a negative kind, a target too narrow, one too
// tall and one of the wrong depth.
TEST(RemapEngine, OtherSettingsAndMismatchedSurfacesMapNothing) {
    cPal8bpp pal;
    pal.CreateHalftone(0);
    InitHalftoneTables(2);
    struct Case {
        int32_t kind, dither, w, h, bpp;
    };
    const Case cases[] = {{2, 0, 4, 4, 8}, {1, 2, 4, 4, 8}, {-1, 1, 4, 4, 8},
                          {1, 0, 2, 4, 8}, {1, 1, 4, 9, 8}, {1, 0, 4, 4, 4}};
    for (const auto& c : cases) {
        Pair p(4, 4, {255, 255, 255});
        cDIB target;
        ASSERT_TRUE(target.Create(c.w, c.h, c.bpp));
        // White would map to index 7, so bytes that still hold 3 show that no pixel was written.
        std::memset(target.lpBits(), 3, size_t(target.Size()));
        Settings(c.kind, c.dither, false);
        Remap(p.src, target, pal);
        for (int32_t i = 0; i < target.Size(); ++i) ASSERT_EQ(target.lpBits()[i], 3);
        std::vector<uint8_t> table;
        target.GetPalette(table);
        // Entry 7 of the two-level palette is white, hence 255 at its first byte.
        EXPECT_EQ(table[7 * 4], 255)
            << c.kind << " " << c.dither;  // the table is still handed over
    }
    // Unusable level counts leave no Halftone tables instead of dividing by zero.
    for (int32_t L : {0, 1, 7}) {
        InitHalftoneTables(L);
        Pair p(2, 2, {255, 255, 255});
        Settings(1, 1, false);
        Remap(p.src, p.dst, pal);
        EXPECT_EQ(p.At(1, 1), 0) << L;
        // Usable tables give level 0 here, so -1 shows that the tables of the previous count are
        // gone as well.
        EXPECT_EQ(HalftoneLevel(0), -1);
    }
}

TEST(RemapEngine, KindsKeepTheirOwnTables) {
    InitHalftoneTables(5);
    // A copy, to compare with after the Optimal tables are built.
    const SetupInfo before = HalftoneSetup();
    InitOptimalTables(17);
    EXPECT_EQ(HalftoneSetup().n, before.n);
    EXPECT_EQ(HalftoneSetup().a, before.a);
    EXPECT_EQ(0, std::memcmp(HalftoneSetup().T, before.T, sizeof before.T));
}

// --- Optimal palette ---

TEST(RemapOptimal, DitheredGreyMovesBetweenNeighbouringLevels) {
    cPal8bpp pal;
    pal.CreateGreyScale(2);  // 256 greys: grid level l is entry 17 l
    InitOptimalTables(pal.Entries());
    // The Optimal kind needs the cube as well as the tables, built from the palette that Remap is
    // given.
    BuildLookupCube(pal);
    Settings(0, 1, false);
    Pair p(8, 8, {128, 128, 128});
    Remap(p.src, p.dst, pal);
    const SetupInfo info = OptimalSetup();
    // 128 is the lowest value of grid level 8, so a negative threshold drops it to level 7, entry
    // 119, and the rest stay at entry 136.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(p.At(x, y), info.T[y][x] < 0 ? 7 * 17 : 8 * 17) << x << "," << y;
}

TEST(RemapOptimal, PreserveKeepsExactGridColours) {
    cPal8bpp pal;
    pal.CreateHalftone(4);
    InitOptimalTables(pal.Entries());
    BuildLookupCube(pal);
    Settings(0, 1, true);
    // These channels are grid levels 3, 6 and 9 (multiples of 17), and the palette holds the
    // colour itself as entry 121.
    Pair p(8, 8, {51, 102, 153});
    Remap(p.src, p.dst, pal);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(p.At(x, y), 121);
}

// --- Palette compaction ---

struct Compaction : ::testing::Test {
    cDIB dib;
    cPal8bpp pal;
    // An 8-bpp picture of width 3 (one fill byte per row) holding `indices`, against `pal`.
    void Picture(const std::vector<uint8_t>& indices) {
        // The height is the index count divided by 3, so callers pass whole rows.
        ASSERT_TRUE(dib.Create(3, int32_t(indices.size() / 3), 8));
        std::memset(dib.lpBits(), 0xEE, size_t(dib.Size()));  // fill bytes: an index in use
        for (size_t i = 0; i < indices.size(); ++i) dib.lpBits()[(i / 3) * 4 + i % 3] = indices[i];
        // The picture gets its own copy of the table here, so pal must be filled before Picture is
        // called.
        dib.SetPalette(std::span<const uint8_t>(pal.lpPalette(), 1024));
    }
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < dib.Height(); ++y)
            for (int32_t x = 0; x < 3; ++x) out.push_back(dib.lpBits()[y * 4 + x]);
        return out;
    }
    Rgb Entry(int i) const {
        return {pal.rgbR(uint8_t(i)), pal.rgbG(uint8_t(i)), pal.rgbB(uint8_t(i))};
    }
};

// Used entries move down in their old order: 3, 7 and 200 become 0, 1 and 2, and the pixels are
// rewritten to match.
TEST_F(Compaction, DropsUnusedEntriesKeepingOrder) {
    pal.CreateHalftone(4);
    const Rgb e3 = Entry(3), e7 = Entry(7), e200 = Entry(200);
    Picture({200, 3, 7, 7, 200, 3});
    std::vector<uint8_t> tableBefore;
    dib.GetPalette(tableBefore);
    CompactPalette(dib, pal);
    EXPECT_EQ(pal.Entries(), 3);
    EXPECT_EQ(Entry(0), e3);
    EXPECT_EQ(Entry(1), e7);
    EXPECT_EQ(Entry(2), e200);
    // The palette object is black above the new count, unlike the picture's own table, which is
    // compared below.
    EXPECT_EQ(Entry(3), (Rgb{0, 0, 0}));
    EXPECT_EQ(pal.hPal(), nullptr);
    EXPECT_EQ(Pixels(), (std::vector<uint8_t>{2, 0, 1, 1, 2, 0}));
    std::vector<uint8_t> table;
    dib.GetPalette(table);
    const Rgb want[3] = {e3, e7, e200};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ((Rgb{table[size_t(4 * k + 2)], table[size_t(4 * k + 1)], table[size_t(4 * k)]}),
                  want[k]);
    // The target's entries above the new count keep their old colours.
    EXPECT_EQ(0, std::memcmp(table.data() + 12, tableBefore.data() + 12, 1024 - 12));
    EXPECT_EQ(dib.lpBits()[3], 0xEE);  // fill bytes neither counted nor rewritten

    // A second run finds every entry used.
    CompactPalette(dib, pal);
    EXPECT_EQ(pal.Entries(), 3);
    EXPECT_EQ(Entry(2), e200);
    EXPECT_EQ(Pixels(), (std::vector<uint8_t>{2, 0, 1, 1, 2, 0}));
}

// A palette never shrinks below two entries here: the used colour becomes entry 0, the old entry 0
// fills entry 1, and every pixel becomes 0.
TEST_F(Compaction, SingleColourKeepsTwoEntries) {
    struct Case {
        int halftone, entries;
        uint8_t used;
    };
    // Entry 5 of 8 colours, and entry 1 of a 2-entry palette (the two colours swap).
    const Case cases[] = {{0, 8, 5}, {-1, 2, 1}};
    for (const auto& c : cases) {
        if (c.halftone >= 0) {
            pal.CreateHalftone(c.halftone);
        } else {
            // Different channels are set in the two entries so that the swap can be seen.
            pal.Initialize(2);
            pal.rgbR(0, 10);
            pal.rgbG(1, 20);
        }
        // Read before compaction, which rewrites pal.
        const Rgb used = Entry(c.used), first = Entry(0);
        Picture(std::vector<uint8_t>(6, c.used));
        CompactPalette(dib, pal);
        EXPECT_EQ(pal.Entries(), 2);
        EXPECT_EQ(Entry(0), used);
        EXPECT_EQ(Entry(1), first);
        EXPECT_EQ(Pixels(), std::vector<uint8_t>(6, 0));
    }
}

TEST_F(Compaction, EveryEntryUsedChangesNothing) {
    pal.CreateHalftone(0);
    Picture({0, 1, 2, 3, 4, 5, 6, 7, 7});
    pal.rgbR(7, 9);  // proves the palette object is not rebuilt
    CompactPalette(dib, pal);
    EXPECT_EQ(pal.Entries(), 8);
    EXPECT_EQ(pal.rgbR(7), 9);
    // The palette handle survives when nothing is dropped; a real compaction leaves it null.
    EXPECT_NE(pal.hPal(), nullptr);
    EXPECT_EQ(Pixels(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 7}));
}

// Entry 1 is the one valid index in use, so the two-entry minimum applies. The test does not pin
// down what the pixel holding 250 becomes.
TEST_F(Compaction, StrayIndicesAndUnusableArgumentsStayInBounds) {
    pal.CreateHalftone(0);
    Picture({1, 250, 1});  // 250 is beyond the palette's 8 entries
    CompactPalette(dib, pal);
    EXPECT_EQ(pal.Entries(), 2);
    EXPECT_EQ(Pixels()[0], 0);
    cPal8bpp noTable;
    CompactPalette(dib, noTable);  // nothing to compact against
    EXPECT_EQ(noTable.lpPalette(), nullptr);
    cDIB deep;
    ASSERT_TRUE(deep.Create(2, 2, 32));
    pal.CreateHalftone(0);
    // A 32-bpp picture holds no indices, so the palette keeps its 8 entries.
    CompactPalette(deep, pal);
    EXPECT_EQ(pal.Entries(), 8);
}

}  // namespace
