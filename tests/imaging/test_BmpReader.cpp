/*
 * Checks BMP decoding against colours worked out apart from the reader. For the main table,
 * MakeFile turns a Case into file bytes and the expected colours, BmpReader decodes the bytes, and
 * ColorAt reads the result back as RGB at whatever depth it has. Qt and Pillow read some of the
 * same files, as a check on the writer and on the alpha rules. Other tests cover run-length data,
 * the fourth byte, exact error messages, the memory limit and reading from disk. The memory limit
 * is shared state, so the test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "imaging/BmpReader.h"
#include "support/BmpBytes.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

using BmpBytes::Rgb;

namespace {

// The colour of one pixel of a decoded bitmap, read the slow and obvious way.
Rgb ColorAt(const Bitmap& bm, int x, int y) {
    // Row 0 is the top of the picture whatever the file's row order, which matches the order of
    // the expected colours.
    const uint8_t* row = bm.row(y);
    auto entry = [&](int i) {
        const RgbQuad& q = bm.colorTable()[i];
        return Rgb{q.r, q.g, q.b};
    };
    switch (bm.bpp()) {
        case 1:
            // The leftmost pixel is the highest bit: x = 9 reads byte 1, shifted right by 6.
            return entry((row[x / 8] >> (7 - x % 8)) & 1);
        case 4:
            // An even x is the high nibble of its byte, an odd x the low one.
            return entry((row[x / 2] >> (x % 2 ? 0 : 4)) & 15);
        case 8:
            return entry(row[x]);
        case 16: {
            // The low byte comes first, with red in bits 10 to 14. A five-bit 16 becomes 16 * 255
            // / 31, rounded to 132.
            const int p = row[2 * x] | row[2 * x + 1] << 8;
            auto five = [](int v) { return uint8_t(std::lround(v * 255.0 / 31)); };
            return Rgb{five(p >> 10 & 31), five(p >> 5 & 31), five(p & 31)};
        }
        case 24:
            return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        default:
            return Rgb{row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    }
}

// Scales 0..max to 0..255, rounding to nearest: 512 of 1023 gives 128. max must not be 0.
uint8_t Expand(uint32_t v, uint32_t max) {
    return uint8_t(std::lround(v * 255.0 / max));
}

std::vector<Rgb> Palette(int n) {
    std::vector<Rgb> p;
    // The products wrap at 256: entry 5 is (9, 100, 229). Since 53 is odd, red alone differs
    // between any two of up to 256 entries, so a wrong index can't give the right colour.
    for (int i = 0; i < n; ++i)
        p.push_back({uint8_t(i * 53), uint8_t(255 - i * 31), uint8_t(i * 97)});
    return p;
}

struct Case {
    const char* name;
    int32_t width, height;
    uint16_t bpp;
    uint32_t headerSize;
    bool topDown;
    uint32_t compression;
    // All zero means the case declares no masks; MakeFile then takes 16-bpp pixels as 5-5-5.
    uint32_t masks[3];
    int paletteEntries;  // fewer than the indices used: the rest must read as black
    int32_t ownBpp;      // the depth of the bitmap decoded without to32bpp
};

// A file for the case, and the colour every pixel must come out as (top row first).
std::vector<uint8_t> MakeFile(const Case& c, std::vector<Rgb>& expected) {
    BmpBytes::Layout s;
    s.width = c.width, s.height = c.height, s.bpp = c.bpp, s.headerSize = c.headerSize;
    s.topDown = c.topDown, s.compression = c.compression;
    for (int i = 0; i < 3; ++i) s.masks[i] = c.masks[i];
    s.palette = Palette(c.paletteEntries);
    // The 12-byte core header has no colour count field, so nothing is declared for it, nor for
    // depths without a palette.
    s.colorsUsed = c.bpp <= 8 && c.headerSize != 12 ? uint32_t(c.paletteEntries) : 0;
    const int w = c.width, h = c.height;
    // At 8 bpp the indices run to 39, so the case with 20 entries reaches past its table, as 4 bpp
    // with 9 entries does.
    const int indices = c.bpp == 1 ? 2 : c.bpp == 4 ? 16 : 40;
    std::function<uint32_t(int, int)> pixel;
    std::function<Rgb(int, int)> color;
    if (c.bpp <= 8) {
        pixel = [=](int x, int y) {
            // Different steps in x and y make swapped axes or a shifted row show up: outside the
            // F, (3, 2) gives 19 % 16 = 3 at 4 bpp.
            return BmpBytes::InF(x, y, w, h) ? 1u : uint32_t((x * 3 + y * 5) % indices);
        };
        color = [=](int x, int y) {
            const uint32_t i = pixel(x, y);
            // Mirrors the reader's rule that an index past the table is black.
            return int(i) < c.paletteEntries ? s.palette[i] : Rgb{0, 0, 0};
        };
    } else if (c.bpp == 24 || (c.bpp == 32 && c.compression == 0)) {
        pixel = [=](int x, int y) {
            const Rgb k = BmpBytes::FColor(x, y, w, h);
            return uint32_t(k.r) << 16 | k.g << 8 | k.b;
        };
        color = [=](int x, int y) { return BmpBytes::FColor(x, y, w, h); };
    } else {  // bit fields, 16 bpp plain 5-5-5 included
        const uint32_t m[3] = {c.masks[0] ? c.masks[0] : 0x7C00u, c.masks[1] ? c.masks[1] : 0x3E0u,
                               c.masks[2] ? c.masks[2] : 0x1Fu};
        auto shift = [](uint32_t mask) { return std::countr_zero(mask); };
        // Squeezes an 8-bit level into the mask's width and moves it into place. With mask 0x7E0
        // the maximum is 63, so 200 becomes 49, shifted left by 5.
        auto quant = [&](uint8_t v, uint32_t mask) {
            const uint32_t max = mask >> shift(mask);
            return uint32_t(std::lround(v * double(max) / 255)) << shift(mask);
        };
        pixel = [=](int x, int y) {
            const Rgb k = BmpBytes::FColor(x, y, w, h);
            return quant(k.r, m[0]) | quant(k.g, m[1]) | quant(k.b, m[2]);
        };
        // Starts from the packed pixel, not from the original colour, so the expected value
        // includes the loss: the 200 that was stored as 49 of 63 must come back as 198.
        color = [=](int x, int y) {
            const uint32_t p = pixel(x, y);
            auto chan = [&](uint32_t mask) {
                return Expand((p & mask) >> shift(mask), mask >> shift(mask));
            };
            return Rgb{chan(m[0]), chan(m[1]), chan(m[2])};
        };
    }
    // Filled row by row, so pixel (x, y) is at y * w + x.
    expected.clear();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) expected.push_back(color(x, y));
    return BmpBytes::Build(s, pixel);
}

// The 24-bpp widths 5, 6 and 11 need 1, 2 and 3 bytes of row padding. The last column shows that
// bit fields come out at 32 bpp even from a 16-bpp file, while plain 5-5-5 stays at 16.
const Case kCases[] = {
    {"1bpp bottom-up", 13, 9, 1, 40, false, 0, {}, 2, 1},
    {"1bpp core", 9, 7, 1, 12, false, 0, {}, 2, 1},
    {"4bpp top-down", 7, 8, 4, 40, true, 0, {}, 16, 4},
    {"4bpp v5 short table", 5, 7, 4, 124, false, 0, {}, 9, 4},
    {"8bpp short table", 5, 7, 8, 40, false, 0, {}, 20, 8},
    {"8bpp full table top-down", 7, 5, 8, 40, true, 0, {}, 256, 8},
    {"8bpp core", 3, 7, 8, 12, false, 0, {}, 40, 8},
    {"16bpp 5-5-5", 3, 7, 16, 40, false, 0, {}, 0, 16},
    {"16bpp 5-6-5 after header", 5, 7, 16, 40, false, 3, {0xF800, 0x07E0, 0x001F}, 0, 32},
    {"16bpp 5-6-5 v3 top-down", 5, 7, 16, 56, true, 3, {0xF800, 0x07E0, 0x001F}, 0, 32},
    {"24bpp bottom-up", 5, 7, 24, 40, false, 0, {}, 0, 24},
    {"24bpp wide", 11, 7, 24, 40, false, 0, {}, 0, 24},
    {"24bpp v4 top-down", 6, 7, 24, 108, true, 0, {}, 0, 24},
    {"24bpp core", 5, 7, 24, 12, false, 0, {}, 0, 24},
    {"32bpp", 3, 7, 32, 40, false, 0, {}, 0, 32},
    {"32bpp v5 masks top-down", 5, 7, 32, 124, true, 3, {0xFF0000, 0xFF00, 0xFF}, 0, 32},
    {"32bpp 10-10-10", 5, 7, 32, 52, false, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0, 32},
};

TEST(BmpReader, DepthsHeadersAndRowOrders) {
    for (const Case& c : kCases) {
        std::vector<Rgb> expected;
        const std::vector<uint8_t> file = MakeFile(c, expected);
        // Each file is decoded at its own depth and converted to 32 bpp; both must show the same
        // colours.
        for (bool to32 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (to32 ? " to 32 bpp" : " own depth"));
            Result<BmpReader::DecodedBmp> r = BmpReader::Decode(file, to32);
            ASSERT_TRUE(r.value.bitmap) << r.status.message();
            EXPECT_EQ(r.value.fileBpp, c.bpp);
            EXPECT_EQ(r.value.bitmap->bpp(), to32 ? 32 : c.ownBpp);
            ASSERT_EQ(r.value.bitmap->width(), c.width);
            ASSERT_EQ(r.value.bitmap->height(), c.height);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(ColorAt(*r.value.bitmap, x, y), expected[size_t(y * c.width + x)])
                        << "at " << x << "," << y;
        }
    }
}

// Our test files must mean to another reader what they mean to ours, or the table above could
// agree with a writer that shares our misreading. Qt scales channels narrower or wider than 8 bits
// differently and refuses indices beyond a short colour table, so those cases are left out here.
TEST(BmpReader, TestFilesReadTheSameInQt) {
    for (const Case& c : kCases) {
        // What remains is 24 bpp, 32 bpp with 8-bit channels, and palettes that are full for their
        // depth, such as 16 entries at 4 bpp.
        if (c.bpp == 16 || (c.bpp == 32 && c.masks[0] != 0 && c.masks[0] != 0xFF0000) ||
            (c.bpp <= 8 && c.paletteEntries < (1 << c.bpp)))
            continue;
        SCOPED_TRACE(c.name);
        std::vector<Rgb> expected;
        const std::vector<uint8_t> file = MakeFile(c, expected);
        const QImage img = QImage::fromData(file.data(), int(file.size()), "BMP");
        ASSERT_FALSE(img.isNull());
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const QRgb p = img.pixel(x, y);
                const Rgb& e = expected[size_t(y * c.width + x)];
                // The extra parentheses keep the macro from splitting the braced list at its
                // commas.
                ASSERT_EQ((Rgb{uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))}), e)
                    << x << "," << y;
            }
    }
}

TEST(BmpReader, RunLengthData) {
    BmpBytes::Layout s;
    s.width = 6, s.height = 3, s.palette = Palette(4);
    // Bottom row: run of 3 x index 1, literal 2 3 3 (padded), end of line. Middle row: delta
    // (2, 0), run of 9 x index 3 clipped at the edge, end of line. Top row: run of 2 x index 2,
    // end of picture; the rest stays index 0.
    s.bpp = 8, s.compression = 1;
    // In pairs: 3,1 is the run; 0,3,2,3,3,0 the literal with its padding byte; 0,0 ends the line;
    // 0,2,2,0 is the delta; 9,3 the long run, of which 4 pixels fit from x = 2; then 0,0, the run
    // 2,2 and the end mark 0,1.
    const auto rle8 =
        BmpBytes::BuildRle(s, {3, 1, 0, 3, 2, 3, 3, 0, 0, 0, 0, 2, 2, 0, 9, 3, 0, 0, 2, 2, 0, 1});
    // The same picture in nibbles: a run alternates its two nibbles, a literal reads them in turn.
    s.bpp = 4, s.compression = 2;
    // Three literal nibbles fill two bytes, 0x23 and 0x30, so no padding byte follows here.
    const auto rle4 = BmpBytes::BuildRle(
        s, {3, 0x11, 0, 3, 0x23, 0x30, 0, 0, 0, 2, 2, 0, 9, 0x33, 0, 0, 2, 0x22, 0, 1});
    // Listed top row first, the reverse of the order in the file. Zeros are pixels the data skips
    // or never reaches.
    const int expected[3][6] = {{2, 2, 0, 0, 0, 0}, {0, 0, 3, 3, 3, 3}, {1, 1, 1, 2, 3, 3}};
    for (const auto* file : {&rle8, &rle4}) {
        for (bool to32 : {false, true}) {
            Result<BmpReader::DecodedBmp> r = BmpReader::Decode(*file, to32);
            ASSERT_TRUE(r.value.bitmap) << r.status.message();
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 6; ++x)
                    EXPECT_EQ(ColorAt(*r.value.bitmap, x, y), s.palette[size_t(expected[y][x])])
                        << (file == &rle8 ? "RLE8 " : "RLE4 ") << to32 << " at " << x << "," << y;
        }
        // Cut before the end-of-picture mark while rows are missing: truncated.
        const std::vector<uint8_t> cut(file->begin(), file->end() - 6);
        // The six bytes cut are the middle row's end of line, the top row's run and the end mark,
        // so the top row never gets its data.
        EXPECT_EQ(BmpReader::Decode(cut).status.message(), "file is truncated");
    }
}

TEST(BmpReader, TheReservedByteOfConvertedPixels) {
    // Synthesised pixels are opaque for anything that shows them as RGB32; a 32-bit file's own
    // fourth byte is kept.
    BmpBytes::Layout s;
    s.width = 5, s.height = 1, s.bpp = 24;
    auto r24 = BmpReader::Decode(BmpBytes::Build(s, [](int, int) { return 0x123456u; }), true);
    s.bpp = 32;
    auto r32 = BmpReader::Decode(BmpBytes::Build(s, [](int, int) { return 0x7F123456u; }), true);
    ASSERT_TRUE(r24.value.bitmap && r32.value.bitmap);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(r24.value.bitmap->row(0)[4 * x + 3], 0xFF);
        EXPECT_EQ(r32.value.bitmap->row(0)[4 * x + 3], 0x7F);
    }
}

// With alpha asked for, 32-bpp bit fields whose header declares an alpha mask keep straight
// alpha: by the plain copy (BGRA) and the masked loop alike, read whole and streamed from a file,
// as Pillow reads the layouts it knows. Without the request, and for files that declare no
// alpha or leave every alpha 0, the picture is opaque as it always was.
TEST(BmpReader, AlphaMaskGivesStraightAlpha) {
    struct AlphaCase {
        const char* name;
        uint32_t header, compression, masks[3], alpha;
        // pillow marks the cases also compared with Pillow; kept tells whether alpha must survive
        // when it is asked for.
        bool pillow, kept;
    };
    const AlphaCase cases[] = {
        {"V5 BGRA", 124, 3, {0xFF0000, 0xFF00, 0xFF}, 0xFF000000, true, true},
        {"V4 RGBA", 108, 3, {0xFF, 0xFF00, 0xFF0000}, 0xFF000000, true, true},
        {"V5 alpha low", 124, 3, {0xFF000000, 0xFF0000, 0xFF00}, 0xFF, true, true},
        // Ten bits a colour, two of alpha: 0, 85, 170, 255.
        {"V3 10-10-10-2", 56, 3, {0x3FF00000, 0xFFC00, 0x3FF}, 0xC0000000, false, true},
        {"alpha bit fields", 40, 6, {0xFF0000, 0xFF00, 0xFF}, 0xFF000000, false, true},
        {"no alpha mask", 124, 3, {0xFF0000, 0xFF00, 0xFF}, 0, false, false},
        {"uncompressed", 124, 0, {0, 0, 0}, 0xFF000000, false, false},
    };
    const int w = 7, h = 5;
    // Picked by (x + 2 * y) % 5, so each row of seven pixels contains all five levels, the opaque
    // and clear ends included.
    const uint8_t alphas[5] = {0, 255, 128, 1, 254};
    const TempDir dir;
    for (const AlphaCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpBytes::Layout s;
        s.width = w, s.height = h, s.bpp = 32, s.headerSize = c.header;
        s.compression = c.compression, s.alphaMask = c.alpha;
        std::copy(std::begin(c.masks), std::end(c.masks), s.masks);
        const uint32_t bgra[3] = {0xFF0000, 0xFF00, 0xFF};
        // An uncompressed file has no masks to go by, so its pixels are packed as plain BGRA. This
        // also keeps zero masks away from the shifts below.
        const uint32_t* m = c.compression == 0 ? bgra : c.masks;
        // Gives the part of a value that fits its field, which is what the reader should find
        // there. In two alpha bits 0, 1, 254 and 255 leave 0, 1, 2 and 3, which Expand turns into
        // 0, 85, 170 and 255.
        auto raw = [](uint32_t v, uint32_t mask) { return v & (mask >> std::countr_zero(mask)); };
        // Packs a value into its field and cuts off what doesn't fit: 266 in an 8-bit channel is
        // stored as 10, the same value raw gives.
        auto put = [](uint32_t v, uint32_t mask) {
            return mask ? (v << std::countr_zero(mask)) & mask : 0u;
        };
        auto channels = [&](int x, int y) {
            return std::array<uint32_t, 4>{uint32_t(x * 37 + y * 11), uint32_t(y * 51 + 3),
                                           uint32_t(x * y * 13 + 7), alphas[(x + 2 * y) % 5]};
        };
        auto pixel = [&](int x, int y) {
            const auto v = channels(x, y);
            // Without an alpha mask the top byte holds 0x7F, so a reader that took it for alpha
            // anyway would be caught.
            const uint32_t a = c.alpha ? put(v[3], c.alpha) : 0x7F000000u;
            return put(v[0], m[0]) | put(v[1], m[1]) | put(v[2], m[2]) | a;
        };
        const std::vector<uint8_t> file = BmpBytes::Build(s, pixel);
        const std::string path = dir.File(std::string(c.name) + ".bmp");
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before DecodeFile opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        for (bool streamed : {false, true}) {
            for (bool keep : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << (streamed ? "file" : "memory") << " keep " << keep);
                const Result<BmpReader::DecodedBmp> r =
                    streamed ? BmpReader::DecodeFile(path, true, keep)
                             : BmpReader::Decode(file, true, keep);
                ASSERT_TRUE(r.value.bitmap) << r.status.message();
                const Bitmap& bm = *r.value.bitmap;
                // Alpha needs both the request and a file that provides it; the uncompressed case
                // has a mask in its header and still reads as opaque.
                ASSERT_EQ(bm.hasAlpha(), keep && c.kept);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const auto v = channels(x, y);
                        auto level = [&](int i) {
                            return Expand(raw(v[i], m[i]), m[i] >> std::countr_zero(m[i]));
                        };
                        ASSERT_EQ(ColorAt(bm, x, y), (Rgb{level(0), level(1), level(2)}))
                            << x << "," << y;
                        if (bm.hasAlpha()) {
                            ASSERT_EQ(
                                bm.row(y)[4 * x + 3],
                                Expand(raw(v[3], c.alpha), c.alpha >> std::countr_zero(c.alpha)))
                                << x << "," << y;
                        }
                    }
                // One comparison per case is enough, because the streamed read is held to the same
                // expected values above.
                if (!c.pillow || !keep || streamed) continue;
                const PillowDecode::Image theirs = PillowDecode::DecodeRgba(path);
                ASSERT_TRUE(theirs.ok()) << theirs.error;
                ASSERT_EQ(theirs.mode, "RGBA");
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = bm.row(y) + 4 * x;
                        const uint8_t* q = &theirs.rgb[size_t(y * w + x) * 4];
                        // Our pixels are stored blue first and Pillow's red first, hence the
                        // swapped indices.
                        ASSERT_EQ((std::array{p[2], p[1], p[0], p[3]}),
                                  (std::array{q[0], q[1], q[2], q[3]}))
                            << x << "," << y;
                    }
            }
        }
    }
    // An alpha mask with every alpha 0 is a writer's habit, not a clear picture: read opaque.
    BmpBytes::Layout s;
    s.width = 3, s.height = 2, s.bpp = 32, s.headerSize = 124, s.compression = 3;
    s.masks[0] = 0xFF0000, s.masks[1] = 0xFF00, s.masks[2] = 0xFF, s.alphaMask = 0xFF000000;
    // The pixel function leaves the top byte 0 everywhere, so the declared mask finds no alpha
    // above 0 although alpha is requested.
    const Result<BmpReader::DecodedBmp> r =
        BmpReader::Decode(BmpBytes::Build(s, [](int x, int) { return 0x102030u * x; }), true, true);
    ASSERT_TRUE(r.value.bitmap);
    EXPECT_FALSE(r.value.bitmap->hasAlpha());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(ColorAt(*r.value.bitmap, x, y),
                      (Rgb{uint8_t(0x10 * x), uint8_t(0x20 * x), uint8_t(0x30 * x)}));
            // The file's 0 is replaced by 0xFF, or the picture would vanish in anything that
            // honours the fourth byte.
            EXPECT_EQ(r.value.bitmap->row(y)[4 * x + 3], 0xFF);
        }
}

std::vector<uint8_t> Small24() {
    BmpBytes::Layout s;
    s.width = 5, s.height = 4;  // rows of 15 bytes + 1 padding, pixels from byte 54
    return BmpBytes::Build(s, [](int x, int y) { return uint32_t(x * 40 + y); });
}

// Writes v with its low byte first, as BMP fields are stored. The four bytes from at must lie
// inside f.
void Patch32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

TEST(BmpReader, BrokenFilesFailClearly) {
    const std::vector<uint8_t> good = Small24();
    // The cuts and patches below rely on this layout: 54 bytes of headers, then four rows of 16.
    ASSERT_EQ(good.size(), 54u + 4 * 16);
    struct Bad {
        const char* name;
        std::vector<uint8_t> file;
        const char* error;
    };
    std::vector<Bad> bad;
    bad.push_back({"empty", {}, "empty file"});
    bad.push_back({"wrong magic",
                   {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   "not a BMP file"});
    // Cut inside the file header, the information header, the first row, mid-picture, and by
    // the last row's pixel bytes; the last row's padding alone may be missing.
    for (size_t cut : {size_t(1), size_t(10), size_t(20), size_t(53), size_t(60), size_t(54 + 40),
                       good.size() - 2})
        bad.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + cut),
                       cut == 1 ? "not a BMP file" : "file is truncated"});
    // Works on a copy, so each entry has one fault and good stays whole. The offsets are those of
    // the BMP headers: 10 pixel data, 14 header size, 18 width, 22 height, 30 compression.
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> f = good;
        Patch32(f, at, v);
        return f;
    };
    // The error is filled in after the height is patched too. The message must name the size, not
    // a truncated file, though the data is far too short as well.
    bad.push_back({"giant", patched(18, 60000), nullptr});
    Patch32(bad.back().file, 22, 60000);
    bad.back().error = "picture too large: 60000 \u00d7 60000";
    // As a signed height this is the lowest 32-bit value, whose negation doesn't fit in 32 bits;
    // the message must still show its magnitude.
    bad.push_back({"tallest", patched(22, 0x80000000u), "picture too large: 5 \u00d7 2147483648"});
    bad.push_back({"zero width", patched(18, 0), "bad BMP size"});
    bad.push_back({"offset past end", patched(10, 5000), "bad BMP pixel data offset"});
    // The headers end at byte 54, so pixel data can't start at 20.
    bad.push_back({"offset inside header", patched(10, 20), "bad BMP pixel data offset"});
    bad.push_back({"header size", patched(14, 64), "unsupported BMP header of 64 bytes"});
    bad.push_back({"JPEG inside", patched(30, 4), "unsupported BMP compression 4"});
    bad.push_back({"depth 2", good, "unsupported BMP depth of 2 bits"});
    // Only the low byte of the 16-bit depth field changes; Patch32 would write into the
    // compression field behind it.
    bad.back().file[28] = 2;
    bad.push_back({"gappy masks", good, "unsupported BMP bit masks"});
    {
        BmpBytes::Layout s;
        s.width = 2, s.height = 2, s.bpp = 16, s.compression = 3;
        // Red's bits form two groups, 0xF000 and 0x000F, so one shift and one width can't describe
        // the channel.
        s.masks[0] = 0xF00F, s.masks[1] = 0x0F00, s.masks[2] = 0x00F0;
        bad.back().file = BmpBytes::Build(s, [](int, int) { return 0u; });
    }
    for (const Bad& b : bad) {
        for (bool to32 : {false, true}) {
            const Result<BmpReader::DecodedBmp> r = BmpReader::Decode(b.file, to32);
            EXPECT_FALSE(r.value.bitmap) << b.name;
            EXPECT_EQ(r.status.message(), b.error) << b.name;
        }
    }
    // The last row's padding missing is no loss of pixels.
    const std::vector<uint8_t> unpadded(good.begin(), good.end() - 1);
    // One byte less loses just the padding of the last row. The cut by two bytes above also takes
    // a byte of the last pixel and must fail.
    EXPECT_TRUE(BmpReader::Decode(unpadded).value.bitmap);
}

TEST(BmpReader, MemoryLimitRefusesBeforeAllocating) {
    // Restored at the end for the tests that follow. The checks between are EXPECTs, which carry
    // on after a failure, so the restoring line is still reached.
    const size_t saved = Bitmap::MemoryLimit();
    const std::vector<uint8_t> good = Small24();  // 5 x 4: 64 bytes at 24 bpp, 80 at 32 bpp
    // One byte short of the 80 that 32 bpp needs, yet enough for the 64 at 24 bpp, so the same
    // file is refused or read depending on the depth asked for.
    Bitmap::SetMemoryLimit(79);
    EXPECT_EQ(BmpReader::Decode(good, true).status.message(), "picture too large: 5 \u00d7 4");
    EXPECT_TRUE(BmpReader::Decode(good, false).value.bitmap);
    // A picture of exactly the limit is allowed.
    Bitmap::SetMemoryLimit(80);
    EXPECT_TRUE(BmpReader::Decode(good, true).value.bitmap);
    Bitmap::SetMemoryLimit(saved);
}

TEST(BmpReader, DecodeFileTellsMissingFromBroken) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string missingPath = (dir / "palettelab-no-such-file.bmp").string();
    EXPECT_EQ(BmpReader::DecodeFile(missingPath, false).status.code(), ErrorCode::NotFound);

    const std::string path = (dir / "palettelab-bmpreader-test.bmp").string();
    const std::vector<uint8_t> good = Small24();
    // The whole file, an empty one, and one that ends 6 bytes into the first row. Opening the
    // stream again empties the file, so no bytes of the longer version remain.
    for (size_t length : {good.size(), size_t(0), size_t(60)}) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(good.data()), std::streamsize(length));
        const Result<BmpReader::DecodedBmp> r = BmpReader::DecodeFile(path, true);
        // The file exists in all three passes, so even a failed decode must not be reported as
        // missing.
        EXPECT_NE(r.status.code(), ErrorCode::NotFound);
        EXPECT_EQ(bool(r.value.bitmap), length == good.size()) << r.status.message();
        if (length == 0) {
            EXPECT_EQ(r.status.message(), "empty file");
        }
    }
    std::remove(path.c_str());
}

}  // namespace
