#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/gif/GifTestSupport.h"
#include "codec/gif/SegmentedLzw.h"
#include "codec/gif/mGIFSave.h"

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

Bytes Encode(const cDIB& dib, const cPal8bpp& pal, bool interlaced,
             mGIFSave::ImageDataLayout layout) {
    MemorySink sink;
    EXPECT_TRUE(mGIFSave::EncodeGIF(sink, dib, pal, -1, interlaced, {}, layout).ok());
    return sink.bytes;
}

mGIFSave::ImageDataLayout Segments(int64_t pixels, int32_t threads) {
    mGIFSave::ImageDataLayout layout;
    layout.segmented = true;
    layout.threads = threads;
    layout.segmentPixels = pixels;
    return layout;
}

// The image data sub-blocks of a single-image file without extensions, terminator included.
Bytes ImageData(const Bytes& gif, int32_t tableBits) {
    const size_t start = 13 + 3 * (size_t(1) << tableBits) + 10 + 1;
    return Bytes(gif.begin() + std::ptrdiff_t(start), gif.end() - 1);
}

}  // namespace

// Worked by hand. Two colours, so codes start at 3 bits: clear 4, end 5, first free code 6.
// The column 0, 0, 1, 1 in segments of two rows:
//   segment 1: clear 4; "0 0" is new: 0 goes out, "0 0" takes 6; the run ends: 0, then clear 4
//   segment 2 (fresh dictionary): "1 1" is new: 1 goes out; the run ends: 1, then end 5
// All at 3 bits, least significant first: 4 | 0 << 3 | 0 << 6 | 4 << 9 | 1 << 12 | 1 << 15 |
// 5 << 18 = 0x149804, three bytes in one sub-block. One run instead sends 4 0 0 1 at 3 bits, then
// 1 and 5 at 4 bits (its width grew as "1 1" took code 8): 0x51204.
TEST(SegmentedGif, HandWorkedColumn) {
    cDIB dib;
    giftest::MakePicture(dib, 1, 4, [](int32_t, int32_t y) { return uint8_t(y >= 2); });
    cPal8bpp pal;
    giftest::MakePalette(pal, 2);
    EXPECT_EQ(ImageData(Encode(dib, pal, false, Segments(2, 1)), 1),
              (Bytes{0x03, 0x04, 0x98, 0x14, 0x00}));
    EXPECT_EQ(ImageData(Encode(dib, pal, false, {}), 1), (Bytes{0x03, 0x04, 0x12, 0x05, 0x00}))
        << "one run";
}

class SegmentedGifFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("gif_segments_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Segment joins fall at every bit offset and code width, in row order and interlaced, with
// clears inside segments.
struct SegmentCase {
    const char* what;
    int32_t width, height, colors;
    bool photo, interlaced;
    int64_t segmentPixels;
};
const SegmentCase kSegmentCases[] = {
    {"2 colours, a row a segment", 7, 40, 2, false, false, 1},
    {"3 colours, odd segments", 13, 57, 3, true, false, 30},
    {"interlaced, a row a segment", 9, 37, 5, false, true, 9},
    {"interlaced, segments across passes", 31, 70, 16, true, true, 100},
    {"tall and thin", 1, 999, 7, true, false, 10},
    {"256 colours of noise: clears inside segments", 300, 200, 256, false, false, 9000},
    {"photo-like, 200 colours, interlaced", 640, 480, 200, true, true, 20000},
    {"a last segment of one row", 10, 21, 4, true, false, 100},
};

// Runs check(case, surface, palette) for every case.
template <class Check>
void ForEachCase(Check&& check) {
    uint32_t seed = 11;
    for (const SegmentCase& c : kSegmentCases) {
        cDIB dib;
        cPal8bpp pal;
        giftest::MakeTestPicture(dib, pal, c.width, c.height, c.colors, c.photo, seed++);
        check(c, dib, pal);
    }
}

// The bytes do not depend on the thread count, and a picture of one segment keeps the bytes of
// one run. (No decoder here: Qt's starts threads of its own, which would muddle a run under
// ThreadSanitizer.)
TEST(SegmentedGif, SameBytesOnAnyThreadCount) {
    ForEachCase([](const SegmentCase& c, const cDIB& dib, const cPal8bpp& pal) {
        const Bytes gif = Encode(dib, pal, c.interlaced, Segments(c.segmentPixels, 1));
        ASSERT_NE(gif, Encode(dib, pal, c.interlaced, {})) << c.what;
        for (int32_t threads : {2, 3})
            EXPECT_EQ(Encode(dib, pal, c.interlaced, Segments(c.segmentPixels, threads)), gif)
                << c.what << ", " << threads << " threads";
        const int64_t pixels = int64_t(c.width) * c.height;
        EXPECT_EQ(Encode(dib, pal, c.interlaced, Segments(pixels, 2)),
                  Encode(dib, pal, c.interlaced, {}))
            << c.what << ", one segment";
    });
}

// Three decoders read every file back, and its sub-blocks are full but the last.
TEST_F(SegmentedGifFiles, ReadersGiveBackThePicture) {
    ForEachCase([this](const SegmentCase& c, const cDIB& dib, const cPal8bpp& pal) {
        const Bytes gif = Encode(dib, pal, c.interlaced, Segments(c.segmentPixels, 2));
        const std::vector<int> blocks = giftest::ImageSubBlockLengths(gif);
        ASSERT_FALSE(blocks.empty()) << c.what;
        for (size_t i = 0; i + 1 < blocks.size(); ++i) ASSERT_EQ(blocks[i], 254) << c.what;
        giftest::ExpectReadersGiveBack(gif, dib, pal, dir_.string(), c.what);
    });
}

TEST(SegmentedGif, SegmentRowsAndFailures) {
    EXPECT_EQ(SegmentedLzw::SegmentRows(1000, 1 << 20), 1049);
    EXPECT_EQ(SegmentedLzw::SegmentRows(1 << 20, 1 << 20), 1);
    EXPECT_EQ(SegmentedLzw::SegmentRows(65535, 1), 1);

    class FailingSink final : public ByteSink {
      public:
        bool Write(const void*, size_t size) override {
            written += size;
            return written < 1000;
        }
        size_t written = 0;
    };
    cDIB dib;
    giftest::MakePicture(dib, 200, 200, giftest::RandomIndices(256, 5));
    cPal8bpp pal;
    giftest::MakePalette(pal, 256);
    FailingSink sink;
    const Status s = mGIFSave::EncodeGIF(sink, dib, pal, -1, false, {}, Segments(1000, 2));
    EXPECT_EQ(s.code(), ErrorCode::Io);
}
