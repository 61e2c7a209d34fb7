#include "codec/png/PngWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codec/png/PngTestSupport.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

using namespace pngtest;

namespace {

Bytes Encode(const Picture& p, std::span<const RgbQuad> palette, const PngOptions& o = {}) {
    MemorySink sink;
    const Status s = EncodePNG(sink, p.View(), palette, o);
    EXPECT_TRUE(s.ok()) << s.message();
    return sink.bytes;
}

struct Parsed {
    std::vector<Chunk> chunks;
    uint32_t width = 0, height = 0;
    int depth = 0, colorType = 0, compression = 0, filter = 0, interlace = 0;
    Bytes plte;  // red, green, blue of each entry
    Bytes trns;  // empty when there is no tRNS chunk
    Bytes rows;  // the inflated image data unfiltered: filter byte 0 and packed indices
    std::vector<int> filters;  // each row's filter type
    bool hasTrns = false;
};

// Reads the file the way the format lays it out and fails the test on any structural fault:
// signature, chunk lengths and CRCs, IHDR first, PLTE before IDAT, tRNS between them, the IDAT
// chunks in one run, an empty IEND last, nothing else.
Parsed Parse(const Bytes& png) {
    Parsed p;
    std::string error;
    p.chunks = ReadChunks(png, &error);
    EXPECT_EQ(error, "");
    std::string order;
    for (const Chunk& c : p.chunks) {
        EXPECT_TRUE(c.crcOk) << c.type;
        const std::string letter = c.type == "IHDR"   ? "H"
                                   : c.type == "PLTE" ? "P"
                                   : c.type == "tRNS" ? "T"
                                   : c.type == "IDAT" ? "D"
                                   : c.type == "IEND" ? "E"
                                                      : "?";
        if (letter != "D" || order.empty() || order.back() != 'D') order += letter;
        if (c.type == "IHDR") {
            EXPECT_EQ(c.data.size(), 13u);
            if (c.data.size() != 13) continue;
            p.width = BigEndian32(&c.data[0]);
            p.height = BigEndian32(&c.data[4]);
            p.depth = c.data[8], p.colorType = c.data[9], p.compression = c.data[10];
            p.filter = c.data[11], p.interlace = c.data[12];
        } else if (c.type == "PLTE") {
            p.plte = c.data;
        } else if (c.type == "tRNS") {
            p.trns = c.data;
            p.hasTrns = true;
        } else if (c.type == "IEND") {
            EXPECT_TRUE(c.data.empty());
        }
    }
    EXPECT_TRUE(order == "HPDE" || order == "HPTDE") << order;
    EXPECT_EQ(p.colorType, 3);
    EXPECT_EQ(p.compression, 0);
    EXPECT_EQ(p.filter, 0);
    EXPECT_EQ(p.interlace, 0);
    const Bytes data = Inflate(IdatStream(p.chunks), &error);
    EXPECT_EQ(error, "");
    p.rows = Unfilter(data, (size_t(p.width) * size_t(p.depth) + 7) / 8, &p.filters, &error);
    EXPECT_EQ(error, "");
    return p;
}

Bytes Rgb(std::span<const RgbQuad> palette, std::initializer_list<int> entries) {
    Bytes out;
    for (int i : entries) out.insert(out.end(), {palette[i].r, palette[i].g, palette[i].b});
    return out;
}

// The image data a writer must produce for written indices: filter byte 0, then the indices
// packed at depth bits, first pixel in the high bits, the rest of the last byte zero.
Bytes PackedRows(int32_t w, int32_t h, int depth, const std::function<int(int32_t, int32_t)>& v) {
    Bytes out;
    for (int32_t y = 0; y < h; ++y) {
        out.push_back(0);
        int bits = 0, acc = 0;
        for (int32_t x = 0; x < w; ++x) {
            acc = acc << depth | v(x, y);
            bits += depth;
            if (bits == 8) out.push_back(uint8_t(acc)), bits = 0, acc = 0;
        }
        if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    }
    return out;
}

void ExpectSameColours(const Decoded& d, const std::vector<uint32_t>& expected, int32_t w,
                       int32_t h, const char* decoder) {
    ASSERT_EQ(d.error, "") << decoder;
    ASSERT_EQ(d.width, w) << decoder;
    ASSERT_EQ(d.height, h) << decoder;
    ASSERT_EQ(d.argb.size(), expected.size()) << decoder;
    for (size_t i = 0; i < expected.size(); ++i) {
        // A fully transparent pixel has no colour to compare.
        const bool same =
            (expected[i] >> 24) == 0 ? (d.argb[i] >> 24) == 0 : d.argb[i] == expected[i];
        ASSERT_TRUE(same) << decoder << ": pixel " << i % size_t(w) << ", " << i / size_t(w)
                          << " is " << std::hex << d.argb[i] << ", not " << expected[i];
    }
}

}  // namespace

