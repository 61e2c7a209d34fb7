#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/BmpReader.h"
#include "imaging/PixelOps.h"
#include "imaging/cDIB.h"
#include "support/BmpBytes.h"

// Large pictures take other paths than small ones: memory from the system in 2 MB pages, and
// row loops split in two bands on two threads. These tests hold those paths to the bytes of the
// plain ones, on pictures large enough to take them (4 MB and more).

namespace {

// A picture whose every byte differs from its neighbours, reserved bytes and colour table
// included, so that a skipped, doubled or shifted row or byte shows.
std::unique_ptr<StdPicture> Busy(int32_t w, int32_t h, int32_t bpp) {
    auto bm = Bitmap::Create(w, h, bpp);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = 0; i < bm->stride(); ++i)
            bm->row(y)[i] = uint8_t(i * 7 + y * 13 + (i >> 8) * 3);
    for (int i = 0; i < 256; ++i) bm->colorTable()[i] = {uint8_t(i), uint8_t(3 * i), 9, 77};
    return std::make_unique<StdPicture>(std::move(bm));
}

std::vector<uint8_t> Bytes(const cDIB& d) {
    return std::vector<uint8_t>(d.lpBits(), d.lpBits() + d.Size());
}

void ExpectSameSurface(const cDIB& a, const cDIB& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.bpp(), b.bpp());
    EXPECT_EQ(a.BytesPerScanline(), b.BytesPerScanline());
    EXPECT_EQ(a.Size(), b.Size());
    EXPECT_EQ(0, std::memcmp(&a.InfoHeader(), &b.InfoHeader(), sizeof(BitmapInfoHeader)));
    EXPECT_EQ(0, std::memcmp(a.hDIB()->colorTable(), b.hDIB()->colorTable(), 1024));
    EXPECT_TRUE(Bytes(a) == Bytes(b));
    EXPECT_NE(a.hDIBDC(), nullptr);
}

TEST(cDIBAdopt, SameSurfaceAsTheCopyingImport) {
    struct Case {
        int32_t w, h, bpp;
        bool force32;
        bool adopted;  // the memory changes hands
    };
    const Case cases[] = {
        {5, 3, 32, true, true},  {1100, 1000, 32, true, true},  {5, 3, 32, false, false},
        {7, 3, 24, true, false}, {1100, 1000, 24, true, false}, {9, 4, 8, true, false},
        {9, 4, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << "@" << c.bpp << (c.force32 ? " forced to 32" : ""));
        const auto reference = Busy(c.w, c.h, c.bpp);
        cDIB copied;
        const uint8_t expected = copied.CreateFromStdPicture(reference.get(), c.force32);
        ASSERT_EQ(expected, c.bpp);

        auto picture = Busy(c.w, c.h, c.bpp);
        const uint8_t* memory = picture->Handle()->bits();
        cDIB adopted;
        ASSERT_TRUE(adopted.Create(2, 2, 8));  // whatever was there goes
        EXPECT_EQ(adopted.AdoptStdPicture(*picture, c.force32), expected);
        ExpectSameSurface(adopted, copied);
        EXPECT_EQ(adopted.lpBits() == memory, c.adopted);
        // An adopted picture is left empty; a copied one keeps its bitmap.
        EXPECT_EQ(picture->Handle() == nullptr, c.adopted);
        EXPECT_EQ(picture->Kind(), c.adopted ? PictureKind::None : PictureKind::Bitmap);

        // The surface behaves as any other afterwards.
        cDIB clone;
        adopted.CloneTo(clone);
        ExpectSameSurface(clone, copied);
    }

    StdPicture icon(PictureKind::Icon);
    cDIB kept;
    ASSERT_TRUE(kept.Create(3, 3, 32));
    EXPECT_EQ(kept.AdoptStdPicture(icon, true), 0);
    EXPECT_EQ(kept.Width(), 3);
}

// Large transfers against the same transfer made in strips of a few rows, which stay small
// enough to run as one band.
TEST(cDIBAdopt, LargeTransfersMatchSmallOnes) {
    const int32_t w = 1100, h = 1001;
    for (int32_t depth : {8, 32}) {
        SCOPED_TRACE(depth);
        auto src = Busy(w, h, depth);
        auto whole = Bitmap::Create(w, h, 32);
        ASSERT_TRUE(PixelOps::Copy(*src->Handle(), 0, 0, *whole, 0, 0, w, h));
        for (int32_t y0 = 0; y0 < h; y0 += 7) {
            const int32_t n = std::min(7, h - y0);
            auto strip = Bitmap::Create(w, n, 32);
            ASSERT_TRUE(PixelOps::Copy(*src->Handle(), 0, y0, *strip, 0, 0, w, n));
            for (int32_t y = 0; y < n; ++y)
                ASSERT_EQ(0, std::memcmp(strip->row(y), whole->row(y0 + y), size_t(w) * 4))
                    << "row " << y0 + y;
        }
    }
}

// The converted rows of a large file land where the file's row order puts them.
TEST(cDIBAdopt, LargeBmpDecodesRowByRow) {
    const int32_t w = 1100, h = 1001;
    for (bool topDown : {false, true}) {
        for (uint16_t bpp : {uint16_t(24), uint16_t(32)}) {
            SCOPED_TRACE(::testing::Message() << bpp << (topDown ? " top-down" : " bottom-up"));
            BmpBytes::Layout layout;
            layout.width = w;
            layout.height = h;
            layout.bpp = bpp;
            layout.topDown = topDown;
            auto pixel = [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u); };
            const std::vector<uint8_t> file = BmpBytes::Build(layout, [&](int x, int y) {
                return bpp == 24 ? pixel(x, y) & 0xFFFFFF : pixel(x, y);
            });
            Result<BmpReader::DecodedBmp> r = BmpReader::Decode(file, true);
            ASSERT_TRUE(r.value.bitmap) << r.status.message();
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* row = r.value.bitmap->row(y);
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t p = pixel(x, y);
                    ASSERT_EQ(row[4 * x], uint8_t(p)) << x << "," << y;
                    ASSERT_EQ(row[4 * x + 1], uint8_t(p >> 8)) << x << "," << y;
                    ASSERT_EQ(row[4 * x + 2], uint8_t(p >> 16)) << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
