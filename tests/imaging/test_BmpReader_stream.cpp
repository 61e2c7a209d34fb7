/*
 * Decodes the same BMP bytes twice, from memory with Decode and from disk with DecodeFile, and
 * requires the two results to agree. Build makes the pictures, while Patch32 and WithGap alter
 * their header fields and layout to place pixels far into the file or past its end. No expected
 * pixels are written down: Decode is the reference, so damaged input is as good a case as a sound
 * one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/BmpReader.h"
#include "support/BmpBytes.h"
#include "support/TempDir.h"

// A file larger than its head is decoded as it is read: headers from the head, uncompressed rows
// a few megabytes at a time. Whatever the file, the outcome must be that of decoding the whole
// file held in memory: the same bitmap, or the same message.

namespace {

// Writes the low byte first, as BMP header fields are stored; `at + 3` must lie within `f`.
void Patch32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

uint32_t Read32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

// `gap` zero bytes between the tables and the pixels, the pixel offset moved past them.
std::vector<uint8_t> WithGap(std::vector<uint8_t> f, size_t gap) {
    // The old offset must be read before it is patched, since it is also where the gap goes in.
    // Bytes 2 and 10 lie ahead of that point and do not move, and the size field is written last
    // so that it counts the gap.
    const uint32_t offset = Read32(f, 10);
    f.insert(f.begin() + offset, gap, 0);
    Patch32(f, 10, uint32_t(offset + gap));
    Patch32(f, 2, uint32_t(f.size()));
    return f;
}

std::vector<uint8_t> Build(int32_t w, int32_t h, uint16_t bpp, bool topDown = false,
                           uint32_t compression = 0, std::vector<uint32_t> masks = {},
                           uint32_t headerSize = 40, int paletteEntries = 0) {
    BmpBytes::Layout s;
    s.width = w, s.height = h, s.bpp = bpp, s.topDown = topDown, s.compression = compression;
    s.headerSize = headerSize;
    for (size_t i = 0; i < masks.size(); ++i) s.masks[i] = masks[i];
    // The components wrap modulo 256: for entry 9 the second is 255 - 279 = -24, stored as 232.
    for (int i = 0; i < paletteEntries; ++i)
        s.palette.push_back({uint8_t(i * 53), uint8_t(255 - i * 31), uint8_t(i * 97)});
    s.colorsUsed = uint32_t(paletteEntries);
    return BmpBytes::Build(s, [=](int x, int y) {
        // Unsigned products wrap, so the pattern is well defined for any size. Up to 8 bpp the
        // values run to 39, which takes them past the end of a 20- or 30-entry table.
        const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        return bpp <= 8 ? v % 40 : bpp == 24 ? v & 0xFFFFFF : v;
    });
}

TEST(BmpReaderStream, FileDecodesAsTheWholeFileInMemory) {
    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<File> files;
    // Two chunks of rows and a partial third; 1401 pixels leave one byte of padding a row.
    const std::vector<uint8_t> big = Build(1401, 1100, 24);
    files.push_back({"24 bpp, several chunks", big});
    // A row is 1401 * 3 = 4203 bytes padded to 4204, so dropping one byte loses padding only and
    // dropping two loses a pixel byte.
    files.push_back({"last row without its padding", {big.begin(), big.end() - 1}});
    files.push_back({"last row short of a pixel byte", {big.begin(), big.end() - 2}});
    // At 4204 bytes a row this leaves some 16 rows, and the cut below some 1070 of the 1100.
    files.push_back({"cut within the first chunk", {big.begin(), big.begin() + 70000}});
    files.push_back({"cut within the second chunk", {big.begin(), big.begin() + 4500000}});
    files.push_back({"24 bpp top-down", Build(301, 300, 24, true)});
    files.push_back({"32 bpp", Build(300, 300, 32)});
    files.push_back(
        {"32 bpp 10-10-10 v5", Build(300, 300, 32, true, 3, {0x3FF00000, 0xFFC00, 0x3FF}, 124)});
    files.push_back({"16 bpp 5-5-5", Build(500, 200, 16)});
    files.push_back({"16 bpp 5-6-5", Build(500, 200, 16, false, 3, {0xF800, 0x07E0, 0x001F})});
    files.push_back({"8 bpp short table", Build(600, 400, 8, false, 0, {}, 40, 20)});
    files.push_back({"4 bpp", Build(1000, 200, 4, false, 0, {}, 40, 16)});
    files.push_back({"1 bpp core", Build(3000, 200, 1, false, 0, {}, 12, 2)});
    // Pixels beyond the head: the head grows to reach them.
    files.push_back({"small picture far into the file", WithGap(Build(5, 4, 24), 100000)});
    files.push_back({"table, then a gap", WithGap(Build(9, 7, 8, false, 0, {}, 40, 30), 70000)});
    std::vector<uint8_t> past = big;
    Patch32(past, 10, uint32_t(past.size() + 1));
    files.push_back({"pixel offset past the end", past});
    // Run-length data beyond the head is read whole.
    {
        BmpBytes::Layout s;
        s.width = 6, s.height = 3, s.bpp = 8, s.compression = 1;
        for (int i = 0; i < 4; ++i) s.palette.push_back({uint8_t(i * 60), 9, 200});
        // Three pixels of 1, a literal run 2 3 3 with a pad byte, end of line; then a skip of two
        // columns and a run of nine, more than the six-pixel row holds; then two pixels of 2 and
        // the end mark.
        const std::vector<uint8_t> rle = BmpBytes::BuildRle(
            s, {3, 1, 0, 3, 2, 3, 3, 0, 0, 0, 0, 2, 2, 0, 9, 3, 0, 0, 2, 2, 0, 1});
        files.push_back({"RLE8 far into the file", WithGap(rle, 80000)});
        std::vector<uint8_t> cut = WithGap(rle, 80000);
        // Takes off the last line end, the final run and the end mark.
        cut.resize(cut.size() - 6);
        files.push_back({"RLE8 far into the file, cut", cut});
    }

    TempDir dir;
    for (const File& f : files) {
        const std::string path = dir.File("picture.bmp");
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before DecodeFile opens the path.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(f.bytes.data()), std::streamsize(f.bytes.size()));
        for (bool to32 : {false, true}) {
            SCOPED_TRACE(f.name + (to32 ? ", to 32 bpp" : ", own depth"));
            const Result<BmpReader::DecodedBmp> whole = BmpReader::Decode(f.bytes, to32);
            const Result<BmpReader::DecodedBmp> read = BmpReader::DecodeFile(path, to32);
            EXPECT_EQ(read.status.message(), whole.status.message());
            // Fatal, because the code below dereferences both bitmaps once one is known to exist.
            ASSERT_EQ(bool(read.value.bitmap), bool(whole.value.bitmap));
            if (!whole.value.bitmap) continue;
            EXPECT_EQ(read.value.fileBpp, whole.value.fileBpp);
            const Bitmap& a = *read.value.bitmap;
            const Bitmap& b = *whole.value.bitmap;
            ASSERT_EQ(a.width(), b.width());
            ASSERT_EQ(a.height(), b.height());
            ASSERT_EQ(a.bpp(), b.bpp());
            // Row padding is compared too; the size matches because width, height and depth were
            // asserted equal first.
            EXPECT_EQ(0, std::memcmp(a.bits(), b.bits(), a.sizeBytes()));
            EXPECT_EQ(0, std::memcmp(a.colorTable(), b.colorTable(), sizeof(RgbQuad) * 256));
        }
    }
}

}  // namespace