// Depth and palette from the number of entries used, whatever the palette's size; rows packed
// at that depth, odd widths padded with zero bits.
TEST(EncodePNG, DepthPaletteAndRowsFollowTheUsedEntries) {
    const std::vector<RgbQuad> pal = MakePalette(256);
    struct Case {
        int used;
        int32_t width, height;
        int depth;
    };
    const Case cases[] = {{1, 1, 1, 1},     {2, 1, 3, 1},     {2, 9, 2, 1},   {3, 5, 3, 2},
                          {4, 7, 2, 2},     {5, 3, 4, 4},     {16, 17, 3, 4}, {17, 17, 3, 8},
                          {256, 16, 16, 8}, {200, 1, 250, 8}, {3, 250, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("used " + std::to_string(c.used) + ", " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        // Used entries spread over the palette (every third, wrapping) so that renumbering
        // shows; the written index is the rank of the entry among the used ones.
        std::vector<int> usedEntries;
        for (int k = 0; k < c.used; ++k) usedEntries.push_back(k * 3 % 256);
        if (c.used == 256)
            for (int k = 0; k < 256; ++k) usedEntries[size_t(k)] = k;
        std::vector<int> sorted = usedEntries;
        std::sort(sorted.begin(), sorted.end());
        auto rank = [&](int entry) {
            return int(std::lower_bound(sorted.begin(), sorted.end(), entry) - sorted.begin());
        };
        auto which = [&](int32_t x, int32_t y) { return (x + y * c.width) % c.used; };
        const Picture pic(c.width, c.height, [&](int32_t x, int32_t y) {
            return uint8_t(usedEntries[size_t(which(x, y))]);
        });
        const Picture before = pic;
        const Parsed p = Parse(Encode(pic, pal));
        EXPECT_EQ(pic.bytes, before.bytes);  // the caller's pixels are only read
        EXPECT_EQ(p.width, uint32_t(c.width));
        EXPECT_EQ(p.height, uint32_t(c.height));
        EXPECT_EQ(p.depth, c.depth);
        Bytes plte;
        for (int e : sorted) plte.insert(plte.end(), {pal[e].r, pal[e].g, pal[e].b});
        EXPECT_EQ(p.plte, plte);
        EXPECT_FALSE(p.hasTrns);
        EXPECT_EQ(p.rows, PackedRows(c.width, c.height, c.depth, [&](int32_t x, int32_t y) {
                      return rank(usedEntries[size_t(which(x, y))]);
                  }));
    }
}

// Entries 2, 5 and 9 of ten used: the transparent one goes first with a one-byte tRNS; an unused
// transparent index (or -1) leaves no transparency at all.
TEST(EncodePNG, TransparencyOfUsedAndUnusedEntries) {
    const std::vector<RgbQuad> pal = MakePalette(10);
    const int entries[] = {2, 5, 9, 5, 2};
    const Picture pic(5, 2, [&](int32_t x, int32_t y) { return uint8_t(entries[(x + y) % 5]); });
    struct Case {
        int32_t transparent;
        std::initializer_list<int> plte;
        bool trns;
        int written[10];  // written index of each used entry
    };
    const Case cases[] = {
        {-1, {2, 5, 9}, false, {0, 0, 0, 0, 0, 1, 0, 0, 0, 2}},
        {5, {5, 2, 9}, true, {0, 0, 1, 0, 0, 0, 0, 0, 0, 2}},
        {2, {2, 5, 9}, true, {0, 0, 0, 0, 0, 1, 0, 0, 0, 2}},
        {9, {9, 2, 5}, true, {0, 0, 1, 0, 0, 2, 0, 0, 0, 0}},
        {3, {2, 5, 9}, false, {0, 0, 0, 0, 0, 1, 0, 0, 0, 2}},    // unused entry
        {200, {2, 5, 9}, false, {0, 0, 0, 0, 0, 1, 0, 0, 0, 2}},  // past the palette
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("transparent " + std::to_string(c.transparent));
        PngOptions o;
        o.transparentIndex = c.transparent;
        const Bytes png = Encode(pic, pal, o);
        const Parsed p = Parse(png);
        EXPECT_EQ(p.plte, Rgb(pal, c.plte));
        EXPECT_EQ(p.hasTrns, c.trns);
        EXPECT_EQ(p.trns, c.trns ? Bytes{0} : Bytes{});
        EXPECT_EQ(p.depth, 2);
        EXPECT_EQ(p.rows, PackedRows(5, 2, 2, [&](int32_t x, int32_t y) {
                      return c.written[pic.At(x, y)];
                  }));
        const int32_t seen = c.trns ? c.transparent : -1;
        ExpectSameColours(DecodeWithLibpng(png), ExpectedArgb(pic, pal, seen), 5, 2, "libpng");
        ExpectSameColours(DecodeWithQt(png), ExpectedArgb(pic, pal, seen), 5, 2, "Qt");
    }
}

// Three independent decoders give back every pixel's colour, at every depth, for thin and odd
// shapes, and for pictures large enough for several IDAT chunks and compression slices.
TEST(EncodePNG, RoundTripsThroughLibpngQtAndPillow) {
    TempDir dir;
    struct Case {
        int32_t width, height;
        int colours;
        bool noise;
        int32_t transparent;
    };
    const Case cases[] = {
        {1, 1, 2, false, -1},       {1, 37, 3, true, 1},        {41, 1, 16, true, -1},
        {13, 11, 17, false, 4},     {99, 51, 256, false, 255},  {3, 300, 5, true, 0},
        {1201, 1013, 256, true, 7}, {1500, 900, 64, false, -1}, {2100, 2100, 200, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.colours) + " colours");
        const std::vector<RgbQuad> pal = MakePalette(c.colours);
        const Picture pic(c.width, c.height,
                          c.noise ? Noise(c.colours, uint32_t(c.width)) : PhotoLike(c.colours, 3));
        PngOptions o;
        o.transparentIndex = c.transparent;
        const Bytes png = Encode(pic, pal, o);
        const std::vector<uint32_t> expected = ExpectedArgb(pic, pal, c.transparent);
        ExpectSameColours(DecodeWithLibpng(png), expected, c.width, c.height, "libpng");
        ExpectSameColours(DecodeWithQt(png), expected, c.width, c.height, "Qt");
        std::vector<uint32_t> opaque = ExpectedArgb(pic, pal, -1);
        ExpectSameColours(DecodeWithPillow(png, dir.path().string()), opaque, c.width, c.height,
                          "Pillow");
    }
}

// A noise picture of 4.3 megabytes spans two compression slices and five IDAT chunks; its bytes
// are the same on one thread or two and at every run, and the chunk lengths are what the writer
// promises (full chunks of a mebibyte, then the rest).
TEST(EncodePNG, SameBytesOnAnyNumberOfThreads) {
    const std::vector<RgbQuad> pal = MakePalette(256);
    const Picture pic(2400, 1800, Noise(256, 2400));
    PngOptions one, two;
    one.threads = 1;
    two.threads = 2;
    const Bytes a = Encode(pic, pal, one), b = Encode(pic, pal, two), c = Encode(pic, pal, two);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    std::string error;
    std::vector<size_t> idat;
    for (const Chunk& ch : ReadChunks(a, &error))
        if (ch.type == "IDAT") idat.push_back(ch.data.size());
    ASSERT_EQ(idat.size(), 5u);
    for (size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], size_t(1) << 20);
    EXPECT_GT(idat.back(), 0u);
}

