#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/gif/GifTestSupport.h"
#include "codec/gif/mLZWEncoder.h"
#include "support/PythonScript.h"

using namespace mLZWEncoder;

namespace {

class FailingSink final : public ByteSink {
  public:
    bool Write(const void*, size_t) override { return false; }
};

// The sub-block lengths of a packet stream, or {-1} when the stream does not end where its
// last sub-block does.
std::vector<int> BlockLengths(const std::vector<uint8_t>& s) {
    std::vector<int> lengths;
    size_t pos = 0;
    while (pos < s.size()) {
        lengths.push_back(s[pos]);
        pos += s[pos] + 1u;
    }
    if (pos != s.size()) return {-1};
    return lengths;
}

TEST(PacketWriter, CutsIntoSubBlocksOf254) {
    struct Case {
        int bytes;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {0, {}},         {1, {1}},
        {253, {253}},    {254, {254}},  // full: closed at once, no empty sub-block after it
        {255, {254, 1}}, {600, {254, 254, 92}},
    };
    for (const Case& c : cases) {
        MemorySink sink;
        PacketWriter packets(sink);
        for (int i = 0; i < c.bytes; ++i) packets.PutPacketByte(uint8_t(i * 7));
        ASSERT_TRUE(packets.Finish());
        EXPECT_EQ(BlockLengths(sink.bytes), c.lengths) << c.bytes << " bytes";
        std::vector<uint8_t> data;
        for (size_t pos = 0; pos < sink.bytes.size(); pos += sink.bytes[pos] + 1u)
            data.insert(data.end(), sink.bytes.begin() + pos + 1,
                        sink.bytes.begin() + pos + 1 + sink.bytes[pos]);
        ASSERT_EQ(data.size(), size_t(c.bytes));
        for (int i = 0; i < c.bytes; ++i) ASSERT_EQ(data[i], uint8_t(i * 7)) << i;
    }
}

TEST(PacketWriter, LongStreamsAndFailingSinks) {
    // More than the internal buffer holds, so the sink sees several writes.
    MemorySink sink;
    PacketWriter packets(sink);
    const int total = 254 * 1000 + 17;
    for (int i = 0; i < total; ++i) packets.PutPacketByte(uint8_t(i));
    packets.FlushPacket();
    packets.PutPacketByte(1);
    packets.ResetPacket();  // dropped
    ASSERT_TRUE(packets.Finish());
    std::vector<int> expected(1000, 254);
    expected.push_back(17);
    EXPECT_EQ(BlockLengths(sink.bytes), expected);

    FailingSink failing;
    PacketWriter broken(failing);
    for (int i = 0; i < total; ++i) broken.PutPacketByte(uint8_t(i));
    EXPECT_TRUE(broken.Failed());
    EXPECT_FALSE(broken.Finish());
}

// The rows NextPixel visits, for a picture whose pixels hold their row number.
std::vector<int> RowOrder(int32_t width, int32_t height, bool interlaced) {
    cDIB dib;
    giftest::MakePicture(dib, width, height, [](int32_t, int32_t y) { return uint8_t(y); });
    RowCursor cur;
    cur.view = PixelView8{dib.lpBits(), dib.BytesPerScanline(), dib.BytesPerScanline(), height};
    cur.width = width;
    cur.height = height;
    cur.pixelsLeft = int64_t(width) * height;
    cur.interlaced = interlaced;
    std::vector<int> rows;
    int64_t read = 0;
    for (int16_t v; (v = NextPixel(cur)) >= 0; ++read) {
        if (read % width == 0) rows.push_back(v);
        EXPECT_NE(v, 0xEE) << "a fill byte was read";
    }
    EXPECT_EQ(read, int64_t(width) * height);
    EXPECT_EQ(NextPixel(cur), -1);
    return rows;
}

TEST(NextPixel, RowOrders) {
    struct Case {
        int32_t width, height;
        bool interlaced;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {3, 10, true, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {1, 5, true, {0, 4, 2, 1, 3}},
        {13, 4, false, {0, 1, 2, 3}},
        {2, 17, true, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RowOrder(c.width, c.height, c.interlaced), c.rows) << c.width << "x" << c.height;
}

std::vector<uint8_t> Encode(const cDIB& dib, int32_t minCodeSize, bool interlaced,
                            int64_t* runsFollowingLayout = nullptr) {
    RowCursor cur;
    cur.view =
        PixelView8{dib.lpBits(), dib.BytesPerScanline(), dib.BytesPerScanline(), dib.Height()};
    cur.width = dib.Width();
    cur.height = dib.Height();
    cur.pixelsLeft = int64_t(dib.Width()) * dib.Height();
    cur.interlaced = interlaced;
    MemorySink sink;
    PacketWriter packets(sink);
    LzwEncoder encoder(packets);
    encoder.CompressImage(minCodeSize + 1, cur);
    EXPECT_TRUE(packets.Finish());
    if (runsFollowingLayout) *runsFollowingLayout = encoder.RunsFollowingLayout();
    return sink.bytes;
}

TEST(CompressImage, SmallGoldens) {
    struct Case {
        std::vector<uint8_t> pixels;  // one row
        int32_t minCodeSize;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        // clear 4, 0, end 5 at 3 bits
        {{0}, 2, {0x02, 0x44, 0x01}},
        // 4, 0, 1, 1 at 3 bits; the width grows after the third data code: 0, 5 at 4 bits
        {{0, 1, 1, 0}, 2, {0x03, 0x44, 0x02, 0x05}},
        // clear 8, 0, end 9 at 4 bits
        {{0}, 3, {0x02, 0x08, 0x09}},
        // clear 256, 0, end 257 at 9 bits
        {{0}, 8, {0x04, 0x00, 0x01, 0x04, 0x04}},
        // A slot holding key 0 ends a probe. "16 1" takes slot 0, so "0 0" (key 0) probes to
        // slot 5002; "5 156" takes slot 2501, so "21 157" probes from 2501 to 5002, stops at
        // key 0 and takes its slot. The second "0 0" then misses (the probe from slot 0 passes
        // 5002 and stops at the empty 5001) and gets code 266, which the last "0 0" finds:
        // codes 256, 16, 1, 0, 0, 5, 156, 21, 157, 0, 266, 257 at 9 bits.
        {{16, 1, 0, 0, 5, 156, 21, 157, 0, 0, 0},
         8,
         {0x0E, 0x00, 0x21, 0x04, 0x00, 0x00, 0xA0, 0x00, 0xA7, 0x0A, 0x9D, 0x00, 0x28, 0x0C,
          0x08}},
    };
    for (const Case& c : cases) {
        cDIB dib;
        giftest::MakePicture(dib, int32_t(c.pixels.size()), 1,
                             [&](int32_t x, int32_t) { return c.pixels[x]; });
        EXPECT_EQ(Encode(dib, c.minCodeSize, false), c.data);
    }
}

// The dictionary, its probing, the width rule and the clears decide every byte: our encoder
// must give exactly the bytes of a plain second implementation of the same rules.
TEST(CompressImage, SameBytesAsReferenceEncoder) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("gif_lzw_ref_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* what;
        int32_t width, height, colors;
        bool photo, interlaced;
    };
    const Case cases[] = {
        {"tiny", 3, 2, 2, false, false},
        {"13 wide", 13, 7, 5, false, false},
        {"interlaced", 97, 61, 17, false, true},
        {"noise, 256 colours, many clears", 320, 200, 256, false, false},
        {"photo-like, 216 colours, interlaced", 211, 150, 216, true, true},
        {"photo-like, 2 colours (long strings)", 400, 300, 2, true, false},
        {"mostly index 0", 150, 150, 3, false, false},
        // "0 0" (key 0) comes a few times in most runs between clears, after a string whose
        // first slot is 0 (such as "16 1") has pushed it off slot 0, so later strings often take
        // its slot while it is still needed: the encoder must follow the layout in such runs.
        {"index 0 one time in 33, 32 colours", 400, 300, 32, false, true},
    };
    for (const Case& c : cases) {
        cDIB dib;
        if (std::string(c.what).starts_with("index 0 one")) {
            std::mt19937 rng(7);
            giftest::MakePicture(dib, c.width, c.height, [&](int32_t, int32_t) {
                const uint32_t v = rng() % (32 * 33);
                return uint8_t(v < 32 ? 0 : v % 32);
            });
        } else if (std::string(c.what) == "mostly index 0") {
            auto noise = giftest::RandomIndices(40, 5);
            giftest::MakePicture(dib, c.width, c.height, [&](int32_t, int32_t) {
                const uint8_t v = noise(0, 0);
                return uint8_t(v < 3 ? v : 0);
            });
        } else if (c.photo) {
            giftest::MakePicture(dib, c.width, c.height,
                                 giftest::PhotoLikeIndices(c.colors, c.width, c.height, 9));
        } else {
            giftest::MakePicture(dib, c.width, c.height, giftest::RandomIndices(c.colors, 3));
        }
        int32_t b = 1;
        while ((1 << b) < c.colors) ++b;
        const int32_t minCodeSize = std::max(b, 2);
        const std::string in = (dir / "indices.bin").string(), out = (dir / "ref.bin").string();
        ASSERT_TRUE(giftest::WriteFile(in, giftest::Indices(dib)));
        std::string log;
        ASSERT_TRUE(RunSupportScript("reference_gif_lzw.py",
                                     {in, std::to_string(c.width), std::to_string(c.height),
                                      c.interlaced ? "1" : "0", std::to_string(minCodeSize), out},
                                     &log))
            << log;
        const std::vector<uint8_t> ref = giftest::ReadFile(out);
        int64_t following = 0;
        const std::vector<uint8_t> ours = Encode(dib, minCodeSize, c.interlaced, &following);
        EXPECT_EQ(ours.size(), ref.size()) << c.what;
        EXPECT_EQ(giftest::FirstDifference(ours, ref), -1) << c.what;
        if (std::string(c.what).starts_with("index 0 one")) {
            EXPECT_GT(following, 2) << "the case no longer needs the layout";
        }
    }
    std::filesystem::remove_all(dir);
}

// A sink that takes `room` bytes, then fails every write.
class FillingSink final : public ByteSink {
  public:
    explicit FillingSink(size_t room) : room_(room) {}
    bool Write(const void*, size_t size) override {
        if (size > room_) return false;
        room_ -= size;
        return true;
    }

  private:
    size_t room_;
};

// A sink failing midway stops the encoder, and the failure shows.
TEST(CompressImage, FailingSinkMidway) {
    cDIB dib;
    giftest::MakePicture(dib, 640, 480, giftest::RandomIndices(256, 11));
    for (const size_t room : {size_t(0), size_t(1) << 16, size_t(200000)}) {
        RowCursor cur;
        cur.view =
            PixelView8{dib.lpBits(), dib.BytesPerScanline(), dib.BytesPerScanline(), dib.Height()};
        cur.width = dib.Width();
        cur.height = dib.Height();
        cur.pixelsLeft = int64_t(dib.Width()) * dib.Height();
        FillingSink sink(room);
        PacketWriter packets(sink);
        LzwEncoder encoder(packets);
        encoder.CompressImage(9, cur);
        EXPECT_FALSE(packets.Finish()) << room;
    }
}

}  // namespace
