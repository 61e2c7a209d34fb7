/*
 * Checks the colours that cPal8bpp's ready-made palettes hold and how its table, entry count and
 * logical palette depend on one another. A palette is built by a Create call or by Initialize, and
 * colours are then read back as red, green, blue triples to compare with fixed values or a
 * formula. Setters change the table at once, but the closest-colour searches answer from the
 * logical palette, so BuildLogicalPalette has to run between a change and a search that should see
 * it. The entry count limits the search and the grey test, while the table itself spans 256
 * entries.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "imaging/cPal8bpp.h"

namespace {

using Rgb = std::tuple<int, int, int>;

// The index is narrowed to a byte, so i must lie in 0..255; 256 would read entry 0 again.
Rgb EntryOf(const cPal8bpp& p, int i) {
    return {p.rgbR(uint8_t(i)), p.rgbG(uint8_t(i)), p.rgbB(uint8_t(i))};
}

// Reads up to entry 255 whatever Entries says, so the palette needs its table. A failed ASSERT
// here leaves only this helper, and the calling test goes on.
void ExpectBlackFrom(const cPal8bpp& p, int first) {
    for (int i = first; i < 256; ++i) ASSERT_EQ(EntryOf(p, i), Rgb(0, 0, 0)) << "entry " << i;
}

TEST(cPal8bpp, HalftoneLevelsAndOrder) {
    struct Case {
        int arg;
        std::vector<int> levels;
    };
    // Argument n gives n + 2 levels per channel. For 3 they are multiples of 64 with the last
    // capped at 255, hence 192 where rounding 3 * 255 / 4 = 191.25 would give 191.
    const Case cases[] = {
        {0, {0, 255}},          {1, {0, 128, 255}},  // 128, not 127
        {2, {0, 85, 170, 255}}, {3, {0, 64, 128, 192, 255}}, {4, {0, 51, 102, 153, 204, 255}},
    };
    for (const auto& c : cases) {
        cPal8bpp p;
        p.CreateHalftone(c.arg);
        const int L = int(c.levels.size());
        ASSERT_EQ(p.Entries(), L * L * L);
        ASSERT_NE(p.hPal(), nullptr);
        // Red fastest, blue slowest.
        for (int ib = 0; ib < L; ++ib)
            for (int ig = 0; ig < L; ++ig)
                for (int ir = 0; ir < L; ++ir)
                    ASSERT_EQ(EntryOf(p, (ib * L + ig) * L + ir),
                              Rgb(c.levels[ir], c.levels[ig], c.levels[ib]))
                        << "halftone " << c.arg;
        ExpectBlackFrom(p, L * L * L);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(p.lpPalette()[4 * i + 3], 0);  // reserved
    }
    cPal8bpp p;
    p.CreateHalftone(0);
    const Rgb first8[] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                          {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(EntryOf(p, i), first8[i]);
    p.CreateHalftone(4);
    EXPECT_EQ(EntryOf(p, 1), Rgb(51, 0, 0));
    // With six levels a step of green moves the index by 6 and a step of blue by 36, so white is 5
    // * 36 + 5 * 6 + 5 = 215.
    EXPECT_EQ(EntryOf(p, 6), Rgb(0, 51, 0));
    EXPECT_EQ(EntryOf(p, 36), Rgb(0, 0, 51));
    EXPECT_EQ(EntryOf(p, 215), Rgb(255, 255, 255));
    // The table lies blue, green, red, reserved in memory.
    EXPECT_EQ(p.lpPalette()[4 * 36], 51);
    EXPECT_EQ(p.lpPalette()[4 * 1 + 2], 51);
}

TEST(cPal8bpp, InitializeAndDestroy) {
    cPal8bpp p;
    EXPECT_EQ(p.Entries(), 0);
    EXPECT_EQ(p.lpPalette(), nullptr);
    p.CreateHalftone(4);
    // The halftone left 216 entries and a logical palette behind, so this shows that Initialize
    // clears both.
    p.Initialize(5);
    EXPECT_EQ(p.Entries(), 5);
    EXPECT_EQ(p.hPal(), nullptr);
    ExpectBlackFrom(p, 0);
    p.Entries(256);
    EXPECT_EQ(p.Entries(), 256);
    EXPECT_EQ(p.hPal(), nullptr);  // setting Entries builds nothing
    p.Destroy();
    EXPECT_EQ(p.Entries(), 0);
    EXPECT_EQ(p.lpPalette(), nullptr);
    EXPECT_EQ(p.hPal(), nullptr);
}

TEST(cPal8bpp, ClosestSearchesTheLogicalPaletteSnapshot) {
    cPal8bpp p;
    p.CreateHalftone(4);
    uint8_t idx = 0;
    p.ClosestIndex(255, 255, 255, idx);
    EXPECT_EQ(idx, 215);
    p.ClosestIndex(50, 0, 0, idx);
    EXPECT_EQ(idx, 1);
    // Swapped channels would pick entry 1, (51, 0, 0), instead of entry 36, (0, 0, 51).
    p.ClosestIndex(0, 0, 52, idx);  // red compared with red, blue with blue
    EXPECT_EQ(idx, 36);
    uint8_t r, g, b;
    // Each channel goes to its nearest multiple of 51: 110 is 8 from 102 but 43 from 153, and 20
    // is nearer to 0 than to 51.
    p.ClosestColor(200, 110, 20, r, g, b);
    EXPECT_EQ(std::tie(r, g, b), std::make_tuple(uint8_t(204), uint8_t(102), uint8_t(0)));

    // Entry changes reach the search only once the logical palette is built again.
    p.rgbR(1, 250);
    p.ClosestIndex(50, 0, 0, idx);
    EXPECT_EQ(idx, 1);
    // Entry 1 already holds red 250 in the table, but the snapshot still has 51 there, so entry 5,
    // (255, 0, 0), is nearest until the rebuild.
    p.ClosestIndex(250, 0, 0, idx);
    EXPECT_EQ(idx, 5);
    p.BuildLogicalPalette();
    p.ClosestIndex(250, 0, 0, idx);
    EXPECT_EQ(idx, 1);
    // Only the first Entries entries count, and the lowest index wins a tie.
    p.Entries(1);
    // The snapshot now holds black alone, so even white maps to entry 0.
    p.BuildLogicalPalette();
    p.ClosestIndex(255, 255, 255, idx);
    EXPECT_EQ(idx, 0);
    p.Initialize(3);  // three black entries
    p.BuildLogicalPalette();
    p.ClosestIndex(9, 9, 9, idx);
    EXPECT_EQ(idx, 0);
}

TEST(cPal8bpp, GreyScalePalettes) {
    struct Case {
        int arg, entries, step;
    };
    // The step is 255 / (entries - 1), so the last entry is white: 15 * 17 = 255.
    for (const Case c : {Case{0, 2, 255}, Case{1, 16, 17}, Case{2, 256, 1}}) {
        cPal8bpp p;
        p.CreateGreyScale(c.arg);
        ASSERT_EQ(p.Entries(), c.entries);
        ASSERT_NE(p.hPal(), nullptr);
        for (int i = 0; i < c.entries; ++i) {
            const int v = i * c.step;
            ASSERT_EQ(EntryOf(p, i), Rgb(v, v, v)) << c.arg << " entry " << i;
        }
        ExpectBlackFrom(p, c.entries);
        EXPECT_TRUE(p.IsGreyScale());
    }
}

TEST(cPal8bpp, IsGreyScaleCases) {
    cPal8bpp p;
    EXPECT_FALSE(p.IsGreyScale());  // no table
    p.Initialize(0);
    EXPECT_FALSE(p.IsGreyScale());  // Entries 0
    p.CreateEGA();
    EXPECT_FALSE(p.IsGreyScale());
    p.Entries(1);  // entry 0 is black
    EXPECT_TRUE(p.IsGreyScale());
    p.CreateGreyScale(1);
    p.rgbG(16, 1);  // beyond Entries: not examined
    EXPECT_TRUE(p.IsGreyScale());
    // Entry 15 is the last one counted, so one channel off by one is enough to end the grey
    // result.
    p.rgbB(15, 254);
    EXPECT_FALSE(p.IsGreyScale());
}

TEST(cPal8bpp, EgaPalette) {
    cPal8bpp p;
    p.CreateEGA();
    ASSERT_EQ(p.Entries(), 16);
    ASSERT_NE(p.hPal(), nullptr);
    const Rgb ega[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                         {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                         {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(EntryOf(p, i), ega[i]) << i;
    ExpectBlackFrom(p, 16);
}

TEST(cPal8bpp, WebsafePalette) {
    cPal8bpp p;
    p.CreateWebsafe();
    ASSERT_EQ(p.Entries(), 256);
    ASSERT_NE(p.hPal(), nullptr);
    const std::pair<int, Rgb> known[] = {
        {0, {0, 0, 0}},         {7, {192, 192, 192}},   {8, {51, 0, 0}},  {12, {0, 51, 0}},
        {215, {204, 255, 255}}, {216, {0, 0, 0}},       {217, {8, 8, 8}}, {247, {248, 248, 248}},
        {248, {128, 128, 128}}, {255, {255, 255, 255}},
    };
    for (const auto& [i, rgb] : known) EXPECT_EQ(EntryOf(p, i), rgb) << "entry " << i;
    // Entries 8..215: all 216 cube colours but the 8 corners, each once; 217..247 greys 8k.
    std::set<Rgb> cube;
    for (int i = 8; i <= 215; ++i) {
        const auto [r, g, b] = EntryOf(p, i);
        ASSERT_TRUE(r % 51 == 0 && g % 51 == 0 && b % 51 == 0) << i;
        // The channels are multiples of 51 up to 255 here, so a remainder of 0 by 255 means
        // exactly 0 or 255.
        const bool corner = (r % 255 == 0) && (g % 255 == 0) && (b % 255 == 0);
        ASSERT_FALSE(corner) << i;
        cube.insert(EntryOf(p, i));
    }
    // Entries 8..215 are 208 in number, so a set of 208 has no duplicates and, with corners
    // excluded, covers all 216 - 8 other cube colours.
    EXPECT_EQ(cube.size(), 208u);
    for (int k = 1; k <= 31; ++k) EXPECT_EQ(EntryOf(p, 216 + k), Rgb(8 * k, 8 * k, 8 * k));
}

}  // namespace