// A smooth ramp over an ordered palette compresses better filtered; the same picture with its
// entries numbered at random does not, and stays unfiltered. Either way every decoder gets the
// colours back, at 8 and at 4 bits a pixel.
TEST(EncodePNG, FiltersOnlyWhenTheyPay) {
    TempDir dir;
    for (int colours : {256, 16}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        // A numbering without order: Fisher-Yates with a fixed generator.
        std::vector<int> scrambled(static_cast<size_t>(colours));
        for (int i = 0; i < colours; ++i) scrambled[size_t(i)] = i;
        uint32_t state = 12345;
        for (int i = colours - 1; i > 0; --i) {
            state = state * 1664525u + 1013904223u;
            std::swap(scrambled[size_t(i)], scrambled[(state >> 8) % uint32_t(i + 1)]);
        }
        auto ramp = [colours](int32_t x, int32_t y) {
            const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
            return ((x + 2 * y) / 12 + int((h >> 13) & 1)) % colours;
        };
        const std::vector<RgbQuad> pal = MakePalette(colours);
        const Picture ordered(301, 203, [&](int32_t x, int32_t y) { return uint8_t(ramp(x, y)); });
        const Picture shuffled(
            301, 203, [&](int32_t x, int32_t y) { return uint8_t(scrambled[size_t(ramp(x, y))]); });
        const Bytes a = Encode(ordered, pal), b = Encode(shuffled, pal);
        const Parsed pa = Parse(a), pb = Parse(b);
        EXPECT_TRUE(std::any_of(pa.filters.begin(), pa.filters.end(), [](int f) { return f; }));
        EXPECT_TRUE(std::all_of(pb.filters.begin(), pb.filters.end(), [](int f) { return !f; }));
        for (const auto* c : {&ordered, &shuffled}) {
            const Bytes png = c == &ordered ? a : b;
            const std::vector<uint32_t> expected = ExpectedArgb(*c, pal, -1);
            ExpectSameColours(DecodeWithLibpng(png), expected, 301, 203, "libpng");
            ExpectSameColours(DecodeWithQt(png), expected, 301, 203, "Qt");
            ExpectSameColours(DecodeWithPillow(png, dir.path().string()), expected, 301, 203,
                              "Pillow");
        }
    }
}

