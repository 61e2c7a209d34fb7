#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// Palettes of the 24 x 20 picture below at 16 colours and depth 8, entries in order, as printed
// by tests/tools/octree_reference.py (an independent model of the tree written in Python).
const Rgb kUnweighted[] = {
    {32, 31, 30},  {44, 100, 86},   {195, 186, 52}, {96, 36, 87},    {41, 183, 79},
    {43, 39, 82},  {99, 27, 42},    {194, 92, 177}, {174, 181, 199}, {92, 95, 102},
    {184, 41, 77}, {111, 109, 140}, {93, 191, 169}, {79, 80, 60},    {33, 96, 38},
};
const Rgb kWeighted[] = {
    {45, 37, 48},    {38, 108, 55},  {164, 127, 203}, {128, 189, 219}, {74, 58, 101},
    {214, 190, 91},  {129, 30, 62},  {128, 111, 146}, {102, 90, 79},   {209, 109, 213},
    {228, 218, 213}, {65, 112, 103}, {82, 195, 94},   {142, 60, 119},  {217, 60, 98},
};

// Smooth ramps with a little noise from a 32-bit LCG, the same picture as the script's.
void GoldenPicture(cDIB& dib) {
    const int32_t w = 24, h = 20;
    ASSERT_TRUE(dib.Create(w, h, 32));
    uint32_t state = 12345;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int32_t noise = int32_t(state >> 24) & 31;
            uint8_t* p = dib.lpBits() + (y * w + x) * 4;
            p[2] = uint8_t((x * 10 + noise) & 255);
            p[1] = uint8_t((y * 12 + (noise >> 1)) & 255);
            p[0] = uint8_t((x * y + 3 * noise) & 255);
        }
    }
}

template <size_t N>
void ExpectPalette(const cPal8bpp& pal, const Rgb (&expected)[N]) {
    ASSERT_EQ(pal.Entries(), int(N));
    for (size_t i = 0; i < N; ++i) {
        const Rgb got{pal.rgbR(uint8_t(i)), pal.rgbG(uint8_t(i)), pal.rgbB(uint8_t(i))};
        EXPECT_EQ(got, expected[i]) << "entry " << i;
    }
}

TEST(cOctreeGolden, ManyColoursAtSixteen) {
    cDIB dib;
    GoldenPicture(dib);
    cPal8bpp pal;
    pal.CreateOptimal(dib, 16, 8);
    ExpectPalette(pal, kUnweighted);
    pal.CreateOptimal(dib, 16, 8, 0.36f, 0.436f, 0.341f);
    ExpectPalette(pal, kWeighted);
}

}  // namespace
