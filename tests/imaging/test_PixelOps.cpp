/*
 * Checks PixelOps copies, stretches, fills and palette lookups pixel by pixel against results
 * worked out in the tests. Make creates a bitmap with a known colour table, Paint fills it through
 * PixelOps::Fill, and ColorAt reads the raw bytes back without using PixelOps. Bitmaps of
 * different depths can thus be compared as plain RGB values. Many checks also count on a new
 * bitmap reading as black wherever nothing was drawn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "imaging/PixelOps.h"

namespace {

constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};

// Colours every depth represents exactly: black, white and primaries survive 5-5-5 as well.
constexpr RgbQuad kColors[] = {{0, 0, 0, 0},     {255, 255, 255, 0}, {0, 0, 255, 0},
                               {0, 255, 0, 0},   {255, 0, 0, 0},     {255, 255, 0, 0},
                               {0, 255, 255, 0}, {255, 0, 255, 0}};

// Uses EXPECT because ASSERT cannot return from a function with a result; on failure the caller
// gets null. Up to 8 bpp the table takes the first entries of kColors, two at 1 bpp and eight
// otherwise, so index 2 is red wherever it exists.
std::unique_ptr<Bitmap> Make(int w, int h, int bpp) {
    auto b = Bitmap::Create(w, h, bpp);
    EXPECT_TRUE(b) << w << "x" << h << "@" << bpp;
    if (b && bpp <= 8) {
        const int n = std::min<int>(b->colorCount(), 8);
        for (int i = 0; i < n; ++i) b->colorTable()[i] = kColors[i];
    }
    return b;
}

// Reads a pixel as (r, g, b) packed 0xRRGGBB, through the colour table for palettized depths.
uint32_t ColorAt(const Bitmap& b, int x, int y) {
    const uint8_t* row = b.row(y);
    RgbQuad q{};
    switch (b.bpp()) {
        case 1:
            // The leftmost pixel is the top bit: x = 10 is bit 5 of byte 1.
            q = b.colorTable()[(row[x / 8] >> (7 - x % 8)) & 1];
            break;
        case 4:
            // Even columns sit in the high nibble, odd ones in the low.
            q = b.colorTable()[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15];
            break;
        case 8:
            q = b.colorTable()[row[x]];
            break;
        case 16: {
            const int v = row[2 * x] | row[2 * x + 1] << 8;
            // Repeats the top bits below, so that full scale stays full: 31 gives 248 | 7 = 255,
            // where a plain shift would stop at 248 and never equal the table colours.
            auto e = [](int c) { return uint8_t(c << 3 | c >> 2); };
            // Blue is in the low five bits and red in bits 10 to 14, which matches the b, g, r
            // order of RgbQuad.
            q = {e(v & 31), e(v >> 5 & 31), e(v >> 10 & 31), 0};
            break;
        }
        case 24:
            q = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
            break;
        case 32:
            q = {row[4 * x], row[4 * x + 1], row[4 * x + 2], 0};
            break;
    }
    return uint32_t(q.r) << 16 | uint32_t(q.g) << 8 | q.b;
}

// Fills a bitmap with a pattern of the colours its depth holds, through Fill on single pixels.
void Paint(Bitmap& b) {
    const int n = b.bpp() == 1 ? 2 : 8;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            // Neighbours differ across and down, so a shift by one pixel shows. With eight colours
            // a row starting at entry 0 runs 0, 3, 6, 1, 4, 7, 2, 5 before it repeats; with two
            // the pattern is a checkerboard.
            const RgbQuad& q = kColors[(x * 3 + y * 5) % n];
            PixelOps::Fill(b, {x, y, 1, 1}, MakeColorRef(q.r, q.g, q.b));
        }
}

TEST(PixelOps, CopyConvertsBetweenEveryPairOfDepths) {
    for (int sb : kDepths)
        for (int db : kDepths) {
            // Odd widths and offsets put pixels mid-byte for the packed depths.
            auto src = Make(13, 5, sb);
            auto dst = Make(17, 6, db);
            Paint(*src);
            // Source columns 1 to 11 land in columns 3 to 13, rows 0 to 4 in rows 1 to 5. That
            // leaves columns 2 and 14 and row 0 as the border examined below.
            ASSERT_TRUE(PixelOps::Copy(*src, 1, 0, *dst, 3, 1, 11, 5));
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 11; ++x) {
                    const uint32_t want = ColorAt(*src, x + 1, y);
                    // 1-bpp tables hold only black and white; everything else is exact.
                    if (db == 1 && want != 0 && want != 0xFFFFFF) continue;
                    ASSERT_EQ(ColorAt(*dst, x + 3, y + 1), want)
                        << sb << "->" << db << " at " << x << "," << y;
                }
            // Outside the block the destination is untouched (index 0 / black).
            for (int y = 0; y < 6; ++y) {
                ASSERT_EQ(ColorAt(*dst, 2, y), 0u) << sb << "->" << db;
                ASSERT_EQ(ColorAt(*dst, 14, y), 0u) << sb << "->" << db;
            }
            for (int x = 0; x < 17; ++x) ASSERT_EQ(ColorAt(*dst, x, 0), 0u) << sb << "->" << db;
        }
}

TEST(PixelOps, CopyTowardsPaletteTakesNearestEntry) {
    auto src = Make(2, 1, 32);
    auto dst = Make(2, 1, 8);
    src->bits()[0] = 10, src->bits()[1] = 20, src->bits()[2] = 200;    // near red (b, g, r)
    src->bits()[4] = 250, src->bits()[5] = 240, src->bits()[6] = 235;  // near white
    // The first pixel is 100 + 400 + 3025 = 3525 away from red, entry 2, and 40500 from black. The
    // second is 25 + 225 + 400 = 650 away from white, entry 1.
    ASSERT_TRUE(PixelOps::Copy(*src, 0, 0, *dst, 0, 0, 2, 1));
    EXPECT_EQ(dst->bits()[0], 2);
    EXPECT_EQ(dst->bits()[1], 1);
}

TEST(PixelOps, CopyBetweenPalettesKeepsIndicesOfRepeatedColours) {
    // Entries 8..255 are all black, repeating entry 0: equal tables must not fold them.
    auto src = Make(4, 1, 8);
    auto dst = Make(4, 1, 8);
    // A search by colour would turn 200 and 255 into 0, the first black entry.
    const uint8_t idx[4] = {0, 200, 7, 255};
    std::memcpy(src->bits(), idx, 4);
    ASSERT_TRUE(PixelOps::Copy(*src, 0, 0, *dst, 0, 0, 4, 1));
    EXPECT_EQ(0, std::memcmp(dst->bits(), idx, 4));
    // A different destination table remaps by colour.
    dst->colorTable()[1] = {0, 0, 255, 0};  // red moved from entry 2 to entry 1
    dst->colorTable()[2] = {9, 9, 9, 0};
    src->bits()[0] = 2;  // red
    // The tables now differ, so source index 2 has to become 1; kept as it was, it would show the
    // dark grey just put in entry 2.
    ASSERT_TRUE(PixelOps::Copy(*src, 0, 0, *dst, 0, 0, 1, 1));
    EXPECT_EQ(dst->bits()[0], 1);
}

// Arguments of one Copy call; offsets may be negative and sizes may reach past either bitmap.
struct ClipCase {
    int sx, sy, dx, dy, w, h;
};

// Clipping the source start must move the destination start as well. In the first case source (-3,
// -2) maps to (0, 0), so source pixel (0, 0) belongs at (3, 2) and the columns and rows before it
// stay black.
TEST(PixelOps, CopyClipsToBothBitmaps) {
    // Each case compared with a pixel-by-pixel reference that skips what falls outside.
    const ClipCase cases[] = {
        {-3, -2, 0, 0, 10, 10},
        {0, 0, -4, -1, 10, 10},
        {5, 3, 6, 4, 100, 100},
        {0, 0, 9, 7, 5, 5},
        {20, 0, 0, 0, 5, 5},
        {-100, -100, 0, 0, 50, 50},
        {2, 1, 1, 2, 0, 3},
        {0, 0, INT32_MIN, 0, 5, 5},
        {0, 0, 0, 0, INT32_MAX, INT32_MAX},
        {INT32_MAX, 0, 0, 0, INT32_MAX, 1},
    };
    for (int bpp : {4, 8, 32}) {
        auto src = Make(9, 7, bpp);
        Paint(*src);
        for (const auto& c : cases) {
            auto dst = Make(11, 8, bpp);
            // A block clipped away to nothing, or of zero width, still counts as success; only the
            // negative width at the end of the test is refused.
            ASSERT_TRUE(PixelOps::Copy(*src, c.sx, c.sy, *dst, c.dx, c.dy, c.w, c.h));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 11; ++x) {
                    // Worked in 64 bits because the extreme cases overflow an int: 0 - INT32_MIN
                    // is 2147483648, which then correctly falls beyond the width.
                    const int64_t u = int64_t(x) - c.dx + c.sx, v = int64_t(y) - c.dy + c.sy;
                    const bool inside = int64_t(x) - c.dx >= 0 && int64_t(x) - c.dx < c.w &&
                                        int64_t(y) - c.dy >= 0 && int64_t(y) - c.dy < c.h &&
                                        u >= 0 && u < 9 && v >= 0 && v < 7;
                    const uint32_t want = inside ? ColorAt(*src, int(u), int(v)) : 0u;
                    ASSERT_EQ(ColorAt(*dst, x, y), want)
                        << bpp << " case " << c.sx << "," << c.sy << " " << c.dx << "," << c.dy;
                }
        }
    }
    auto a = Make(2, 2, 8);
    EXPECT_FALSE(PixelOps::Copy(*a, 0, 0, *a, 0, 0, -1, 1));
}

TEST(PixelOps, CopyWithinOneBitmapHandlesOverlap) {
    for (int bpp : {4, 8, 24}) {
        auto b = Make(10, 10, bpp);
        Paint(*b);
        auto ref = Make(10, 10, bpp);
        Paint(*ref);
        // The block moves down and right onto itself, so copying rows from the top down would
        // overwrite source rows not yet read. `ref` is painted alike and never copied into, and so
        // still holds the original pixels.
        ASSERT_TRUE(PixelOps::Copy(*b, 1, 1, *b, 2, 3, 7, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(ColorAt(*b, x + 2, y + 3), ColorAt(*ref, x + 1, y + 1)) << bpp;
        // Repainting covers every pixel, which makes `b` equal to `ref` again before the move in
        // the opposite direction, where the other row order would do the damage.
        Paint(*b);
        ASSERT_TRUE(PixelOps::Copy(*b, 2, 3, *b, 1, 1, 7, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(ColorAt(*b, x + 1, y + 1), ColorAt(*ref, x + 2, y + 3)) << bpp;
    }
}

TEST(PixelOps, StretchRepeatsAndDropsWholePixels) {
    // 2x2 onto 4x4: each source pixel becomes a 2x2 block.
    auto src = Make(2, 2, 8);
    const uint8_t px[2][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}};
    // Four bytes are one whole row: two pixels and two bytes of padding.
    std::memcpy(src->row(0), px[0], 4);
    std::memcpy(src->row(1), px[1], 4);
    auto big = Make(4, 4, 32);
    ASSERT_TRUE(PixelOps::StretchNearest(*src, {0, 0, 2, 2}, *big, {0, 0, 4, 4}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(ColorAt(*big, x, y), ColorAt(*src, x / 2, y / 2)) << x << "," << y;
    // And back down: every other row and column, no blending.
    auto small = Make(2, 2, 8);
    // Each 2x2 block is one colour, so the result does not depend on which of its pixels is
    // sampled. The colours are entries 1 to 4 of the table and map back to the same indices.
    ASSERT_TRUE(PixelOps::StretchNearest(*big, {0, 0, 4, 4}, *small, {0, 0, 2, 2}));
    EXPECT_EQ(0, std::memcmp(small->bits(), src->bits(), src->sizeBytes()));
    // Mirrored by a negative destination width.
    auto mirror = Make(2, 2, 8);
    // Starting at x = 2 with width -2 covers columns 0 and 1 in reverse, so the row 1 2 comes out
    // as 2 1.
    ASSERT_TRUE(PixelOps::StretchNearest(*src, {0, 0, 2, 2}, *mirror, {2, 0, -2, 2}));
    EXPECT_EQ(mirror->row(0)[0], 2);
    EXPECT_EQ(mirror->row(0)[1], 1);
    EXPECT_EQ(mirror->row(1)[0], 4);
}

TEST(PixelOps, StretchKeepsOnlySourceColoursAndStaysInBounds) {
    for (int sb : {8, 32})
        for (int db : {8, 32}) {
            auto src = Make(7, 5, sb);
            Paint(*src);
            // Any colour outside this set would have to come from blending or from reading beyond
            // the source.
            std::set<uint32_t> colours;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) colours.insert(ColorAt(*src, x, y));
            const PixelRect targets[] = {{0, 0, 23, 2},  {-5, -3, 30, 17}, {3, 2, 3, 3},
                                         {10, 10, 5, 5}, {-20, 0, 64, 9},  {2, 1, 1, 40}};
            for (const PixelRect& t : targets) {
                auto dst = Make(13, 11, db);
                // MakeColorRef takes red first, so this is blue, read back by ColorAt as 0x0000FF.
                PixelOps::Fill(*dst, {0, 0, 13, 11}, MakeColorRef(0, 0, 255));
                ASSERT_TRUE(PixelOps::StretchNearest(*src, {0, 0, 7, 5}, *dst, t));
                for (int y = 0; y < 11; ++y)
                    for (int x = 0; x < 13; ++x) {
                        // Tests the unclipped target against pixels that exist: {10, 10, 5, 5}
                        // reaches only columns 10 to 12 of row 10.
                        const bool inside = x >= t.x && x < t.x + t.w && y >= t.y && y < t.y + t.h;
                        const uint32_t c = ColorAt(*dst, x, y);
                        if (inside)
                            ASSERT_TRUE(colours.count(c)) << sb << "->" << db;
                        else
                            ASSERT_EQ(c, 0x0000FFu) << "outside touched " << x << "," << y;
                    }
            }
            // A source rectangle partly outside the source draws only what it covers.
            auto dst = Make(13, 11, db);
            ASSERT_TRUE(PixelOps::StretchNearest(*src, {-7, 0, 14, 5}, *dst, {0, 0, 13, 11}));
            // An empty source rectangle is refused, unlike one that merely sticks out.
            ASSERT_FALSE(PixelOps::StretchNearest(*src, {0, 0, 0, 5}, *dst, {0, 0, 13, 11}));
        }
}

TEST(PixelOps, FillOutsideLeavesTheHole) {
    auto b = Make(10, 8, 32);
    // The outer rectangle covers columns 1 to 8 and rows 1 to 6, the hole columns 3 to 6 and rows
    // 2 to 4, so 48 - 12 = 36 pixels turn red.
    PixelOps::FillOutside(*b, {1, 1, 8, 6}, {3, 2, 4, 3}, MakeColorRef(255, 0, 0));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool outer = x >= 1 && x < 9 && y >= 1 && y < 7;
            const bool hole = x >= 3 && x < 7 && y >= 2 && y < 5;
            ASSERT_EQ(ColorAt(*b, x, y), outer && !hole ? 0xFF0000u : 0u) << x << "," << y;
        }
    // A hole that misses the rectangle fills all of it; one that covers it fills nothing.
    auto c = Make(4, 4, 8);
    PixelOps::FillOutside(*c, {0, 0, 4, 4}, {10, 10, 2, 2}, MakeColorRef(255, 255, 255));
    for (int i = 0; i < 16; ++i) ASSERT_EQ(c->row(i / 4)[i % 4], 1);
    // The hole spans -1 to 4 both ways and swallows the bitmap, so the white from the fill before,
    // index 1, must survive the black.
    PixelOps::FillOutside(*c, {0, 0, 4, 4}, {-1, -1, 6, 6}, MakeColorRef(0, 0, 0));
    for (int i = 0; i < 16; ++i) ASSERT_EQ(c->row(i / 4)[i % 4], 1);
}

TEST(PixelOps, NearestIndexSmallestSquaredDistanceLowestIndexOnTies) {
    // RgbQuad lists blue first, so the first three entries are reds of 10, 30 and 10, while
    // NearestIndex takes red first after the count.
    const RgbQuad table[] = {{0, 0, 10, 0}, {0, 0, 30, 0}, {0, 0, 10, 0}, {50, 50, 50, 0}};
    EXPECT_EQ(PixelOps::NearestIndex(table, 4, 20, 0, 0), 0);  // 0 and 1 tie at 100
    EXPECT_EQ(PixelOps::NearestIndex(table, 4, 10, 0, 0), 0);  // 0 and 2 are equal
    // 81 from entry 1 against 121 from entry 0.
    EXPECT_EQ(PixelOps::NearestIndex(table, 4, 21, 0, 0), 1);
    EXPECT_EQ(PixelOps::NearestIndex(table, 4, 40, 40, 40), 3);
    // Entry 1 is 100 + 1600 + 1600 = 3300 away and entry 0 is 4100; entry 3, at 300, would win if
    // the count were ignored.
    EXPECT_EQ(PixelOps::NearestIndex(table, 3, 40, 40, 40), 1);  // entry 3 not counted
    // With no entries to compare, the answer is index 0.
    EXPECT_EQ(PixelOps::NearestIndex(table, 0, 40, 40, 40), 0);
}

}  // namespace
