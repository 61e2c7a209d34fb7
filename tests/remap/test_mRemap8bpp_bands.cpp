#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "remap/mRemap8bpp.h"

// A large picture is remapped in two bands of rows on two threads. Its indices must be those of
// the same picture remapped in strips of 8 rows (each far too small to be split), which keep the
// threshold rows of the whole picture because every strip starts at a multiple of 8.

namespace {

using namespace mRemap8bpp;

void BusyPicture(cDIB& src) {
    const int32_t w = src.Width();
    for (int32_t y = 0; y < src.Height(); ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = src.lpBits() + (ptrdiff_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 5 + y * 3);
            p[1] = uint8_t((x ^ y) * 7);
            p[2] = uint8_t(x + y * 11);
            p[3] = uint8_t(x);
        }
    // Exact palette colours, for the preserve flag.
    for (int32_t x = 0; x < 64; ++x) {
        uint8_t* p = src.lpBits() + ptrdiff_t(x) * 4;
        p[0] = p[1] = p[2] = 0;
    }
}

TEST(RemapBands, LargePictureMapsAsItsStrips) {
    const int32_t w = 1003, h = 1001;  // odd sizes: fill bytes, a last partial block of 8
    cDIB src, whole;
    ASSERT_TRUE(src.Create(w, h, 32));
    ASSERT_TRUE(whole.Create(w, h, 8));
    BusyPicture(src);

    for (int32_t kind : {0, 1}) {
        for (int32_t dither : {0, 1}) {
            for (bool preserve : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " dither " << dither
                                                  << " preserve " << preserve);
                cPal8bpp pal;
                if (kind == 0) {
                    pal.CreateHalftone(3);
                    InitOptimalTables(pal.Entries());
                    BuildLookupCube(pal);
                } else {
                    pal.CreateHalftone(4);
                    InitHalftoneTables(6);
                }
                SetPaletteKind(kind);
                SetOrderedDither(dither);
                SetPreserveExactColors(preserve);
                std::memset(whole.lpBits(), 0xEE, size_t(whole.Size()));
                Remap(src, whole, pal);

                for (int32_t y0 = 0; y0 < h; y0 += 8) {
                    const int32_t n = std::min(8, h - y0);
                    cDIB s, d;
                    ASSERT_TRUE(s.Create(w, n, 32));
                    ASSERT_TRUE(d.Create(w, n, 8));
                    std::memcpy(s.lpBits(), src.lpBits() + ptrdiff_t(y0) * w * 4,
                                size_t(n) * size_t(w) * 4);
                    std::memset(d.lpBits(), 0xEE, size_t(d.Size()));
                    Remap(s, d, pal);
                    ASSERT_EQ(0,
                              std::memcmp(d.lpBits(),
                                          whole.lpBits() + ptrdiff_t(y0) * whole.BytesPerScanline(),
                                          size_t(d.Size())))
                        << "rows " << y0 << ".." << y0 + n - 1;
                }
            }
        }
    }
}

}  // namespace
