/*
 * Checks how pixels move between surfaces, device contexts, pictures and files. Small helpers
 * paint a known picture and read it back as 0xRRGGBB, so that 8-bpp and 32-bpp surfaces can be
 * compared by colour. The scaling tests compare sets of colours, because a resize that repeats or
 * drops pixels can add no new ones. The import tests also check what a failed call leaves behind,
 * which depends on how far it got: a missing or empty file keeps the old surface, while bytes that
 * the reader refuses empty it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "imaging/cDIB.h"
#include "support/TempDir.h"

namespace {

// Colour of a pixel of a 8- or 32-bpp surface as 0xRRGGBB.
uint32_t ColorAt(const cDIB& d, int x, int y) {
    const uint8_t* row = d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline();
    const uint8_t* q = row + 4 * x;
    // Declared outside the branch because q may point into it until the return. For 8 bpp the
    // pixel byte is an index, and the colour is the 4-byte table entry at 4 * index.
    std::vector<uint8_t> table;
    if (d.bpp() == 8) {
        d.GetPalette(table);
        q = table.data() + 4 * row[x];
    }
    return uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
}

std::set<uint32_t> Colours(const cDIB& d) {
    std::set<uint32_t> s;
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x) s.insert(ColorAt(d, x, y));
    return s;
}

// A 32-bpp picture where nearly every pixel differs, so any blending shows as a new colour.
void PaintGradient(cDIB& d) {
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x) {
            uint8_t* p = d.lpBits() + ptrdiff_t(y) * d.BytesPerScanline() + 4 * x;
            // The values wrap at 256 and the fourth byte is left as it was. Pixel (1, 0) gets blue
            // 37, green 0 and red 11, which ColorAt reads as 0x0B0025.
            p[0] = uint8_t(x * 37 + y);
            p[1] = uint8_t(y * 53);
            p[2] = uint8_t(x * 11 + y * 3);
        }
}

// An 8-bpp picture over a table of distinct colours.
void PaintIndexed(cDIB& d) {
    std::vector<uint8_t> table(1024);
    for (int i = 0; i < 256; ++i) {
        // Blue equals the index, so no two entries are the same colour. Entry 49 has blue 49,
        // green 206 and red 343 - 256 = 87.
        table[4 * i] = uint8_t(i);
        table[4 * i + 1] = uint8_t(255 - i);
        table[4 * i + 2] = uint8_t(i * 7);
    }
    d.SetPalette(table);
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x)
            d.lpBits()[ptrdiff_t(y) * d.BytesPerScanline() + x] = uint8_t(x * 5 + y * 17);
}

TEST(cDIBBestFit, WorkedNumbers) {
    struct Case {
        int w, h, dstW, dstH;
        bool stretch;
        int bfx, bfy, bfW, bfH;
    };
    // The side that binds fills its limit, the other is scaled by the same factor and cut to a
    // whole number, and the rest is halved for the offset. For 640x480 the height is 480 * 150 /
    // 640 = 112.5, cut to 112, and (150 - 112) / 2 = 19. Without stretch a picture that already
    // fits keeps its size, so 100x100 is only centred at 25.
    const Case cases[] = {
        {300, 200, 150, 150, false, 0, 25, 150, 100},
        {640, 480, 150, 150, false, 0, 19, 150, 112},
        {301, 200, 150, 150, false, 0, 25, 150, 99},
        {200, 300, 150, 150, false, 25, 0, 100, 150},
        {100, 100, 150, 150, false, 25, 25, 100, 100},
        {151, 150, 150, 150, false, 0, 0, 150, 149},
        {100, 100, 150, 150, true, 0, 0, 150, 150},  // equal factors: the height binds
        {50, 40, 150, 150, true, 0, 15, 150, 120},
        {1, 1000, 150, 150, false, 75, 0, 0, 150},  // too thin: zero width
        {6000, 4000, 150, 150, false, 0, 25, 150, 100},
    };
    for (const auto& c : cases) {
        cDIB d;
        ASSERT_TRUE(d.Create(c.w, c.h, 8));
        // Start values of -1 appear in no expected result, so an output that was not written
        // shows.
        int bfx = -1, bfy = -1, bfW = -1, bfH = -1;
        d.GetBestFitInfo(c.dstW, c.dstH, bfx, bfy, bfW, bfH, c.stretch);
        EXPECT_EQ(std::vector<int>({bfx, bfy, bfW, bfH}),
                  std::vector<int>({c.bfx, c.bfy, c.bfW, c.bfH}))
            << c.w << "x" << c.h << (c.stretch ? " stretch" : "");
    }
    cDIB empty;
    int bfx = 1, bfy = 2, bfW = 3, bfH = 4;
    empty.GetBestFitInfo(150, 150, bfx, bfy, bfW, bfH, false);
    EXPECT_EQ(std::vector<int>({bfx, bfy, bfW, bfH}), std::vector<int>({1, 2, 3, 4}));
}

TEST(cDIBStretch, DefaultsModeAndOneToOneDisplay) {
    cDIB src, dst;
    ASSERT_TRUE(src.Create(7, 5, 8));
    PaintIndexed(src);
    ASSERT_TRUE(dst.Create(7, 5, 32));
    // Set before the call so that the later checks can tell whether Stretch leaves the target's
    // own mode in place, also when it returns 0 for an empty surface.
    dst.hDIBDC()->SetStretchMode(StretchMode::Halftone);
    // Source sizes 0 (or negative) take the whole surface: 1:1, every pixel its table colour.
    EXPECT_NE(src.Stretch(*dst.hDIBDC(), 0, 0, 7, 5, 0, 0, 0, -1), 0);
    EXPECT_EQ(dst.hDIBDC()->GetStretchMode(), StretchMode::Halftone);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(ColorAt(dst, x, y), ColorAt(src, x, y));

    cDIB empty;
    std::vector<uint8_t> before(dst.lpBits(), dst.lpBits() + dst.Size());
    EXPECT_EQ(empty.Stretch(*dst.hDIBDC(), 0, 0, 7, 5), 0);
    EXPECT_EQ(0, std::memcmp(before.data(), dst.lpBits(), before.size()));
    EXPECT_EQ(dst.hDIBDC()->GetStretchMode(), StretchMode::Halftone);
}

TEST(cDIBStretch, ResizeAndStretchKeepOnlySourceColours) {
    for (int bpp : {8, 32}) {
        cDIB src;
        ASSERT_TRUE(src.Create(23, 17, bpp));
        if (bpp == 8)
            PaintIndexed(src);
        else
            PaintGradient(src);
        const std::set<uint32_t> colours = Colours(src);
        const std::pair<int, int> sizes[] = {{150, 150}, {7, 3}, {1, 1}, {46, 17}, {23, 40}};
        for (const auto& [w, h] : sizes) {
            cDIB copy;
            src.CloneTo(copy);
            copy.Resize(w, h, true);
            ASSERT_EQ(copy.Width(), w);
            ASSERT_EQ(copy.Height(), h);
            ASSERT_EQ(copy.bpp(), bpp);
            for (uint32_t c : Colours(copy))
                ASSERT_TRUE(colours.count(c)) << bpp << " bpp to " << w << "x" << h;
            cDIB shown;
            ASSERT_TRUE(shown.Create(w + 3, h + 2, 32));
            ASSERT_NE(src.Stretch(*shown.hDIBDC(), 1, 1, w, h), 0);
            for (int y = 1; y <= h; ++y)
                for (int x = 1; x <= w; ++x)
                    ASSERT_TRUE(colours.count(ColorAt(shown, x, y))) << w << "x" << h;
        }
        // Doubling repeats each pixel into a 2x2 block.
        cDIB twice;
        src.CloneTo(twice);
        twice.Resize(46, 34, true);
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < 46; ++x)
                ASSERT_EQ(ColorAt(twice, x, y), ColorAt(src, x / 2, y / 2)) << x << "," << y;
    }
}

TEST(cDIBResize, OneToOneKeepsTableAndZeroesNewArea) {
    cDIB d;
    ASSERT_TRUE(d.Create(5, 4, 8));
    PaintIndexed(d);
    cDIB before;
    // Kept as the reference, since Resize replaces the pixels of d. The rows grow from 8 to 12
    // bytes, so each surface has to be read with its own row length.
    d.CloneTo(before);
    d.Resize(9, 6, false);
    ASSERT_EQ(d.Width(), 9);
    ASSERT_EQ(d.Height(), 6);
    std::vector<uint8_t> t1, t2;
    d.GetPalette(t1);
    before.GetPalette(t2);
    EXPECT_EQ(t1, t2);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            const uint8_t got = d.lpBits()[y * d.BytesPerScanline() + x];
            const uint8_t want =
                x < 5 && y < 4 ? before.lpBits()[y * before.BytesPerScanline() + x] : 0;
            ASSERT_EQ(got, want) << x << "," << y;
        }
    // Smaller, 1:1: cut off at the new size.
    d.Resize(2, 3, false);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            ASSERT_EQ(d.lpBits()[y * 4 + x], before.lpBits()[y * before.BytesPerScanline() + x]);
}

TEST(cDIBLoadBlt, SameSpotFromSourceDefaultsToWholeSurface) {
    cDIB src, d;
    ASSERT_TRUE(src.Create(10, 8, 32));
    PaintGradient(src);
    ASSERT_TRUE(d.Create(6, 5, 32));
    // The position applies to both sides: (2, 1) on the target takes source pixel (2, 1), not (0,
    // 0). With width and height 0 the copy runs to the target's edge, and the columns and rows
    // before the position keep the zeros from Create.
    EXPECT_NE(d.LoadBlt(*src.hDIBDC(), 2, 1, 0, 0), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint32_t want = x >= 2 && y >= 1 ? ColorAt(src, x, y) : 0u;
            ASSERT_EQ(ColorAt(d, x, y), want) << x << "," << y;
        }
    cDIB empty;
    EXPECT_EQ(empty.LoadBlt(*src.hDIBDC(), 0, 0, 0, 0), 0);
}

TEST(cDIBCls, FillsWithPlainOrSystemColour) {
    cDIB d;
    ASSERT_TRUE(d.Create(3, 2, 32));
    // The colour argument has red in its low byte, the reverse of the 0xRRGGBB that ColorAt
    // returns.
    d.Cls(0x00336699);  // red 0x99, green 0x66, blue 0x33
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) ASSERT_EQ(ColorAt(d, x, y), 0x996633u);
    // Giving the system colour a known value first makes the result independent of the machine.
    // The flag marks the rest of the argument as an index into the system colours, not as a
    // colour.
    SystemColors::SetSystemColor(SystemColors::kAppWorkspace, MakeColorRef(1, 2, 3));
    d.Cls(SystemColors::kSystemColorFlag | SystemColors::kAppWorkspace);
    EXPECT_EQ(ColorAt(d, 2, 1), 0x010203u);
    // An 8-bpp surface takes the nearest entry of its table.
    cDIB p;
    ASSERT_TRUE(p.Create(3, 2, 8));
    PaintIndexed(p);
    p.Cls(MakeColorRef(7 * 9, 255 - 9, 9));  // entry 9 exactly
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) ASSERT_EQ(p.lpBits()[y * 4 + x], 9);
}

// Pixel indices are x * 60 + y, from 0 to 182, so all twelve differ and a swapped row or column
// shows. The picture takes over the bitmap, and the caller owns the picture.
std::unique_ptr<StdPicture> IndexedPicture() {
    auto bm = Bitmap::Create(4, 3, 8);
    for (int i = 0; i < 256; ++i) bm->colorTable()[i] = {uint8_t(i), uint8_t(i / 2), 200, 0};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) bm->row(y)[x] = uint8_t(x * 60 + y);
    return std::make_unique<StdPicture>(std::move(bm));
}

TEST(cDIBImport, FromStdPicture) {
    auto pic = IndexedPicture();
    // Refers to the bitmap held by pic, so pic has to stay alive for as long as bm is used.
    const Bitmap& bm = *pic->Handle();

    cDIB as32;
    // The result is the depth of the source picture, not of the new surface, so it is 8 although
    // the surface gets 32 bpp.
    EXPECT_EQ(as32.CreateFromStdPicture(pic.get(), true), 8);
    ASSERT_EQ(as32.bpp(), 32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const RgbQuad q = bm.colorTable()[bm.row(y)[x]];
            ASSERT_EQ(ColorAt(as32, x, y), uint32_t(q.r) << 16 | uint32_t(q.g) << 8 | q.b);
        }

    cDIB as8;
    EXPECT_EQ(as8.CreateFromStdPicture(pic.get(), false), 8);
    ASSERT_EQ(as8.bpp(), 8);
    std::vector<uint8_t> table;
    as8.GetPalette(table);
    EXPECT_EQ(0, std::memcmp(table.data(), bm.colorTable(), 1024));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(as8.lpBits() + y * as8.BytesPerScanline(), bm.row(y), 4));

    // Not a bitmap, or no picture at all: 0, and the surface stays as it was.
    const StdPicture icon(PictureKind::Icon);
    const std::vector<uint8_t> before(as8.lpBits(), as8.lpBits() + as8.Size());
    EXPECT_EQ(as8.CreateFromStdPicture(&icon, true), 0);
    EXPECT_EQ(as8.CreateFromStdPicture(nullptr, true), 0);
    ASSERT_EQ(as8.bpp(), 8);
    ASSERT_EQ(as8.Width(), 4);
    EXPECT_EQ(0, std::memcmp(before.data(), as8.lpBits(), before.size()));
}

TEST(cDIBImage, IsAnIndependentCopy) {
    cDIB d;
    ASSERT_TRUE(d.Create(5, 4, 8));
    PaintIndexed(d);
    auto pic = d.Image();
    ASSERT_TRUE(pic && pic->Handle());
    const Bitmap& bm = *pic->Handle();
    ASSERT_EQ(bm.width(), 5);
    ASSERT_EQ(bm.height(), 4);
    // Reads 4 bytes per pixel because the picture is 32 bpp even though d has 8, as the import at
    // the end confirms.
    auto colorOf = [&](int x, int y) {
        const uint8_t* p = bm.row(y) + 4 * x;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(colorOf(x, y), ColorAt(d, x, y));
    // Taken before Cls repaints the surface. Pixel (0, 0) uses entry 0, pure green 0x00FF00, so a
    // repaint showing through from shared memory would be noticed.
    const uint32_t was = colorOf(0, 0);
    d.Cls(0xFFFFFF);
    EXPECT_EQ(colorOf(0, 0), was);
    // And it imports back into a surface.
    cDIB back;
    EXPECT_EQ(back.CreateFromStdPicture(pic.get(), true), 32);
}

TEST(cDIBImport, BitmapFileMissingOrEmptyLeavesSurface) {
    const TempDir dir;
    const std::string emptyFile = dir.File("empty.bmp");
    // Creates a file of zero bytes, which has to be reported as Truncated and not as NotFound.
    std::ofstream(emptyFile).close();

    cDIB d;
    ASSERT_TRUE(d.Create(3, 3, 8));
    Status why;
    EXPECT_EQ(d.CreateFromBitmapFile(dir.File("nope.bmp"), &why), 0);
    EXPECT_EQ(why.code(), ErrorCode::NotFound);
    EXPECT_EQ(d.Width(), 3);
    EXPECT_EQ(d.CreateFromBitmapFile(emptyFile, &why), 0);
    EXPECT_EQ(why.code(), ErrorCode::Truncated);
    EXPECT_EQ(d.Width(), 3);
    ASSERT_NE(d.hDIB(), nullptr);
    // A file the reader refuses empties the surface.
    std::ofstream(emptyFile, std::ios::binary) << "not a bitmap at all";
    EXPECT_EQ(d.CreateFromBitmapFile(emptyFile, &why), 0);
    EXPECT_EQ(why.code(), ErrorCode::Unsupported);
    EXPECT_EQ(d.hDIB(), nullptr);
}

}  // namespace

namespace {

TEST(cDIBImport, BitmapFileRoundTripAtItsOwnDepth) {
    const TempDir dir;
    for (int bpp : {1, 4, 8, 24, 32}) {
        cDIB d;
        ASSERT_TRUE(d.Create(7, 3, bpp));
        // Above 8 bpp the table is empty, so SetPalette and GetPalette have nothing to move and
        // got stays empty as well.
        std::vector<uint8_t> table(bpp <= 8 ? size_t(4) << bpp : 0);
        for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 13 + 1);
        for (size_t i = 3; i < table.size(); i += 4) table[i] = 0;
        d.SetPalette(table);
        const int32_t rowBits = 7 * bpp;
        for (int y = 0; y < 3; ++y)
            for (int32_t i = 0; i < (rowBits + 7) / 8; ++i)
                d.lpBits()[y * d.BytesPerScanline() + i] = uint8_t(y * 31 + i * 7 + 5);
        // Bits past the row's last pixel are fill; keep them zero so the saved files compare.
        for (int y = 0; y < 3; ++y) {
            uint8_t* row = d.lpBits() + y * d.BytesPerScanline();
            // At 1 bpp a row has 7 bits and the mask is 0xFE; at 4 bpp it has 28 bits, and 0xF0
            // clears the low half of byte 3. The other depths end on a whole byte.
            if (rowBits % 8) row[rowBits / 8] &= uint8_t(0xFF << (8 - rowBits % 8));
        }
        const std::string path = dir.File("in" + std::to_string(bpp) + ".bmp");
        ASSERT_TRUE(d.Save(path));

        cDIB loaded;
        ASSERT_EQ(loaded.CreateFromBitmapFile(path), bpp);
        ASSERT_EQ(loaded.Width(), 7);
        ASSERT_EQ(loaded.Height(), 3);
        ASSERT_EQ(loaded.BytesPerScanline(), d.BytesPerScanline());
        EXPECT_EQ(0, std::memcmp(loaded.lpBits(), d.lpBits(), size_t(d.Size()))) << bpp;
        std::vector<uint8_t> got;
        loaded.GetPalette(got);
        EXPECT_EQ(got, table) << bpp;
        // A loaded surface describes itself like a created one, so it saves the same file.
        const std::string again = dir.File("out" + std::to_string(bpp) + ".bmp");
        ASSERT_TRUE(loaded.Save(again));
        std::ifstream a(path, std::ios::binary), b(again, std::ios::binary);
        const std::vector<char> first{std::istreambuf_iterator<char>(a), {}};
        const std::vector<char> second{std::istreambuf_iterator<char>(b), {}};
        EXPECT_EQ(first, second) << bpp;
    }
}

}  // namespace