// Every setting gives the same rows, on a flat picture and a dithered one; the smallest setting
// is no larger than the default, and the fast one no smaller (its bytes are the default's where
// the default takes the quick level, as on the dithered picture).
TEST(EncodePNG, EachSettingDecodesToTheSameRows) {
    const std::vector<RgbQuad> pal = MakePalette(40);
    for (bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "dithered" : "flat");
        const Picture pic(300, 200, noise ? Noise(40, 300) : PhotoLike(40, 9));
        PngOptions def, max, fast;
        max.compression = PngCompression::Max;
        fast.compression = PngCompression::Fast;
        const Bytes a = Encode(pic, pal, def), b = Encode(pic, pal, max),
                    c = Encode(pic, pal, fast);
        const Parsed pa = Parse(a), pb = Parse(b), pc = Parse(c);
        EXPECT_EQ(pb.rows, pa.rows);
        EXPECT_EQ(pc.rows, pa.rows);
        const std::vector<uint32_t> expected = ExpectedArgb(pic, pal, -1);
        ExpectSameColours(DecodeWithLibpng(b), expected, 300, 200, "libpng");
        ExpectSameColours(DecodeWithLibpng(c), expected, 300, 200, "libpng");
        EXPECT_LE(b.size(), a.size());
        EXPECT_GE(c.size(), a.size());
        if (noise) {
            EXPECT_EQ(c, a);
        }
    }
}

