// The true-colour PNG writer: its header bytes as the format lays them out, every pixel read back
// by two independent decoders, the fourth byte left out (or kept as alpha), the refusals and a
// failing sink.

#include "codec/png/PngWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "codec/png/PngTestSupport.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

using namespace pngtest;

namespace {

// A test picture laid out as the encoder takes it: four bytes per pixel in blue, green, red,
// fourth order. Each row ends in 8 bytes of 0x5A padding, so an encoder that takes rows as width *
// 4 apart reads padding as pixels from the second row on.
struct Picture32 {
    int32_t w, h;
    std::vector<uint8_t> bytes;
    Picture32(int32_t width, int32_t height)
        : w(width), h(height), bytes(size_t(width * 4 + 8) * size_t(height), 0x5A) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = bytes.data() + size_t(y) * size_t(w * 4 + 8) + size_t(x) * 4;
                // The casts wrap modulo 256, so larger pictures still vary: at (63, 32) the bytes
                // are 213, 160 and 32. Each channel has its own formula, so swapped channels or
                // axes show up.
                p[0] = uint8_t(x * 11 + y), p[1] = uint8_t(y * 29), p[2] = uint8_t(x * y * 7);
                p[3] = uint8_t(x + 1);  // must not show: the file has no alpha
            }
    }
    // The view points into this picture's vector, so the picture must outlive it.
    PixelView32 View() { return {bytes.data(), w * 4 + 8, w, h}; }
    uint32_t Argb(int32_t x, int32_t y) const {
        const uint8_t* p = bytes.data() + size_t(y) * size_t(w * 4 + 8) + size_t(x) * 4;
        // Alpha is forced to 255 whatever the fourth byte holds. Pixel (2, 1) stores 23, 29, 14
        // and gives 0xFF0E1D17.
        return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

class FailingSink final : public ByteSink {
  public:
    // Fails from the first call, so no output ever gets through.
    [[nodiscard]] bool Write(const void*, size_t) override { return false; }
};

TEST(RgbPngWriter, HeaderBytes) {
    Picture32 p(3, 2);
    MemorySink sink;
    ASSERT_TRUE(EncodeRgbPNG(sink, p.View()).ok());
    // Signature, then IHDR: length 13, width 3, height 2, depth 8, colour type 2 (RGB),
    // deflate, adaptive filters, no interlace, and the chunk's CRC.
    const Bytes head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,
                        13,   'I', 'H', 'D', 'R',  0,    0,    0,    3,    0,    0,
                        0,    2,   8,   2,   0,    0,    0,    0x12, 0x16, 0xF1, 0x4D};
    // Must stop the test when output is short, as the next line steps an iterator 33 bytes in.
    ASSERT_GE(sink.bytes.size(), head.size());
    EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + ptrdiff_t(head.size())), head);
    std::string error;
    const std::vector<Chunk> chunks = ReadChunks(sink.bytes, &error);
    EXPECT_EQ(error, "");
    for (const Chunk& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
}

TEST(RgbPngWriter, DecodersReadEveryPixel) {
    TempDir dir;
    for (auto [w, h] : {std::pair{1, 1}, {17, 5}, {64, 33}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Picture32 p(w, h);
        MemorySink sink;
        ASSERT_TRUE(EncodeRgbPNG(sink, p.View()).ok());
        const Decoded d = DecodeWithLibpng(sink.bytes);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.width, w);
        ASSERT_EQ(d.height, h);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Pillow opens it. Each size overwrites the last.
        std::ofstream(dir.File("rgb.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.bytes.data()),
                   std::streamsize(sink.bytes.size()));
        const PillowDecode::Image pil = PillowDecode::Decode(dir.File("rgb.png"));
        ASSERT_TRUE(pil.ok()) << pil.error;
        EXPECT_EQ(pil.mode, "RGB");
        // The sizes are checked before the loop because both decoders' pixels are indexed using w
        // and h.
        ASSERT_EQ(pil.width, w);
        ASSERT_EQ(pil.height, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(d.argb[size_t(y * w + x)], p.Argb(x, y)) << x << "," << y;
                // Only the colour is compared here, so the opaque alpha is put in by hand; the
                // mode check above covers the missing channel.
                ASSERT_EQ(0xFF000000u | pil.At(x, y), p.Argb(x, y)) << x << "," << y;
            }
    }
}

// With alpha (the original of a comparison page that has transparency): colour type 6, and the
// fourth byte read back as each pixel's straight alpha.
TEST(RgbPngWriter, WithAlphaKeepsTheFourthByte) {
    Picture32 small(3, 2);
    MemorySink head;
    ASSERT_TRUE(EncodeRgbPNG(head, small.View(), true).ok());
    const Bytes ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,    0,    0,    3,   0,
                        0, 0, 2, 8,  6,   0,   0,   0,   0x9D, 0x74, 0x66, 0x1A};
    ASSERT_GE(head.bytes.size(), 8 + ihdr.size());
    // Starts after the 8 signature bytes and covers the whole 25-byte IHDR chunk.
    EXPECT_EQ(Bytes(head.bytes.begin() + 8, head.bytes.begin() + 8 + ptrdiff_t(ihdr.size())), ihdr);

    TempDir dir;
    Picture32 p(19, 7);
    MemorySink sink;
    ASSERT_TRUE(EncodeRgbPNG(sink, p.View(), true).ok());
    const Decoded d = DecodeWithLibpng(sink.bytes);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.width, 19);
    std::ofstream(dir.File("rgba.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(sink.bytes.data()),
               std::streamsize(sink.bytes.size()));
    const PillowDecode::Image pil = PillowDecode::DecodeRgba(dir.File("rgba.png"));
    ASSERT_TRUE(pil.ok()) << pil.error;
    EXPECT_EQ(pil.mode, "RGBA");
    for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) {
            // Straight alpha leaves the colour unscaled: pixel (2, 1) must read back as
            // 0x030E1D17.
            const uint32_t want = (p.Argb(x, y) & 0xFFFFFFu) | uint32_t(x + 1) << 24;
            ASSERT_EQ(d.argb[size_t(y * p.w + x)], want) << x << "," << y;
            // Pillow gives four bytes per pixel here, red first, so they are repacked as ARGB to
            // compare.
            const uint8_t* q = &pil.rgb[size_t(y * p.w + x) * 4];
            ASSERT_EQ(uint32_t(q[3]) << 24 | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2],
                      want)
                << x << "," << y;
        }
}

TEST(RgbPngWriter, RefusalsAndAFailingSink) {
    MemorySink sink;
    EXPECT_EQ(EncodeRgbPNG(sink, PixelView32{}).code(), ErrorCode::InvalidArgument);
    Picture32 p(4, 4);
    PixelView32 empty = p.View();
    // The pointer, stride and width stay valid, so only the zero height can cause the refusal.
    empty.height = 0;
    EXPECT_EQ(EncodeRgbPNG(sink, empty).code(), ErrorCode::InvalidArgument);
    // Both refused calls shared this sink, so neither wrote a byte before returning.
    EXPECT_TRUE(sink.bytes.empty());
    FailingSink failing;
    // The same picture with its full height is valid input, which leaves the sink as the cause of
    // the error.
    EXPECT_EQ(EncodeRgbPNG(failing, p.View()).code(), ErrorCode::Io);
}

}  // namespace
