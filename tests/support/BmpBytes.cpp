/*
 * Assembles BMP files in memory from a Layout, so that tests can feed a reader exact header
 * variants. Headers writes everything before the pixels, with the file size and pixel offset left
 * at zero. Build then packs rows from a pixel callback, or BuildRle appends ready-made data, and
 * Finish fills in the two fields. InF and FColor supply a picture to pass through that callback.
 */
#include "support/BmpBytes.h"

namespace BmpBytes {
namespace {

// Low byte first, as BMP stores its numbers; Put32 builds on this, so 0x12345678 becomes 78 56 34
// 12.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// Overwrites four bytes already in the vector and does not grow it.
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// File header, information header, masks and colour table; the pixel offset is patched in by
// Finish once the pixels are appended.
std::vector<uint8_t> Headers(const Layout& s, int32_t storedHeight, uint32_t imageBytes) {
    std::vector<uint8_t> v = {'B', 'M'};
    Put32(v, 0);  // file size, patched
    Put32(v, 0);
    Put32(v, 0);  // pixel offset, patched
    Put32(v, s.headerSize);
    if (s.headerSize == 12) {
        // This short header has 16-bit sizes and no compression, size or colour-count fields, so
        // those Layout values are not written.
        Put16(v, uint32_t(s.width));
        Put16(v, uint32_t(storedHeight));
        Put16(v, 1);
        Put16(v, s.bpp);
    } else {
        Put32(v, uint32_t(s.width));
        // A negative height marks top-down rows and is stored in two's complement: -2 becomes
        // 0xFFFFFFFE.
        Put32(v, uint32_t(storedHeight));
        Put16(v, 1);
        Put16(v, s.bpp);
        Put32(v, s.compression);
        Put32(v, imageBytes);
        Put32(v, 2835);
        Put32(v, 2835);
        Put32(v, s.colorsUsed);
        Put32(v, 0);
        const bool fields = s.compression == 3 || s.compression == 6;
        if (s.headerSize >= 52) {
            // The mask slots belong to the header at this size, so they are filled with zeros when
            // unused to keep later fields in place.
            for (uint32_t m : s.masks) Put32(v, fields ? m : 0);
        }
        if (s.headerSize >= 56) Put32(v, s.alphaMask);
        if (s.headerSize >= 108) {
            Put32(v, 0x73524742);  // 'sRGB'
            while (v.size() < 14 + s.headerSize) v.push_back(0);
        }
        // Here the masks follow the header and are not part of its 40 bytes; they push the colour
        // table back by 12 or 16 bytes.
        if (s.headerSize == 40 && fields) {
            for (uint32_t m : s.masks) Put32(v, m);
            if (s.compression == 6) Put32(v, s.alphaMask);
        }
    }
    for (const Rgb& c : s.palette) {
        v.push_back(c.b);
        v.push_back(c.g);
        v.push_back(c.r);
        if (s.headerSize != 12) v.push_back(0);
    }
    return v;
}

// Must run after the last byte is appended, because the file size is taken from the vector.
void Finish(std::vector<uint8_t>& v, size_t pixelOffset) {
    Set32(v, 2, uint32_t(v.size()));
    Set32(v, 10, uint32_t(pixelOffset));
}

}  // namespace

bool InF(int x, int y, int w, int h) {
    static const char* const kGlyph[7] = {"####.", "#....", "#....", "###..",
                                          "#....", "#....", "#...."};
    // Needs 0 <= x < w and 0 <= y < h. In a 10 x 14 picture, (7, 2) falls on grid row 1, column 3,
    // outside the letter.
    return kGlyph[y * 7 / h][x * 5 / w] == '#';
}

Rgb FColor(int x, int y, int w, int h) {
    if (InF(x, y, w, h)) return {230, 30, 20};
    // The casts wrap: green is 247 at x = 9 and 14 at x = 10.
    return {0, uint8_t(40 + 23 * x), uint8_t(90 + 11 * y)};
}

std::vector<uint8_t> Build(const Layout& s, const std::function<uint32_t(int, int)>& pixel) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bpp take 15 bytes and give a stride
    // of 16.
    const uint32_t stride = (uint32_t(s.width) * s.bpp + 31) / 32 * 4;
    std::vector<uint8_t> v =
        Headers(s, s.topDown ? -s.height : s.height, stride * uint32_t(s.height));
    const size_t offset = v.size();
    for (int32_t i = 0; i < s.height; ++i) {
        // Bottom-up files store the last picture row first: with height 3, stored row 0 is y = 2.
        const int y = s.topDown ? i : s.height - 1 - i;
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < s.width; ++x) {
            const uint32_t p = pixel(x, y);
            switch (s.bpp) {
                case 1:
                    // The leftmost pixel goes into the highest bit. The OR relies on the row
                    // starting as zeros.
                    row[x / 8] |= uint8_t((p & 1) << (7 - x % 8));
                    break;
                case 4:
                    row[x / 2] |= uint8_t((p & 15) << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    row[x] = uint8_t(p);
                    break;
                case 16:
                    row[2 * x] = uint8_t(p), row[2 * x + 1] = uint8_t(p >> 8);
                    break;
                case 24:
                    row[3 * x] = uint8_t(p), row[3 * x + 1] = uint8_t(p >> 8);
                    row[3 * x + 2] = uint8_t(p >> 16);
                    break;
                case 32:
                    for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(p >> (8 * k));
                    break;
            }
        }
        v.insert(v.end(), row.begin(), row.end());
    }
    Finish(v, offset);
    return v;
}

std::vector<uint8_t> BuildRle(const Layout& s, const std::vector<uint8_t>& rle) {
    // The height is passed as positive, so topDown has no effect here.
    std::vector<uint8_t> v = Headers(s, s.height, uint32_t(rle.size()));
    const size_t offset = v.size();
    v.insert(v.end(), rle.begin(), rle.end());
    Finish(v, offset);
    return v;
}

}  // namespace BmpBytes
