#include <gtest/gtest.h>

#include "imaging/cDIB.h"

namespace {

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