TEST(EncodePNG, RefusesWhatItCannotWrite) {
    const std::vector<RgbQuad> pal = MakePalette(4);
    const Picture pic(3, 2, [](int32_t x, int32_t) { return uint8_t(x); });
    const Picture past(3, 2,
                       [](int32_t x, int32_t y) { return uint8_t(x == 2 && y == 1 ? 4 : 0); });
    const std::vector<RgbQuad> big = MakePalette(257);
    struct Case {
        const char* what;
        PixelView8 view;
        std::span<const RgbQuad> palette;
        PngOptions options;
        const char* says;
    };
    PixelView8 zeroWide = pic.View(), zeroHigh = pic.View(), negative = pic.View();
    PixelView8 noPixels = pic.View(), shortRows = pic.View();
    zeroWide.width = 0;
    zeroHigh.height = 0;
    negative.height = -2;
    noPixels.base = nullptr;
    shortRows.stride = 2;
    PngOptions t256, tMinus2, unknown;
    t256.transparentIndex = 256;
    tMinus2.transparentIndex = -2;
    unknown.compression = PngCompression(7);
    const Case cases[] = {
        {"zero wide", zeroWide, pal, {}, "0 x 2"},
        {"zero high", zeroHigh, pal, {}, "3 x 0"},
        {"negative", negative, pal, {}, "3 x -2"},
        {"no pixels", noPixels, pal, {}, "no pixels"},
        {"rows shorter than the width", shortRows, pal, {}, "rows"},
        {"empty palette", pic.View(), {}, {}, "0 entries"},
        {"257 entries", pic.View(), big, {}, "257 entries"},
        {"index past the palette", past.View(), pal, {}, "pixel (2, 1) has index 4"},
        {"transparent 256", pic.View(), pal, t256, "transparent index 256"},
        {"transparent -2", pic.View(), pal, tMinus2, "transparent index -2"},
        {"unknown compression", pic.View(), pal, unknown, "compression setting"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        MemorySink sink;
        const Status s = EncodePNG(sink, c.view, c.palette, c.options);
        EXPECT_EQ(s.code(), ErrorCode::InvalidArgument) << c.what;
        EXPECT_NE(s.message().find(c.says), std::string::npos) << c.what << ": " << s.message();
        EXPECT_TRUE(sink.bytes.empty()) << c.what;
        EXPECT_EQ(SavePNG(dir.File("refused.png"), c.view, c.palette, c.options).code(),
                  ErrorCode::InvalidArgument)
            << c.what;
        EXPECT_TRUE(dir.Entries().empty()) << c.what;
    }
    // A stride that runs upwards is a picture too.
    PixelView8 upwards = pic.View();
    upwards.base += pic.stride;
    upwards.stride = -pic.stride;
    MemorySink sink;
    EXPECT_TRUE(EncodePNG(sink, upwards, pal).ok());
}

namespace {

// Takes the first `budget` bytes, then refuses every write.
class FailingSink final : public ByteSink {
  public:
    explicit FailingSink(size_t budget) : budget_(budget) {}
    bool Write(const void* data, size_t size) override {
        if (failed_ || size > budget_) {
            failed_ = true;
            return false;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        budget_ -= size;
        return true;
    }
    Bytes bytes;

  private:
    size_t budget_;
    bool failed_ = false;
};

}  // namespace

// A sink that fails at any point stops the encoder with an I/O error; what reached it is a
// prefix of the whole file. The small picture fails at every byte; the large one (two IDAT
// chunks) near the start, around the chunk boundary and at the end.
TEST(EncodePNG, FailingSinkAtEveryPoint) {
    const std::vector<RgbQuad> pal = MakePalette(256);
    PngOptions o;
    o.transparentIndex = 1;
    const Picture small(7, 5, Noise(20, 1)), large(1201, 1013, Noise(256, 5));
    for (const Picture* pic : {&small, &large}) {
        const Bytes whole = Encode(*pic, pal, o);
        std::vector<size_t> budgets;
        const size_t step = pic == &small ? 1 : 13;
        for (size_t n = 0; n < std::min<size_t>(whole.size(), 120); n += step) budgets.push_back(n);
        if (pic == &large) {
            const char kIdat[] = "IDAT";
            auto second = std::search(whole.begin() + 40, whole.end(), kIdat, kIdat + 4);
            second = std::search(second + 4, whole.end(), kIdat, kIdat + 4);
            ASSERT_NE(second, whole.end());
            const size_t at = size_t(second - whole.begin());
            for (size_t n = at - 8; n < at + 8; ++n) budgets.push_back(n);
        }
        for (size_t n = 1; n <= 8; ++n) budgets.push_back(whole.size() - n);
        for (size_t n : budgets) {
            FailingSink sink(n);
            const Status s = EncodePNG(sink, pic->View(), pal, o);
            ASSERT_EQ(s.code(), ErrorCode::Io) << "after " << n << " bytes";
            EXPECT_EQ(s.message(), "write failed");
            ASSERT_LE(sink.bytes.size(), n);
            EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.begin()));
        }
        FailingSink enough(whole.size());
        EXPECT_TRUE(EncodePNG(enough, pic->View(), pal, o).ok());
        EXPECT_EQ(enough.bytes, whole);
    }
}

