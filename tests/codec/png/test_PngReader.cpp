// The PNG reader against files written from the format by a Python script of our own (every
// colour type, depth and interlacing, with the colours each must show), against Pillow, and on
// damaged, truncated and oversized files, which it must refuse without a picture.

#include "codec/png/PngReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/AlphaPicture.h"
#include "support/PillowDecode.h"
#include "support/PythonScript.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Fixture {
    std::string name;
    int width = 0, height = 0;
};

// The script's files, written once for the whole program.
class Fixtures {
  public:
    static const Fixtures& Get() {
        static const Fixtures f;
        return f;
    }
    std::string error;
    std::vector<Fixture> cases;
    Bytes Png(const std::string& name) const { return ReadFile(dir_.File(name + ".png")); }
    Bytes Rgb(const std::string& name) const { return ReadFile(dir_.File(name + ".rgb")); }
    std::string Path(const std::string& name) const { return dir_.File(name + ".png"); }

  private:
    Fixtures() {
        std::string output;
        if (!RunSupportScript("png_reader_fixtures.py", {dir_.path().string()}, &output)) {
            error = output;
            return;
        }
        std::ifstream list(dir_.File("cases.txt"));
        Fixture f;
        while (list >> f.name >> f.width >> f.height) cases.push_back(f);
    }
    TempDir dir_;
};

const Fixtures& Files() {
    const Fixtures& f = Fixtures::Get();
    EXPECT_TRUE(f.error.empty()) << f.error;
    return f;
}

// The decoded bitmap as red, green, blue bytes, checking the fourth byte of every pixel is 0xFF.
Bytes RgbOf(const Bitmap& bm) {
    Bytes out;
    bool opaque = true;
    for (int32_t y = 0; y < bm.height(); ++y) {
        const uint8_t* p = bm.row(y);
        for (int32_t x = 0; x < bm.width(); ++x, p += 4) {
            out.insert(out.end(), {p[2], p[1], p[0]});
            opaque = opaque && p[3] == 0xFF;
        }
    }
    EXPECT_TRUE(opaque) << "the fourth byte of a pixel is not 0xFF";
    return out;
}

TEST(PngReader, EveryColourTypeDepthAndInterlacingShowsItsColours) {
    const Fixtures& files = Files();
    ASSERT_FALSE(files.cases.empty());
    for (const Fixture& f : files.cases) {
        SCOPED_TRACE(f.name);
        const DecodedPicture r = PngReader::Decode(files.Png(f.name));
        ASSERT_TRUE(r.status.ok()) << r.status.message();
        ASSERT_TRUE(r.value);
        EXPECT_EQ(r.value->width(), f.width);
        EXPECT_EQ(r.value->height(), f.height);
        EXPECT_EQ(r.value->bpp(), 32);
        EXPECT_EQ(RgbOf(*r.value), files.Rgb(f.name));
    }
}

// Pillow, another reader, on a file of each kind it reads as we do (it truncates 16-bit samples
// and reads some transparency chunks differently).
TEST(PngReader, AgreesWithPillow) {
    const Fixtures& files = Files();
    for (const char* name : {"grey1", "grey4", "grey8", "rgb8", "palette2", "palette8",
                             "rgb8_adam7_13x9", "palette4_adam7_13x9", "with_chunks"}) {
        SCOPED_TRACE(name);
        const PillowDecode::Image theirs = PillowDecode::Decode(files.Path(name));
        if (!theirs.ok()) GTEST_SKIP() << theirs.error;
        const DecodedPicture ours = PngReader::Decode(files.Png(name));
        ASSERT_TRUE(ours.value) << ours.status.message();
        EXPECT_EQ(RgbOf(*ours.value), theirs.rgb);
    }
}

// --- damaged files -----------------------------------------------------------------------------

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The offset of the n-th chunk of a type (its length field), or 0.
size_t FindChunk(const Bytes& png, const char* type, int n = 0) {
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + Get32(png, at))
        if (std::memcmp(&png[at + 4], type, 4) == 0 && n-- == 0) return at;
    return 0;
}

// Recomputes a chunk's checksum after its data were edited, so that only the edit is wrong.
void Reseal(Bytes& png, size_t chunk) {
    const uint32_t length = Get32(png, chunk);
    Put32(png, chunk + 8 + length, uint32_t(crc32(0, &png[chunk + 4], uInt(length + 4))));
}

struct Damage {
    const char* name;
    const char* file;  // the fixture it starts from
    std::function<void(Bytes&)> edit;
    ErrorCode code;
};

