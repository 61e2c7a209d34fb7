/*
 * Runs a table of bitmap sizes and depths through two routes into a 150 x 150 box, one via CloneTo
 * and ShrinkToFit, the other via ShrunkCopy. Dimensions and depth are asserted first, then the
 * header, then pixels and colour table together. An empty source is tried last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/workspace/DitherWorkspace.h"

// The extraction copy is made straight from the source at its fitted size. It must be the
// copy that cloning the source and shrinking the clone gives, byte for byte.

namespace {

std::vector<uint8_t> Bytes(const cDIB& d) {
    std::vector<uint8_t> out(d.lpBits(), d.lpBits() + d.Size());
    std::vector<uint8_t> table;
    d.GetPalette(table);
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

TEST(DitherWorkspaceShrunkCopy, SameAsCloneThenShrink) {
    struct Case {
        int32_t w, h, bpp;
    };
    // 150 x 150 fits exactly and 151 x 150 is one column too wide. At a uniform scale 1000 x 5
    // would come to 0.75 rows and 3 x 997 to 0.45 columns, so rounding to nothing is tested too.
    const Case cases[] = {{100, 80, 32}, {150, 150, 32},  {1000, 600, 32}, {151, 150, 32},
                          {1000, 5, 32}, {3, 997, 32},    {1, 1, 32},      {640, 480, 8},
                          {37, 29, 8},   {2000, 1500, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "@" << c.bpp);
        cDIB source;
        ASSERT_TRUE(source.Create(c.w, c.h, c.bpp));
        // Covers the whole scanline, fill bytes included: a 37-pixel row at 8 bits takes 40 bytes.
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t i = 0; i < source.BytesPerScanline(); ++i)
                source.lpBits()[ptrdiff_t(y) * source.BytesPerScanline() + i] =
                    uint8_t(i * 31 + y * 17 + (i ^ y));
        if (c.bpp == 8) {
            std::vector<uint8_t> table(1024);
            for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 13 + 5);
            source.SetPalette(table);
        }

        cDIB cloned;
        source.CloneTo(cloned);
        DitherWorkspace::ShrinkToFit(cloned, 150, 150);

        cDIB direct;
        ASSERT_TRUE(direct.Create(5, 5, 8));  // replaced
        DitherWorkspace::ShrunkCopy(source, direct, 150, 150);
        ASSERT_EQ(direct.Width(), cloned.Width());
        ASSERT_EQ(direct.Height(), cloned.Height());
        ASSERT_EQ(direct.bpp(), cloned.bpp());
        EXPECT_EQ(
            0, std::memcmp(&direct.InfoHeader(), &cloned.InfoHeader(), sizeof(BitmapInfoHeader)));
        EXPECT_TRUE(Bytes(direct) == Bytes(cloned));
    }

    // The copy starts with a real bitmap, so a null handle afterwards proves it was released.
    cDIB empty, copy;
    ASSERT_TRUE(copy.Create(4, 4, 32));
    DitherWorkspace::ShrunkCopy(empty, copy, 150, 150);
    EXPECT_EQ(copy.hDIB(), nullptr);  // as CloneTo of an empty surface leaves it
}

}  // namespace
