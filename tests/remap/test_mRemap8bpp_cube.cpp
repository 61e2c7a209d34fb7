/*
 * Checks the mapping of 32-bpp pixels to 8-bpp palette indices against results worked out
 * separately, first the 4096 cells of the lookup cube, then one pixel, then whole pictures. Remap
 * is given only the two pictures and the palette; the level tables, the cube, the palette kind and
 * the dither and preserve flags are module state. The setup calls therefore have to come before
 * Remap and be repeated for each palette or level count. The picture test rebuilds the expected
 * index of each pixel from the same tables and thresholds, so it tests the loops and not the
 * contents of the tables.
 */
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
                // Red is the lowest digit of the cell number and blue the highest. A mismatch ends
                // only this helper, so the calling test still goes on to its next palette.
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
    // Grid red 17 lies 7 away from both 10 and 24, a tie between different colours, while entries
    // 0 and 2 tie by being the same colour.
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
        // Unsigned arithmetic wraps, so the fixed seed gives the same colours on each run. They
        // are taken from the upper bytes, as the low bits of such a generator repeat after short
        // periods.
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
    // Grid levels are 17 apart: 8 is nearer to 0 than to 17, while 9 is nearer to 17, so the two
    // channels sit on either side of a rounding boundary.
    ASSERT_TRUE(src.Create(1, 1, 32));
    ASSERT_TRUE(dst.Create(1, 1, 8));
    src.lpBits()[0] = 255;
    src.lpBits()[1] = 9;
    src.lpBits()[2] = 8;
    Remap(src, dst, pal);
    uint8_t want = 0;
    // The colour at the centre of cell (0, 1, 15) is (0, 17, 255). Checking the cube as well as
    // the pixel tells a wrong cell from a wrong lookup.
    pal.ClosestIndex(0, 17, 255, want);
    EXPECT_EQ(LookupCube(3856), want);
    EXPECT_EQ(dst.lpBits()[0], want);
}

}  // namespace

namespace {

// Every channel value at every row and column phase, in a picture wider than the loops' chunk
// and not a multiple of 8 wide, against the mapping computed here from the level tables, the
// thresholds and the index tables. Both forms of the loops must give it.
TEST(RemapLoops, EveryValueAndPhaseMatchesTheTables) {
    // 1100 is 137 * 8 + 4 and 19 is 2 * 8 + 3, so the threshold pattern is cut off at the right
    // and bottom edges.
    const int32_t w = 1100, h = 19;
    cDIB src, dst;
    ASSERT_TRUE(src.Create(w, h, 32));
    ASSERT_TRUE(dst.Create(w, h, 8));
    uint32_t state = 5;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t* p = src.lpBits() + (y * w + x) * 4;
            p[0] = uint8_t(x + y);  // blue sweeps every value at every phase
            p[1] = uint8_t(state >> 24);
            p[2] = uint8_t(x * 3 + (state >> 30));
            if (y % 4 == 3) {  // exact Halftone colours, for the preserve test
                // Multiples of 51 cut 0..255 into five steps, 85 and 170 into three, and 64, 128
                // and 192 into quarters. The column acts as a base-11 number: x = 135 gives digits
                // 3, 1, 1, hence blue 153, green 51, red 51.
                static constexpr uint8_t kLevels[11] = {0,   51, 102, 153, 204, 255,
                                                        128, 64, 192, 85,  170};
                p[0] = kLevels[x % 11];
                p[1] = kLevels[(x / 11) % 11];
                p[2] = kLevels[(x / 121) % 11];
            }
        }
    cPal8bpp optimal;
    optimal.CreateOptimal(src, 200, 8);
    cPal8bpp halftone;
    struct Case {
        bool halftone;
        int32_t levels;  // Halftone levels; Optimal entry count comes from the palette
        bool dither, preserve;
    };
    std::vector<Case> cases;
    for (bool dither : {false, true})
        for (bool preserve : {false, true}) {
            cases.push_back({false, 0, dither, preserve});
            for (int32_t L = 2; L <= 6; ++L) cases.push_back({true, L, dither, preserve});
        }
    for (const auto& c : cases) {
        const cPal8bpp* pal = &optimal;
        if (c.halftone) {
            // CreateHalftone takes a number two below the level count, while the tables take the
            // count itself. The two must agree, or the indices would point into a palette of
            // another size.
            halftone.CreateHalftone(c.levels - 2);
            InitHalftoneTables(c.levels);
            SetPaletteKind(1);
            pal = &halftone;
        } else {
            InitOptimalTables(optimal.Entries());
            BuildLookupCube(optimal);
            SetPaletteKind(0);
        }
        SetOrderedDither(c.dither ? 1 : 0);
        SetPreserveExactColors(c.preserve);
        // Fetched after the tables of this case are set up, since the thresholds used below must
        // belong to them.
        const SetupInfo info = c.halftone ? HalftoneSetup() : OptimalSetup();
        const int32_t L = c.levels;
        // The parameters are int32_t because a channel plus its threshold may leave 0..255 and
        // must not wrap to a byte before the level lookup.
        auto index = [&](int32_t R, int32_t G, int32_t B) -> uint8_t {
            // Blue is the highest digit in base L: with L = 6, levels R 5, G 2, B 1 give 36 + 12 +
            // 5 = 53.
            if (c.halftone)
                return uint8_t(HalftoneLevel(B) * L * L + HalftoneLevel(G) * L + HalftoneLevel(R));
            return LookupCube(Level16(R) + 16 * Level16(G) + 256 * Level16(B));
        };
        for (bool tables : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (c.halftone ? "halftone " : "optimal ") << L << " dither " << c.dither
                         << " preserve " << c.preserve << " tables " << tables);
            UseTableLoops(tables);
            std::memset(dst.lpBits(), 0, size_t(dst.Size()));
            Remap(src, dst, *pal);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = src.lpBits() + (y * w + x) * 4;
                    const int32_t B = p[0], G = p[1], R = p[2];
                    uint8_t want = index(R, G, B);
                    if (c.dither) {
                        // Exactness is judged on the undithered index. Only a pixel equal to that
                        // entry, with the preserve flag on, keeps it; the others are looked up
                        // again with the threshold added.
                        const uint8_t* e = pal->lpPalette() + want * 4;
                        const bool exact = e[0] == B && e[1] == G && e[2] == R;
                        if (!(c.preserve && exact)) {
                            const int32_t t = info.T[y % 8][x % 8];
                            want = index(R + t, G + t, B + t);
                        }
                    }
                    ASSERT_EQ(dst.lpBits()[y * dst.BytesPerScanline() + x], want) << x << "," << y;
                }
        }
        // The switch outlives this test, so it is put back for whatever runs next.
        UseTableLoops(false);
    }
}

}  // namespace