class SavePNGFiles : public ::testing::Test {
  protected:
    void TearDown() override { AtomicFile::FailAfterBytesForTesting(-1); }
    static Bytes Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    TempDir dir_;
    std::vector<RgbQuad> pal_ = MakePalette(30);
    Picture pic_{200, 150, PhotoLike(30, 2)};
};

TEST_F(SavePNGFiles, WritesTheSameBytesAsTheEncoder) {
    const std::string path = dir_.File("out.png");
    ASSERT_TRUE(SavePNG(path, pic_.View(), pal_).ok());
    EXPECT_EQ(Read(path), Encode(pic_, pal_));
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.png"});
}

// A full disk at any point keeps the previous file byte for byte and leaves no temporary file.
TEST_F(SavePNGFiles, FailedSaveKeepsThePreviousFile) {
    const std::string path = dir_.File("out.png");
    const Bytes previous = {'o', 'l', 'd', 0, 1, 2, 3};
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(previous.data()), std::streamsize(previous.size()));
    const size_t whole = Encode(pic_, pal_).size();
    for (long long n : {0LL, 7LL, 8LL, 33LL, 100LL, (long long)whole / 2, (long long)whole - 1}) {
        AtomicFile::FailAfterBytesForTesting(n);
        const Status s = SavePNG(path, pic_.View(), pal_);
        EXPECT_EQ(s.code(), ErrorCode::Io) << n;
        EXPECT_NE(s.message().find("space"), std::string::npos) << s.message();
        EXPECT_EQ(Read(path), previous) << n;
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.png"}) << n;
    }
    AtomicFile::FailAfterBytesForTesting(-1);
    ASSERT_TRUE(SavePNG(path, pic_.View(), pal_).ok());
    EXPECT_EQ(Read(path).size(), whole);
}

TEST_F(SavePNGFiles, UnwritableFolder) {
    // A folder that does not exist stands for one we may not write to: the tests may run as
    // root, for whom permission bits do not stop a write.
    const Status s = SavePNG(dir_.File("missing/out.png"), pic_.View(), pal_);
    EXPECT_EQ(s.code(), ErrorCode::Io);
    EXPECT_FALSE(s.message().empty());
    // A folder where the file should be: nothing is replaced.
    std::filesystem::create_directory(dir_.File("taken.png"));
    EXPECT_FALSE(SavePNG(dir_.File("taken.png"), pic_.View(), pal_).ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir_.File("taken.png")));
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"taken.png"});
}

// A palette with alpha: the used entries that are not opaque go first, in their order, and the
// tRNS chunk holds just their alphas; the file's bytes are pinned.
TEST(EncodePNG, PaletteAlphaPutsNonOpaqueEntriesFirst) {
    const std::vector<RgbQuad> pal = {{10, 20, 30, 255}, {0, 0, 0, 0}, {40, 50, 60, 128},
                                      {70, 80, 90, 255}, {1, 2, 3, 7}, {5, 5, 5, 255}};
    const int entries[] = {0, 1, 2, 3, 2, 5};  // entry 4 unused
    const Picture pic(3, 2, [&](int32_t x, int32_t y) { return uint8_t(entries[y * 3 + x]); });
    PngOptions o;
    o.paletteAlpha = true;
    const Bytes png = Encode(pic, pal, o);
    const Parsed p = Parse(png);
    EXPECT_EQ(p.plte, Rgb(pal, {1, 2, 0, 3, 5}));
    ASSERT_TRUE(p.hasTrns);
    EXPECT_EQ(p.trns, (Bytes{0, 128}));
    EXPECT_EQ(p.depth, 4);
    const int written[] = {2, 0, 1, 3, 0, 4};
    EXPECT_EQ(p.rows,
              PackedRows(3, 2, 4, [&](int32_t x, int32_t y) { return written[pic.At(x, y)]; }));
    // The whole file: signature, IHDR (3 x 2, depth 4, palette), PLTE, tRNS, IDAT, IEND.
    const Bytes golden = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x04, 0x03, 0x00, 0x00, 0x00, 0x6f,
        0x5a, 0x7b, 0x29, 0x00, 0x00, 0x00, 0x0f, 0x50, 0x4c, 0x54, 0x45, 0x00, 0x00, 0x00, 0x3c,
        0x32, 0x28, 0x1e, 0x14, 0x0a, 0x5a, 0x50, 0x46, 0x05, 0x05, 0x05, 0x6a, 0x8d, 0xf5, 0x17,
        0x00, 0x00, 0x00, 0x02, 0x74, 0x52, 0x4e, 0x53, 0x00, 0x80, 0x9b, 0x2b, 0x4e, 0x18, 0x00,
        0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x01, 0x06, 0x00, 0xf9, 0xff, 0x00,
        0x20, 0x10, 0x00, 0x31, 0x40, 0x01, 0x88, 0x00, 0xa2, 0x6a, 0x13, 0x58, 0xbd, 0x00, 0x00,
        0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    EXPECT_EQ(png, golden);

    // Every used entry opaque: no tRNS at all, the entries in their order.
    const Picture opaque(2, 1, [](int32_t x, int32_t) { return uint8_t(x == 0 ? 3 : 5); });
    const Parsed q = Parse(Encode(opaque, pal, o));
    EXPECT_FALSE(q.hasTrns);
    EXPECT_EQ(q.plte, Rgb(pal, {3, 5}));

    // Alpha and a transparent index together are refused.
    o.transparentIndex = 1;
    MemorySink sink;
    EXPECT_FALSE(EncodePNG(sink, pic.View(), pal, o).ok());
    EXPECT_TRUE(sink.bytes.empty());
}