TEST(PngReader, RefusesDamagedAndTruncatedFiles) {
    const Fixtures& files = Files();
    const auto cut = [](size_t keep) { return [keep](Bytes& b) { b.resize(keep); }; };
    const auto cutBefore = [](const char* type, ptrdiff_t offset) {
        return
            [type, offset](Bytes& b) { b.resize(size_t(ptrdiff_t(FindChunk(b, type)) + offset)); };
    };
    const auto flip = [](const char* type, size_t offset) {
        return [type, offset](Bytes& b) { b[FindChunk(b, type) + offset] ^= 0x10; };
    };
    const auto header = [](size_t field, uint32_t value, int bytes = 4) {
        return [field, value, bytes](Bytes& b) {
            const size_t at = FindChunk(b, "IHDR");
            if (bytes == 4)
                Put32(b, at + 8 + field, value);
            else
                b[at + 8 + field] = uint8_t(value);
            Reseal(b, at);
        };
    };
    const std::vector<Damage> table = {
        {"signature only", "rgb8", cut(8), ErrorCode::Truncated},
        {"signature cut", "rgb8", cut(5), ErrorCode::Truncated},
        {"in the header", "rgb8", cut(20), ErrorCode::Truncated},
        {"before the pixels", "rgb8", cutBefore("IDAT", 0), ErrorCode::Truncated},
        {"in the pixels", "rgb8", cutBefore("IDAT", 40), ErrorCode::Truncated},
        {"in interlaced pixels", "rgb8_adam7_13x9", cutBefore("IDAT", 60), ErrorCode::Truncated},
        {"pixels split in chunks, cut between them", "with_chunks", cutBefore("IDAT", 12 + 7),
         ErrorCode::Truncated},
        {"before the end chunk", "rgb8", cutBefore("IEND", 0), ErrorCode::Truncated},
        {"in the end chunk", "rgb8", cutBefore("IEND", 10), ErrorCode::Truncated},
        {"header checksum", "rgb8", flip("IHDR", 8 + 12), ErrorCode::Corrupt},
        {"pixel checksum", "rgb8", flip("IDAT", 8 + 20), ErrorCode::Corrupt},
        {"ancillary checksum before the pixels", "with_chunks", flip("tEXt", 9),
         ErrorCode::Corrupt},
        {"ancillary checksum after the pixels", "with_chunks",
         [](Bytes& b) { b[FindChunk(b, "tEXt", 1) + 10] ^= 1; }, ErrorCode::Corrupt},
        {"compressed data damaged, checksum resealed", "rgb8",
         [](Bytes& b) {
             const size_t at = FindChunk(b, "IDAT");
             for (size_t i = 8 + 10; i < 8 + 30; ++i) b[at + i] ^= 0x5A;
             Reseal(b, at);
         },
         ErrorCode::Corrupt},
        {"stream check value wrong, checksum resealed", "rgb8",
         [](Bytes& b) {
             const size_t at = FindChunk(b, "IDAT");
             b[at + 8 + Get32(b, at) - 1] ^= 1;
             Reseal(b, at);
         },
         ErrorCode::Corrupt},
        {"width 0", "rgb8", header(0, 0), ErrorCode::Corrupt},
        {"height 0", "rgb8", header(4, 0), ErrorCode::Corrupt},
        {"width past 2^31", "rgb8", header(0, 0x80000000u), ErrorCode::Corrupt},
        {"RGB of 4 bits", "rgb8", header(8, 4, 1), ErrorCode::Corrupt},
        {"colour type 5", "rgb8", header(9, 5, 1), ErrorCode::Corrupt},
        {"interlace method 2", "rgb8", header(12, 2, 1), ErrorCode::Corrupt},
        {"palette file without palette", "palette8",
         [](Bytes& b) { std::memcpy(&b[FindChunk(b, "PLTE") + 4], "plTe", 4); },
         ErrorCode::Corrupt},
        {"unknown critical chunk", "rgb8",
         [](Bytes& b) {
             const size_t at = FindChunk(b, "IDAT");
             const Bytes chunk = {0, 0, 0, 0, 'Q', 'U', 'X', 'Z', 0, 0, 0, 0};
             b.insert(b.begin() + ptrdiff_t(at), chunk.begin(), chunk.end());
             Reseal(b, at);
         },
         ErrorCode::Corrupt},
        {"text chunk claiming 800 MB, read as far as the file goes", "rgb8",
         [](Bytes& b) {
             const Bytes chunk = {0x31, 0, 0, 0, 't', 'E', 'X', 't', 'a', 'b'};
             b.insert(b.begin() + ptrdiff_t(FindChunk(b, "IDAT")), chunk.begin(), chunk.end());
         },
         ErrorCode::Truncated},
        {"fewer rows than the header says", "short_rows", [](Bytes&) {}, ErrorCode::Corrupt},
        {"fewer interlaced rows than the header says", "short_rows_adam7", [](Bytes&) {},
         ErrorCode::Corrupt},
        {"60000 x 60000 over a few bytes", "rgb8",
         [](Bytes& b) {
             const size_t at = FindChunk(b, "IHDR");
             Put32(b, at + 8, 60000);
             Put32(b, at + 12, 60000);
             Reseal(b, at);
         },
         ErrorCode::TooLarge},
    };
    const Bytes sound = files.Png("rgb8");
    ASSERT_TRUE(PngReader::Decode(sound).value);
    for (const Damage& d : table) {
        SCOPED_TRACE(d.name);
        Bytes bytes = files.Png(d.file);
        ASSERT_GT(bytes.size(), 8u);
        d.edit(bytes);
        const DecodedPicture r = PngReader::Decode(bytes);
        EXPECT_FALSE(r.value);
        EXPECT_EQ(r.status.code(), d.code) << r.status.message();
        EXPECT_FALSE(r.status.message().empty());
        EXPECT_EQ(r.status.message().find('\n'), std::string::npos) << r.status.message();
    }
}

