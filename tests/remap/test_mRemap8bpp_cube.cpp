#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "remap/mRemap8bpp.h"

namespace {

using namespace mRemap8bpp;

// The lookup cube must hold exactly what the palette's own nearest-colour search gives.
void CheckCubeAgainstClosestIndex(const cPal8bpp& pal, const char* name) {
    BuildLookupCube(pal);
    for (int32_t b = 0; b < 16; ++b)
        for (int32_t g = 0; g < 16; ++g)
            for (int32_t r = 0; r < 16; ++r) {
                uint8_t want = 0;
                pal.ClosestIndex(uint8_t(17 * r), uint8_t(17 * g), uint8_t(17 * b), want);
                ASSERT_EQ(LookupCube(r + 16 * g + 256 * b), want)
                    << name << " " << r << "," << g << "," << b;
            }
}

TEST(RemapOptimal, CubeMatchesClosestIndex) {
    cPal8bpp pal;
    pal.CreateHalftone(4);
    CheckCubeAgainstClosestIndex(pal, "halftone 216");
    pal.CreateWebsafe();
    CheckCubeAgainstClosestIndex(pal, "websafe");
    pal.CreateGreyScale(1);
    CheckCubeAgainstClosestIndex(pal, "grey 16");
    // Equal distances and repeated colours: the lowest index wins.
    pal.Initialize(4);
    pal.rgbR(0, 10);
    pal.rgbR(1, 24);
    pal.rgbR(2, 10);
    pal.rgbG(3, 255);
    pal.BuildLogicalPalette();
    CheckCubeAgainstClosestIndex(pal, "ties");
    // 256 scattered colours with repeats, as an Optimal palette of a busy picture looks.
    pal.Initialize(256);
    uint32_t state = 99;
    for (int i = 0; i < 256; ++i) {
        state = state * 1664525u + 1013904223u;
        const int from = i >= 200 ? i - 200 : i;  // entries 200.. repeat entries 0..
        pal.rgbR(uint8_t(i), i >= 200 ? pal.rgbR(uint8_t(from)) : uint8_t(state >> 24));
        pal.rgbG(uint8_t(i), i >= 200 ? pal.rgbG(uint8_t(from)) : uint8_t(state >> 16));
        pal.rgbB(uint8_t(i), i >= 200 ? pal.rgbB(uint8_t(from)) : uint8_t(state >> 8));
    }
    pal.BuildLogicalPalette();
    CheckCubeAgainstClosestIndex(pal, "scattered 256");
    pal.Initialize(1);
    pal.rgbB(0, 99);
    pal.BuildLogicalPalette();
    CheckCubeAgainstClosestIndex(pal, "one entry");
}

TEST(RemapOptimal, PixelsReadTheirGridCell) {
    cPal8bpp pal;
    pal.CreateHalftone(4);
    InitOptimalTables(pal.Entries());
    BuildLookupCube(pal);
    SetPaletteKind(0);
    SetOrderedDither(0);
    // (8, 9, 255) snaps to levels (0, 1, 15): cell 0 + 16 + 256 * 15.
    cDIB src, dst;
    ASSERT_TRUE(src.Create(1, 1, 32));
    ASSERT_TRUE(dst.Create(1, 1, 8));
    src.lpBits()[0] = 255;
    src.lpBits()[1] = 9;
    src.lpBits()[2] = 8;
    Remap(src, dst, pal);
    uint8_t want = 0;
    pal.ClosestIndex(0, 17, 255, want);
    EXPECT_EQ(LookupCube(3856), want);
    EXPECT_EQ(dst.lpBits()[0], want);
}

}  // namespace
