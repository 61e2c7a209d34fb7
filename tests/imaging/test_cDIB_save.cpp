/*
 * Checks the bitmap files that a surface writes, both in memory through EncodeDIB and on disk
 * through Save. Header fields are read at fixed offsets, a small file is compared byte for byte,
 * and sample pictures at six depths are decoded by Qt and Pillow and compared with the colours
 * that were painted. The last tests cover replacing a file: a finished save leaves exactly the new
 * bytes, while a failed one leaves the old file and no extra entries in the folder.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/cDIB.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

namespace {

// Opens in binary mode so that no byte is translated on the way in. A file that cannot be opened
// gives an empty vector rather than an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Builds the value from single bytes, lowest first, so the result does not depend on the machine's
// byte order. The bytes 3E 04 00 00 give 0x043E, which is 1086. The caller must make sure that at
// + 3 is inside the vector.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

// EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
// still gets whatever bytes reached the sink.
std::vector<uint8_t> Encode(const cDIB& d) {
    MemorySink sink;
    EXPECT_TRUE(d.EncodeDIB(sink).ok());
    return sink.bytes;
}

TEST(cDIBSave, HeaderFieldsAndSizes) {
    struct Case {
        int w, h, bpp;
        uint32_t fileSize, dataOffset;
    };
    // The pixel data starts after 54 header bytes and 4 * 2^bpp table bytes, with no table above 8
    // bpp. For 100x50 at 8 bpp that is 54 + 1024 = 1078, and 50 rows of 100 bytes bring the file
    // to 6078.
    const Case cases[] = {
        {100, 50, 8, 6078, 1078}, {3, 2, 8, 1086, 1078},  // rows of 3 pixels and 1 fill byte
        {7, 3, 32, 54 + 84, 54},  {9, 2, 1, 54 + 8 + 8, 62}, {5, 2, 4, 54 + 64 + 8, 118},
        {5, 3, 24, 54 + 48, 54},  {5, 1, 16, 54 + 12, 54},
    };
    for (const auto& c : cases) {
        cDIB d;
        ASSERT_TRUE(d.Create(c.w, c.h, c.bpp));
        const std::vector<uint8_t> f = Encode(d);
        ASSERT_EQ(f.size(), c.fileSize) << c.w << "x" << c.h << "@" << c.bpp;
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(U32At(f, 2), c.fileSize);
        EXPECT_EQ(U32At(f, 6), 0u);
        EXPECT_EQ(U32At(f, 10), c.dataOffset);
        EXPECT_EQ(U32At(f, 14), 40u);
        EXPECT_EQ(int32_t(U32At(f, 18)), c.w);
        EXPECT_EQ(int32_t(U32At(f, 22)), -c.h);
        EXPECT_EQ(U16At(f, 26), 1);
        EXPECT_EQ(U16At(f, 28), c.bpp);
        // Six fields stay zero, from compression to important colours. Zero means uncompressed
        // pixels and, for colours used, a full table for the depth.
        for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(U32At(f, at), 0u) << "offset " << at;
    }
}

TEST(cDIBSave, GoldenBytesOfSmall8bpp) {
    cDIB d;
    ASSERT_TRUE(d.Create(3, 2, 8));
    // A palette of 3 colours: the other 253 entries are written too, black.
    const std::vector<uint8_t> table = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    d.SetPalette(table);
    const uint8_t rows[2][3] = {{0, 1, 2}, {2, 1, 0}};
    std::memcpy(d.lpBits(), rows[0], 3);
    // The second row starts at byte 4 because 3 pixels are padded to a 4-byte row.
    std::memcpy(d.lpBits() + 4, rows[1], 3);

    std::vector<uint8_t> golden = {
        'B',  'M',  0x3E, 0x04, 0, 0,                    // file size 1086
        0,    0,    0,    0,                             // reserved
        0x36, 0x04, 0,    0,                             // pixel data at 1078
        40,   0,    0,    0,                             // header size
        3,    0,    0,    0,                             // width
        0xFE, 0xFF, 0xFF, 0xFF,                          // height -2: top row first
        1,    0,    8,    0,                             // planes, bits per pixel
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // compression, image size, x resolution
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // y resolution, colours used, important
        0x00, 0x00, 0xFF, 0x00,  // entry 0: red (blue, green, red, reserved)
        0x00, 0xFF, 0x00, 0x00,  // entry 1: green
        0xFF, 0x00, 0x00, 0x00,  // entry 2: blue
    };
    golden.resize(54 + 1024, 0);
    const uint8_t pixels[] = {0, 1, 2, 0, 2, 1, 0, 0};
    golden.insert(golden.end(), std::begin(pixels), std::end(pixels));

    EXPECT_EQ(Encode(d), golden);
    const TempDir dir;
    ASSERT_TRUE(d.Save(dir.File("Test.bmp")));
    EXPECT_EQ(ReadFile(dir.File("Test.bmp")), golden);
}

// A 5 x 3 picture at each depth (odd width: fill bytes in most rows), with the colours every
// reader should find, left to right and top to bottom. Asymmetric, so a flip or a red/blue swap
// shows.
struct Sample {
    cDIB dib;
    std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel
};

void MakeSample(int bpp, Sample& s) {
    const int w = 5, h = 3;
    ASSERT_TRUE(s.dib.Create(w, h, bpp));
    s.rgb.assign(size_t(w * h), 0);
    std::vector<uint8_t> table;
    if (bpp <= 8) {
        table.resize(size_t(4) << bpp);
        for (size_t i = 0; i < table.size() / 4; ++i) {
            table[4 * i] = uint8_t(10 + i * 3);       // blue
            // Past entry 40 the green value drops below 0 and wraps, so entry 41 gets 251.
            table[4 * i + 1] = uint8_t(200 - i * 5);  // green
            table[4 * i + 2] = uint8_t(i * 11 + 1);   // red
        }
        s.dib.SetPalette(table);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = s.dib.lpBits() + y * s.dib.BytesPerScanline();
        for (int x = 0; x < w; ++x) {
            const int k = y * w + x;
            uint32_t& want = s.rgb[size_t(k)];
            if (bpp <= 8) {
                const int index = (k * 7 + 3) % (1 << bpp);
                // The leftmost pixel sits in the highest bit, so x = 0 shifts by 7. The OR works
                // here because Create has cleared the row.
                if (bpp == 1) row[x / 8] |= uint8_t(index << (7 - x % 8));
                if (bpp == 4) row[x / 2] |= uint8_t(index << (x % 2 ? 0 : 4));
                if (bpp == 8) row[x] = uint8_t(index);
                const uint8_t* q = &table[size_t(4 * index)];
                want = uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
            } else if (bpp == 16) {
                const int r = k * 3 % 32, g = (k * 7 + 5) % 32, b = 31 - k * 2;
                // Packs 5 bits per channel with red on top. Pixel k = 1 has r 3, g 12 and b 29, so
                // v is 0x0D9D, stored as 9D 0D, and the expected colour is 0x1860E8.
                const int v = r << 10 | g << 5 | b;
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
                want = uint32_t(r) << 19 | uint32_t(g) << 11 | uint32_t(b) << 3;
            } else {
                const int step = bpp / 8;
                const uint8_t b = uint8_t(k * 17), g = uint8_t(255 - k * 9),
                              r = uint8_t(k * 5 + 100);
                row[step * x] = b;
                row[step * x + 1] = g;
                row[step * x + 2] = r;
                if (bpp == 32) row[4 * x + 3] = uint8_t(k);  // reserved: readers must ignore it
                want = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            }
        }
    }
}

TEST(cDIBSave, IndependentReadersSeeTheSamePixels) {
    const TempDir dir;
    for (int bpp : {1, 4, 8, 16, 24, 32}) {
        Sample s;
        MakeSample(bpp, s);
        const std::string path = dir.File("sample" + std::to_string(bpp) + ".bmp");
        ASSERT_TRUE(s.dib.Save(path)) << bpp;

        const QImage qt(QString::fromStdString(path));
        ASSERT_FALSE(qt.isNull()) << "Qt refused the " << bpp << "-bpp file";
        ASSERT_EQ(qt.width(), 5);
        ASSERT_EQ(qt.height(), 3);
        const PillowDecode::Image pil = PillowDecode::Decode(path);
        ASSERT_TRUE(pil.ok()) << pil.error;
        ASSERT_EQ(pil.width, 5);
        ASSERT_EQ(pil.height, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // 5-bit channels: readers widen them differently (248 or 255 for 31), so only
                // the stored 5 bits are compared.
                const uint32_t mask = bpp == 16 ? 0xF8F8F8u : 0xFFFFFFu;
                const uint32_t want = s.rgb[size_t(y * 5 + x)] & mask;
                // The mask also drops the alpha byte that Qt returns above the colour.
                EXPECT_EQ(qt.pixel(x, y) & mask, want)
                    << "Qt, " << bpp << " bpp, " << x << "," << y;
                EXPECT_EQ(pil.At(x, y) & mask, want)
                    << "Pillow, " << bpp << " bpp, " << x << "," << y;
            }
    }
}

TEST(cDIBSave, ReplacesLongerFileExactly) {
    const TempDir dir;
    const std::string path = dir.File("Test.bmp");
    // The temporary stream closes at the end of the statement, so the 10000 bytes are on disk
    // before Save runs. The new file is only 1102 bytes long, and old bytes left at its end would
    // break the comparison.
    std::ofstream(path, std::ios::binary) << std::string(10000, 'x');
    Sample s;
    MakeSample(8, s);
    ASSERT_TRUE(s.dib.Save(path));
    EXPECT_EQ(ReadFile(path), Encode(s.dib));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"Test.bmp"});
}

TEST(cDIBSave, FailuresLeaveThePreviousFileAndNoLeftovers) {
    const TempDir dir;
    const std::string path = dir.File("Test.bmp");
    Sample s;
    MakeSample(8, s);

    // No surface: false, and no file appears.
    cDIB empty;
    EXPECT_FALSE(empty.Save(path));
    EXPECT_FALSE(std::filesystem::exists(path));

    // A folder that does not exist, and a folder standing where the file should go.
    EXPECT_FALSE(s.dib.Save(dir.File("missing/Test.bmp")));
    std::filesystem::create_directory(dir.File("taken"));
    Status error;
    EXPECT_FALSE(s.dib.Save(dir.File("taken"), &error));
    EXPECT_EQ(error.code(), ErrorCode::Io);
    EXPECT_FALSE(error.message().empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken")));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken"});

    // A full disk at every stage of the file: header, table, pixels, last byte.
    std::ofstream(path, std::ios::binary) << "previous contents";
    const std::vector<uint8_t> previous = ReadFile(path);
    // The complete file is 1102 bytes long. Limits 13 and 14 lie around the end of the 14-byte
    // file header, 54 ends both headers, 600 falls inside the table, 1078 ends the table and 1092
    // stops 14 bytes into the pixels.
    for (long long limit : {0LL, 13LL, 14LL, 54LL, 600LL, 1078LL, 1078LL + 14}) {
        AtomicFile::FailAfterBytesForTesting(limit);
        // Cleared so that the message of the previous pass cannot satisfy the check.
        error = Status::Ok();
        const bool saved = s.dib.Save(path, &error);
        // The limit belongs to the class and not to one save, so it is lifted with -1 before
        // anything else is written.
        AtomicFile::FailAfterBytesForTesting(-1);
        EXPECT_FALSE(saved) << "disk full after " << limit << " bytes";
        EXPECT_EQ(error.message(), "No space left on device") << limit;
        EXPECT_EQ(ReadFile(path), previous) << limit;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"Test.bmp", "taken"})) << limit;
    }
    ASSERT_TRUE(s.dib.Save(path));
    EXPECT_EQ(ReadFile(path).size(), 1078u + 8u * 3u);
}

}  // namespace