TEST(PngReader, EveryCutOfASmallFileIsRefused) {
    const Bytes sound = Files().Png("palette4_adam7_13x9");
    ASSERT_TRUE(PngReader::Decode(sound).value);
    for (size_t keep = 0; keep < sound.size(); ++keep) {
        const DecodedPicture r = PngReader::Decode(std::span(sound.data(), keep));
        EXPECT_FALSE(r.value) << "cut at " << keep;
        EXPECT_EQ(r.status.code(), keep == 0 ? ErrorCode::Unsupported : ErrorCode::Truncated)
            << "cut at " << keep << ": " << r.status.message();
    }
}

TEST(PngReader, NotAPngIsUnsupported) {
    for (const std::string text :
         {"GIF89a and more", "\x89PNX\r\n\x1a\nxxxxxxxx", "\x89PNG\r\n\x1a"}) {
        const Bytes b(text.begin(), text.end());
        const DecodedPicture r = PngReader::Decode(b);
        EXPECT_FALSE(r.value);
        EXPECT_EQ(r.status.code(), text.size() < 8 ? ErrorCode::Truncated : ErrorCode::Unsupported);
    }
}

// The header's size is refused against the memory limit before the pixels are allocated: a
// limit one byte short of a small picture refuses it, the exact size reads it.
TEST(PngReader, MemoryLimitIsCheckedBeforeAllocating) {
    const Bytes png = Files().Png("rgb8");
    const size_t before = Bitmap::MemoryLimit();
    Bitmap::SetMemoryLimit(13 * 9 * 4 - 1);
    const DecodedPicture refused = PngReader::Decode(png);
    Bitmap::SetMemoryLimit(13 * 9 * 4);
    const DecodedPicture read = PngReader::Decode(png);
    Bitmap::SetMemoryLimit(before);
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(refused.status.code(), ErrorCode::TooLarge);
    EXPECT_EQ(refused.status.message(), "picture too large: 13 \u00d7 9");
    EXPECT_TRUE(read.value) << read.status.message();
}

}  // namespace

// --- alpha kept --------------------------------------------------------------------------------

// Read with its alpha kept and then laid over black, every fixture is the very picture read as
// before; the fixtures that declare transparency say so, the others do not.
TEST(PngReader, KeptAlphaFlattensToTheOpaqueReading) {
    const Fixtures& files = Files();
    ASSERT_FALSE(files.cases.empty());
    for (const Fixture& f : files.cases) {
        SCOPED_TRACE(f.name);
        const DecodedPicture plain = PngReader::Decode(files.Png(f.name));
        DecodedPicture kept = PngReader::Decode(files.Png(f.name), true);
        ASSERT_TRUE(plain.value && kept.value) << kept.status.message();
        const bool declares = f.name.find("alpha") != std::string::npos ||
                              f.name.find("rgba") != std::string::npos ||
                              f.name.find("trns") != std::string::npos;
        EXPECT_EQ(kept.value->hasAlpha(), declares);
        EXPECT_FALSE(plain.value->hasAlpha());
        FlattenBitmap(*kept.value);
        EXPECT_EQ(RgbOf(*kept.value), RgbOf(*plain.value));
    }
}

// Pillow's straight RGBA of each 8-bit fixture with transparency: alpha everywhere, colour where
// a pixel shows at all. (Pillow reads the tRNS grey of a 4-bit file as opaque; the fixture
// script's own colours, above, hold that case.)
TEST(PngReader, KeptAlphaAgreesWithPillow) {
    const Fixtures& files = Files();
    for (const char* name : {"grey_alpha8", "rgba8", "palette8_trns", "rgb8_trns"}) {
        SCOPED_TRACE(name);
        const PillowDecode::Image theirs = PillowDecode::DecodeRgba(files.Path(name));
        if (!theirs.ok()) GTEST_SKIP() << theirs.error;
        const DecodedPicture ours = PngReader::Decode(files.Png(name), true);
        ASSERT_TRUE(ours.value) << ours.status.message();
        ASSERT_EQ(theirs.rgb.size(), size_t(ours.value->width()) * ours.value->height() * 4);
        int32_t clear = 0, partial = 0;
        for (int32_t y = 0; y < ours.value->height(); ++y)
            for (int32_t x = 0; x < ours.value->width(); ++x) {
                const uint8_t* p = ours.value->row(y) + 4 * x;
                const uint8_t* q = &theirs.rgb[(size_t(y) * ours.value->width() + x) * 4];
                ASSERT_EQ(p[3], q[3]) << x << "," << y;
                clear += p[3] == 0;
                partial += p[3] != 0 && p[3] != 255;
                if (p[3] == 0) continue;
                ASSERT_EQ(p[2], q[0]) << x << "," << y;
                ASSERT_EQ(p[1], q[1]) << x << "," << y;
                ASSERT_EQ(p[0], q[2]) << x << "," << y;
            }
        EXPECT_GT(clear + partial, 0);
    }
}