// Entries of every alpha, read back with alpha by libpng, Qt and Pillow.
TEST(EncodePNG, PaletteAlphaRoundTripsThroughLibpngQtAndPillow) {
    TempDir dir;
    std::vector<RgbQuad> pal(200);
    for (size_t i = 0; i < pal.size(); ++i)
        pal[i] = {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13),
                  uint8_t(i % 3 == 0   ? 255
                          : i % 3 == 1 ? (i * 37) % 256
                                       : 0)};
    const Picture pic(67, 45, Noise(200, 5));
    PngOptions o;
    o.paletteAlpha = true;
    const Bytes png = Encode(pic, pal, o);
    std::vector<uint32_t> expected;
    for (int32_t y = 0; y < pic.height; ++y)
        for (int32_t x = 0; x < pic.width; ++x) {
            const RgbQuad& e = pal[pic.At(x, y)];
            expected.push_back(uint32_t(e.reserved) << 24 | uint32_t(e.r) << 16 |
                               uint32_t(e.g) << 8 | e.b);
        }
    ExpectSameColours(DecodeWithLibpng(png), expected, pic.width, pic.height, "libpng");
    ExpectSameColours(DecodeWithQt(png), expected, pic.width, pic.height, "Qt");
    const std::string path = dir.path().string() + "/alpha.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const PillowDecode::Image im = PillowDecode::DecodeRgba(path);
    ASSERT_TRUE(im.ok()) << im.error;
    Decoded d;
    d.width = im.width, d.height = im.height;
    for (size_t i = 0; i + 3 < im.rgb.size(); i += 4)
        d.argb.push_back(uint32_t(im.rgb[i + 3]) << 24 | uint32_t(im.rgb[i]) << 16 |
                         uint32_t(im.rgb[i + 1]) << 8 | im.rgb[i + 2]);
    ExpectSameColours(d, expected, pic.width, pic.height, "Pillow");
}

// A flat picture, where the default takes the block-wide parse and comes out smaller than the
// fast setting: with the palette's alpha it does so below a megapixel and stays at the fast
// level from a megapixel on; without alpha it takes the parse at either size.
TEST(EncodePNG, LargePictureWithAlphaStaysAtTheFastLevel) {
    const std::vector<RgbQuad> pal = MakePalette(40);
    for (const int32_t side : {400, 1024}) {
        SCOPED_TRACE(side);
        const Picture pic(side, side, PhotoLike(40, 9));
        for (const bool alpha : {false, true}) {
            PngOptions def, fast;
            def.paletteAlpha = fast.paletteAlpha = alpha;
            fast.compression = PngCompression::Fast;
            const Bytes a = Encode(pic, pal, def), c = Encode(pic, pal, fast);
            if (alpha && side == 1024)
                EXPECT_EQ(a, c);
            else
                EXPECT_LT(a.size(), c.size()) << "alpha " << alpha;
        }
    }
}
