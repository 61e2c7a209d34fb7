#include "codec/png/PngDeflate.h"

#include <gtest/gtest.h>

#include "codec/png/PngTestSupport.h"

using namespace pngtest;

namespace {

Bytes Join(const PngDeflate::Stream& s) {
    Bytes out;
    for (const Bytes& p : s.pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes RandomBytes(size_t n, uint32_t seed, int period = 0) {
    Bytes out(n);
    uint32_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        if (period && i >= size_t(period)) {
            out[i] = out[i - size_t(period)];
            continue;
        }
        state = state * 1664525u + 1013904223u;
        out[i] = uint8_t(state >> 24);
    }
    return out;
}

}  // namespace

// Small slices put cuts everywhere: before, at and after the slice size, and many of them, in
// stored, fixed-code and dynamic-code blocks (random, tiny and repeating data), at the fast,
// the deeper and the block-wide levels. zlib inflates the joined pieces back to the data,
// checksum included, and the bytes do not depend on the number of threads.
TEST(PngDeflate, SlicesJoinIntoOneZlibStream) {
    for (int level : {1, 6, 9, 12}) {
        for (size_t size : {size_t(0), size_t(1), size_t(999), size_t(1000), size_t(1001),
                            size_t(20 * 1000 + 17)}) {
            for (int period : {0, 3, 700}) {
                SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) +
                             " bytes, period " + std::to_string(period));
                const Bytes data = RandomBytes(size, uint32_t(size), period);
                PngDeflate::Settings one{level, 1, 1000}, two{level, 2, 1000};
                const Result<PngDeflate::Stream> a = PngDeflate::Compress(data, one);
                const Result<PngDeflate::Stream> b = PngDeflate::Compress(data, two);
                ASSERT_TRUE(a.ok() && b.ok());
                EXPECT_EQ(a.value.pieces.size(), std::max<size_t>(1, (size + 999) / 1000));
                const Bytes joined = Join(a.value);
                EXPECT_EQ(joined, Join(b.value));
                EXPECT_EQ(joined.size(), a.value.Size());
                ASSERT_GE(joined.size(), 2u);
                EXPECT_EQ(joined[0], 0x78);  // deflate, 32 KiB window
                // The level's class, no dictionary, header check.
                EXPECT_EQ(joined[1], level == 1 ? 0x01 : level == 6 ? 0x9C : 0xDA);
                std::string error;
                EXPECT_EQ(Inflate(joined, &error), data);
                EXPECT_EQ(error, "");
            }
        }
    }
}

// Slices of several hundred kilobytes make several blocks each, of every kind: runs of random
// bytes (stored), long repeats and short ones. Only each slice's last block may lose its final
// bit, wherever in its byte it starts and ends.
TEST(PngDeflate, SlicesOfManyBlocksJoin) {
    Bytes data;
    for (uint32_t part = 0; part < 24; ++part) {
        const Bytes piece = RandomBytes(40000 + 7 * part, part, part % 3 == 0 ? 0 : int(part * 37));
        data.insert(data.end(), piece.begin(), piece.end());
    }
    for (int level : {1, 6, 10}) {
        for (size_t slice : {size_t(300000), size_t(333333)}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", slices of " + std::to_string(slice));
            const Result<PngDeflate::Stream> s = PngDeflate::Compress(data, {level, 2, slice});
            ASSERT_TRUE(s.ok());
            std::string error;
            EXPECT_EQ(Inflate(Join(s.value), &error), data);
            EXPECT_EQ(error, "");
        }
    }
}

TEST(PngDeflate, EveryLevelHasAValidHeader) {
    const Bytes data = RandomBytes(5000, 3, 50);
    for (int level = 1; level <= 12; ++level) {
        const Result<PngDeflate::Stream> s = PngDeflate::Compress(data, {level, 0, 0});
        ASSERT_TRUE(s.ok());
        std::string error;
        EXPECT_EQ(Inflate(Join(s.value), &error), data) << level;
        EXPECT_EQ(error, "") << level;
    }
    for (int level : {0, 13, -1})
        EXPECT_EQ(PngDeflate::Compress(data, {level, 0, 0}).status.code(),
                  ErrorCode::InvalidArgument);
}
