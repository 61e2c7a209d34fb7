/*
 * Checks the GIF writer at two levels: exact bytes for tiny pictures encoded into memory, and
 * whole files saved to disk. The golden tests compare with byte lists worked out by hand. The file
 * tests require SaveGIF to write the same bytes as EncodeGIF, have three independent decoders read
 * them back, and check that a failed save leaves the directory as it was. They share a temporary
 * directory per test and a process-wide byte limit in AtomicFile that simulates a full disk and
 * has to be lifted after use.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/gif/GifTestSupport.h"
#include "codec/gif/mGIFSave.h"

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void SetPalette(cPal8bpp& pal, const std::vector<std::array<uint8_t, 3>>& rgb) {
    pal.Initialize(int16_t(rgb.size()));
    for (size_t i = 0; i < rgb.size(); ++i) {
        pal.rgbR(uint8_t(i), rgb[i][0]);
        pal.rgbG(uint8_t(i), rgb[i][1]);
        pal.rgbB(uint8_t(i), rgb[i][2]);
    }
}

// A failed encode is recorded but does not stop the test, which then compares whatever reached the
// sink. A transparent index of -1 means none.
Bytes Encode(const cDIB& dib, const cPal8bpp& pal, int16_t transparent = -1,
             bool interlaced = false, const std::string& comment = {}) {
    MemorySink sink;
    EXPECT_TRUE(mGIFSave::EncodeGIF(sink, dib, pal, transparent, interlaced, comment).ok());
    return sink.bytes;
}

const Bytes kBlackWhite = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
// Width 1 and height 1, low byte first. 0xF0 sets the global table flag, with size code 0 for a
// table of two colours.
const Bytes kScreen1x1 = {0x01, 0x00, 0x01, 0x00, 0xF0, 0x00, 0x00};
const Bytes kImage1x1 = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
// Clear 4, index 0 and end 5 at 3 bits each, lowest bits first: 4 | 0 << 3 | 5 << 6 = 0x144,
// stored as 44 01. The block terminator and the file trailer follow.
const Bytes kData1x1 = {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};  // code size 2, one sub-block, end

TEST(EncodeGIF, GoldenFiles) {
    cDIB one;
    giftest::MakePicture(one, 1, 1, [](int32_t, int32_t) { return uint8_t(0); });
    cPal8bpp bw;
    SetPalette(bw, {{0, 0, 0}, {255, 255, 255}});

    // The smallest file: 35 bytes.
    EXPECT_EQ(Encode(one, bw),
              Bytes({0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x01, 0x00, 0x01, 0x00, 0xF0, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00,
                     0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B}));

    // 3 entries: a table of 4, the last black; size code 1 in both packed fields.
    cPal8bpp three;
    SetPalette(three, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // The image data equals that of the 2-colour file, because 2 is the smallest minimum code size
    // GIF allows and it also suffices for four entries.
    EXPECT_EQ(Encode(one, three), Cat({{'G', 'I', 'F', '8', '7', 'a'},
                                       {0x01, 0x00, 0x01, 0x00, 0xF1, 0x00, 0x00},
                                       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
                                       {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01},
                                       kData1x1}));

    // 5 entries: a table of 8, minimum code size 3 (clear 8, 0, end 9 at 4 bits).
    cPal8bpp five;
    SetPalette(five, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}});
    // The table holds 8 * 3 = 24 bytes, so 9 zeros follow the 15 given. The codes pack to 8 | 0 <<
    // 4 | 9 << 8 = 0x908.
    EXPECT_EQ(Encode(one, five), Cat({{'G', 'I', 'F', '8', '7', 'a'},
                                      {0x01, 0x00, 0x01, 0x00, 0xF2, 0x00, 0x00},
                                      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                      Bytes(9, 0),
                                      {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02},
                                      {0x03, 0x02, 0x08, 0x09, 0x00, 0x3B}}));

    // 256 entries: 768 table bytes, minimum code size 8 (clear 256, 0, end 257 at 9 bits).
    cPal8bpp full;
    giftest::MakePalette(full, 256);
    Bytes table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7 + 3)});
    EXPECT_EQ(Encode(one, full), Cat({{'G', 'I', 'F', '8', '7', 'a'},
                                      {0x01, 0x00, 0x01, 0x00, 0xF7, 0x00, 0x00},
                                      table,
                                      {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x07},
                                      {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00, 0x3B}}));

    // A column of 10 zeros (codes 4, 0, 6, 7 at 3 bits, 8, 5 at 4 bits), interlaced: only the
    // interlace bit tells; 4 rows are never interlaced.
    cDIB tall, four;
    giftest::MakePicture(tall, 1, 10, [](int32_t, int32_t) { return uint8_t(0); });
    giftest::MakePicture(four, 1, 4, [](int32_t, int32_t) { return uint8_t(0); });
    // Codes 0, 6, 7 and 8 stand for runs of 1, 2, 3 and 4 zeros, together the 10 pixels;
    // everything packs to 0x58F84. All rows are alike, so reordering them cannot change the data.
    EXPECT_EQ(Encode(tall, bw, -1, true),
              Cat({{'G', 'I', 'F', '8', '7', 'a', 0x01, 0x00, 0x0A, 0x00, 0xF0, 0x00, 0x00},
                   kBlackWhite,
                   {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x40},
                   {0x02, 0x03, 0x84, 0x8F, 0x05, 0x00, 0x3B}}));
    // Codes 4, 0, 6, 0, 5 at 3 bits pack to 0x5184. The descriptor's last byte stays 0 although
    // interlacing was requested.
    EXPECT_EQ(Encode(four, bw, -1, true),
              Cat({{'G', 'I', 'F', '8', '7', 'a', 0x01, 0x00, 0x04, 0x00, 0xF0, 0x00, 0x00},
                   kBlackWhite,
                   {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00},
                   {0x02, 0x02, 0x84, 0x51, 0x00, 0x3B}}));
}

TEST(EncodeGIF, ExtensionsAndComments) {
    cDIB one;
    giftest::MakePicture(one, 1, 1, [](int32_t, int32_t) { return uint8_t(0); });
    cPal8bpp bw;
    SetPalette(bw, {{0, 0, 0}, {255, 255, 255}});
    // Extension blocks belong to GIF89a, so each case here expects that signature, while the files
    // without extensions carry 87a.
    const Bytes gif89 = Cat({{'G', 'I', 'F', '8', '9', 'a'}, kScreen1x1, kBlackWhite});
    const Bytes transparent0 = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
    const Bytes hi = {0x21, 0xFE, 0x02, 'H', 'i', 0x00};

    std::string longAscii, longEuro;
    Bytes first255;
    for (int i = 0; i < 300; ++i) {
        longAscii += char('a' + i % 26);
        if (i < 255) first255.push_back(uint8_t('a' + i % 26));
        longEuro += "\xE2\x82\xAC";  // U+20AC, which Latin-1 cannot hold
    }
    struct Case {
        const char* what;
        int16_t transparent;
        std::string comment;
        Bytes extensions;
    };
    // Comments come in as UTF-8 and are stored as Latin-1: C3 A9 becomes E9, while the euro sign
    // and the stray byte FF each become one question mark. The limit of 255 counts characters, not
    // input bytes: 300 euro signs are 900 bytes and still give 255 question marks, not 85. A
    // transparent index outside the palette is written unchanged, 200 as C8.
    const Case cases[] = {
        {"transparent 0", 0, "", transparent0},
        {"transparent 200 of 2", 200, "", {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0xC8, 0x00}},
        {"comment", -1, "Hi", hi},
        {"comment before transparency", 0, "Hi", Cat({hi, transparent0})},
        {"300 characters cut to 255", -1, longAscii, Cat({{0x21, 0xFE, 0xFF}, first255, {0x00}})},
        {"Latin-1 and beyond",
         -1,
         "\xC3\xA9\xE2\x82\xACx\xFF",
         {0x21, 0xFE, 0x04, 0xE9, '?', 'x', '?', 0x00}},
        {"255 characters of 3 bytes each", -1, longEuro,
         Cat({{0x21, 0xFE, 0xFF}, Bytes(255, '?'), {0x00}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(one, bw, c.transparent, false, c.comment),
                  Cat({gif89, c.extensions, kImage1x1, kData1x1}))
            << c.what;
    }
}

class GifFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; clearing the directory
        // first drops leftovers from an earlier process with the same id.
        dir_ = fs::temp_directory_path() / ("gif_save_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The byte limit would outlast the test that set it, so it is lifted here even if a test
        // ends early.
        AtomicFile::FailAfterBytesForTesting(-1);
        fs::remove_all(dir_);
    }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        // Directory iteration has no defined order, and the tests compare with fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(GifFiles, IndependentReadersGiveBackThePicture) {
    struct Case {
        const char* what;
        int32_t width, height, colors;
        bool photo, interlaced;
    };
    // Sizes and colour counts sit at edges of the format. Five rows is the least height at which
    // each of the four interlace passes has a row: 0, then 4, then 2, then 1 and 3. With 129
    // colours the table just outgrows 128 entries and needs 256.
    const Case cases[] = {
        {"1x1", 1, 1, 2, false, false},
        {"13 wide", 13, 9, 5, false, false},
        {"13 wide, interlaced", 13, 9, 3, false, true},
        {"5 rows, interlaced", 7, 5, 4, false, true},
        {"4 rows, interlace asked", 6, 4, 4, false, true},
        {"4097 wide", 4097, 3, 256, false, false},
        {"4097 wide, photo-like, interlaced", 4097, 11, 200, true, true},
        {"tall and thin, interlaced", 1, 300, 16, false, true},
        {"tall and thin", 2, 1000, 7, true, false},
        {"2 colours, photo-like", 300, 200, 2, true, false},
        {"129 colours", 255, 255, 129, false, false},
        {"256 colours of noise: many clears at 12 bits", 700, 500, 256, false, false},
        {"216 colours, photo-like, interlaced", 800, 600, 216, true, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        cDIB dib;
        cPal8bpp pal;
        giftest::MakeTestPicture(dib, pal, c.width, c.height, c.colors, c.photo, seed++);
        const std::string path = (dir_ / "out.gif").string();
        ASSERT_TRUE(mGIFSave::SaveGIF(path, dib, pal, -1, c.interlaced)) << c.what;
        const Bytes gif = giftest::ReadFile(path);
        // Ties the file on disk to the in-memory encoder, so the golden byte tests vouch for saved
        // files as well.
        EXPECT_EQ(gif, Encode(dib, pal, -1, c.interlaced)) << c.what;

        const std::vector<int> blocks = giftest::ImageSubBlockLengths(gif);
        ASSERT_FALSE(blocks.empty()) << c.what;
        // Only the last block may be shorter. The check above for an empty list also makes the
        // later blocks.back() valid.
        for (size_t i = 0; i + 1 < blocks.size(); ++i) ASSERT_EQ(blocks[i], 254) << c.what;
        EXPECT_GE(blocks.back(), 1) << c.what;

        giftest::ExpectReadersGiveBack(gif, dib, pal, dir_.string(), c.what);
    }
}

TEST_F(GifFiles, SavingReplacesALongerFile) {
    const std::string path = (dir_ / "Test.gif").string();
    // Far longer than a 3x3 GIF, so a save that overwrote the start without cutting the rest would
    // leave a tail and fail the comparison.
    ASSERT_TRUE(giftest::WriteFile(path, Bytes(100000, 0x55)));
    cDIB dib;
    giftest::MakePicture(dib, 3, 3, giftest::RandomIndices(2, 7));
    cPal8bpp pal;
    giftest::MakePalette(pal, 2);
    ASSERT_TRUE(mGIFSave::SaveGIF(path, dib, pal));
    EXPECT_EQ(giftest::ReadFile(path), Encode(dib, pal));
    // A temporary file left behind by the save would show up here as a second name.
    EXPECT_EQ(Listing(), std::vector<std::string>{"Test.gif"});
}

TEST_F(GifFiles, RefusalsAndFailuresLeaveEverythingAsItWas) {
    const std::string keep = (dir_ / "keep.gif").string();
    const Bytes old = {'o', 'l', 'd'};
    ASSERT_TRUE(giftest::WriteFile(keep, old));
    fs::create_directories(dir_ / "sub");

    cDIB good, deep, wide;
    giftest::MakePicture(good, 300, 200, giftest::RandomIndices(256, 11));
    ASSERT_TRUE(deep.Create(4, 4, 32));
    // One more than the 16-bit width field can hold.
    ASSERT_TRUE(wide.Create(65536, 1, 8));
    cPal8bpp pal256, pal1, pal0;
    giftest::MakePalette(pal256, 256);
    giftest::MakePalette(pal1, 1);
    pal0.Initialize(0);
    // The full length of a good save; a limit one byte below it lets everything through but the
    // trailer.
    const size_t fileSize = Encode(good, pal256).size();

    struct Case {
        const char* what;
        const cDIB* dib;
        const cPal8bpp* pal;
        std::string path;
        long long failAfter;
        bool refusal;  // refused before any file is opened
    };
    // A limit of -1 means no simulated failure. The colour table runs from offset 13 to 781, so a
    // limit of 100 stops inside it. Cases without their own path aim at keep.gif, whose old
    // content must survive.
    const Case cases[] = {
        {"32 bpp", &deep, &pal256, keep, -1, true},
        {"1-entry palette", &good, &pal1, keep, -1, true},
        {"empty palette", &good, &pal0, keep, -1, true},
        {"wider than 65535", &wide, &pal256, keep, -1, true},
        {"missing folder", &good, &pal256, (dir_ / "no/such/out.gif").string(), -1, false},
        {"directory as target", &good, &pal256, (dir_ / "sub").string(), -1, false},
        {"disk full at once", &good, &pal256, keep, 0, false},
        {"disk full in the header", &good, &pal256, keep, 100, false},
        {"disk full in the image data", &good, &pal256, keep, 70000, false},
        {"disk full at the trailer", &good, &pal256, keep, (long long)fileSize - 1, false},
    };
    for (const Case& c : cases) {
        AtomicFile::FailAfterBytesForTesting(c.failAfter);
        Status error;
        EXPECT_FALSE(mGIFSave::SaveGIF(c.path, *c.dib, *c.pal, -1, false, {}, &error)) << c.what;
        // Lifted straight after the save, so that the limit covers that one call.
        AtomicFile::FailAfterBytesForTesting(-1);
        EXPECT_FALSE(error.ok()) << c.what;
        EXPECT_FALSE(error.message().empty()) << c.what;
        EXPECT_EQ(giftest::ReadFile(keep), old) << c.what;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"keep.gif", "sub"})) << c.what;
        EXPECT_TRUE(fs::is_empty(dir_ / "sub")) << c.what;
        // A refused picture must also leave the sink empty: the encoder has to check its input
        // before it writes the first byte.
        if (c.refusal) {
            MemorySink sink;
            EXPECT_FALSE(mGIFSave::EncodeGIF(sink, *c.dib, *c.pal).ok()) << c.what;
            EXPECT_TRUE(sink.bytes.empty()) << c.what;
        }
    }
}

}  // namespace
