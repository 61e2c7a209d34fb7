/*
 * Creates surfaces at several sizes and depths and checks the row length, header, palette and
 * pixel memory that result. Each test builds its own surface, then re-creates, clones or destroys
 * it and reads the state back through the accessors. Palette and clone tests fill the memory with
 * a byte pattern first, so that a misplaced or skipped byte shows up. Refused sizes and depths
 * must leave a surface with no pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/cDIB.h"

namespace {

// Rows are padded to a multiple of 4 bytes, and size is that length times the height. For 3x2 at
// 24 bpp a row holds 9 bytes, padded to 12, which gives 24 in all.
struct ScanlineCase {
    int32_t w, h, bpp, bytesPerScanline, size;
};

TEST(cDIBCreate, ScanlineSizesAndHeader) {
    const ScanlineCase cases[] = {
        {1, 1, 8, 4, 4}, {5, 3, 8, 8, 24}, {3, 2, 24, 12, 24}, {7, 2, 32, 28, 56}, {9, 1, 1, 4, 4},
    };
    for (const auto& c : cases) {
        cDIB dib;
        ASSERT_TRUE(dib.Create(c.w, c.h, c.bpp));
        EXPECT_EQ(dib.BytesPerScanline(), c.bytesPerScanline) << c.w << "x" << c.h << "@" << c.bpp;
        EXPECT_EQ(dib.Size(), c.size);
        EXPECT_EQ(dib.InfoHeader().size, 40u);
        EXPECT_EQ(dib.InfoHeader().height, -c.h);
        EXPECT_EQ(dib.InfoHeader().planes, 1);
        EXPECT_EQ(dib.InfoHeader().bitCount, c.bpp);
        for (int32_t i = 0; i < dib.Size(); ++i) ASSERT_EQ(dib.lpBits()[i], 0);
    }
}

TEST(cDIBCreate, RefusedDepthLeavesEmpty) {
    cDIB dib;
    EXPECT_FALSE(dib.Create(4, 4, 7));
    EXPECT_EQ(dib.hDIB(), nullptr);
    EXPECT_EQ(dib.lpBits(), nullptr);
    EXPECT_EQ(dib.Width(), 0);
}

}  // namespace

namespace {

// The step of 7 is odd, so 256 bytes in a row all differ before the pattern repeats. From start 3
// the values run 3, 10, 17 and wrap from 255 to 6.
std::vector<uint8_t> Sequence(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(start + i * 7);
    return v;
}

TEST(cDIBPalette, GetPaletteSizesAndContents) {
    cDIB dib;
    std::vector<uint8_t> table = {42};
    dib.GetPalette(table);  // empty surface: untouched
    EXPECT_EQ(table, std::vector<uint8_t>{42});
    ASSERT_TRUE(dib.Create(3, 3, 32));
    dib.GetPalette(table);
    EXPECT_EQ(table, std::vector<uint8_t>{42});
    dib.SetPalette(Sequence(1024, 1));  // no table: nothing to do, nothing to break

    // A table takes 4 bytes for each of its 2^bpp colours, so 4 bpp gives 16 * 4 = 64. GetPalette
    // has to resize the vector, which still has the length of the previous pass.
    for (const auto& [bpp, bytes] : {std::pair{1, 8}, std::pair{4, 64}, std::pair{8, 1024}}) {
        ASSERT_TRUE(dib.Create(3, 3, bpp));
        dib.GetPalette(table);
        EXPECT_EQ(table, std::vector<uint8_t>(size_t(bytes), 0)) << bpp;
    }
}

TEST(cDIBPalette, SetPaletteWritesWholeEntriesWithinTheTable) {
    cDIB dib;
    ASSERT_TRUE(dib.Create(2, 2, 8));
    const std::vector<uint8_t> full = Sequence(1024, 3);
    dib.SetPalette(full);
    struct Case {
        size_t bytes;
        size_t entries;
    };
    // 12 bytes: entries 0..2; 15 bytes: still 3 whole entries; 0 bytes: none.
    for (const Case c : {Case{12, 3}, Case{15, 3}, Case{0, 0}, Case{3, 0}}) {
        // Restores the whole table, since bytes of 0xEE from the previous case would otherwise
        // hide a wrong write.
        dib.SetPalette(full);
        const std::vector<uint8_t> part(c.bytes, 0xEE);
        dib.SetPalette(part);
        std::vector<uint8_t> got;
        dib.GetPalette(got);
        for (size_t i = 0; i < 1024; ++i)
            ASSERT_EQ(got[i], i < c.entries * 4 ? 0xEE : full[i]) << c.bytes << " byte " << i;
    }
    // A longer array than the table: only 2^bpp entries are taken.
    ASSERT_TRUE(dib.Create(2, 2, 1));
    dib.SetPalette(full);
    std::vector<uint8_t> got;
    dib.GetPalette(got);
    EXPECT_EQ(got, std::vector<uint8_t>(full.begin(), full.begin() + 8));
}

TEST(cDIBClone, CopiesPixelsFillBytesAndTable) {
    for (int bpp : {8, 32}) {
        cDIB src;
        ASSERT_TRUE(src.Create(5, 3, bpp));  // 8 bpp: 3 fill bytes per row
        const std::vector<uint8_t> bits = Sequence(size_t(src.Size()), 11);
        std::memcpy(src.lpBits(), bits.data(), bits.size());
        if (bpp == 8) src.SetPalette(Sequence(1024, 5));

        cDIB dst;
        ASSERT_TRUE(dst.Create(40, 1, 4));  // re-created by the clone
        src.CloneTo(dst);
        ASSERT_EQ(dst.Width(), 5);
        ASSERT_EQ(dst.Height(), 3);
        ASSERT_EQ(dst.bpp(), bpp);
        ASSERT_NE(dst.lpBits(), src.lpBits());
        EXPECT_EQ(0, std::memcmp(dst.lpBits(), bits.data(), bits.size())) << bpp;
        std::vector<uint8_t> a = {1}, b = {1};
        src.GetPalette(a);
        dst.GetPalette(b);
        EXPECT_EQ(a, b);
        if (bpp == 32) {
            EXPECT_EQ(b, std::vector<uint8_t>{1});  // no table at all
        }
    }
    // Cloning an empty surface leaves an empty target.
    cDIB empty, target;
    ASSERT_TRUE(target.Create(2, 2, 8));
    empty.CloneTo(target);
    EXPECT_EQ(target.hDIB(), nullptr);
    EXPECT_EQ(target.Size(), 0);
}

TEST(cDIBCreate, DestroyKeepsTheHeaderAndRowZeroIsTheTop) {
    cDIB dib;
    ASSERT_TRUE(dib.Create(4, 3, 8));
    // Row 0 in memory is the picture's top row, which the header's negative height declares.
    EXPECT_EQ(dib.InfoHeader().height, -3);
    EXPECT_EQ(dib.InfoHeader().width, 4);
    dib.Destroy();
    EXPECT_EQ(dib.hDIB(), nullptr);
    EXPECT_EQ(dib.hDIBDC(), nullptr);
    EXPECT_EQ(dib.BytesPerScanline(), 0);
    EXPECT_EQ(dib.InfoHeader().height, -3);
    EXPECT_FALSE(dib.Create(0, 3, 8));
    EXPECT_FALSE(dib.Create(3, -3, 8));
    // One row would need 2^30 * 4 = 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so a size
    // check done in 32 bits would not notice it.
    EXPECT_FALSE(dib.Create(1 << 30, 1 << 30, 32));  // beyond any memory limit, refused cleanly
    EXPECT_EQ(dib.lpBits(), nullptr);
}

}  // namespace

namespace {

TEST(cDIBCreate, PhotoSizedSurfacesAreZeroedAndWritable) {
    // Large pixel memory comes from its own mapping: check it is cleared, whole and released
    // cleanly, also when re-created at once.
    for (const auto& [w, h] : {std::pair{1100, 1000}, std::pair{2049, 1031}}) {
        cDIB dib;
        ASSERT_TRUE(dib.Create(w, h, 32));
        cDIB other;
        ASSERT_TRUE(other.Create(w, h, 32));
        const uint8_t* p = dib.lpBits();
        // A stride of 4093 puts a sample in each run of 4096 bytes without reading all 4.4 million
        // or more. The last byte needs its own check, as the stride can step over it.
        for (int32_t i = 0; i < dib.Size(); i += 4093) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[dib.Size() - 1], 0);
        std::memset(dib.lpBits(), 0x5A, size_t(dib.Size()));
        dib.CloneTo(other);
        EXPECT_EQ(other.lpBits()[other.Size() - 1], 0x5A);
        // The old pixels are all 0x5A here, so a zero last byte shows that re-creating does not
        // hand back the former contents.
        ASSERT_TRUE(dib.Create(w, h, 32));
        EXPECT_EQ(dib.lpBits()[dib.Size() - 1], 0);
    }
}

}  // namespace
