#include "png/PngDeflate.h"

#include <gtest/gtest.h>

#include "png/PngTestSupport.h"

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

// Small slices put cuts everywhere: before, at and after the slice size, and many of them. zlib
// inflates the joined pieces back to the data, checksum included, and the bytes do not depend
// on the number of threads.
TEST(PngDeflate, SlicesJoinIntoOneZlibStream) {
    for (size_t size :
         {size_t(0), size_t(1), size_t(999), size_t(1000), size_t(1001), size_t(20 * 1000 + 17)}) {
        for (int period : {0, 3, 700}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, period " + std::to_string(period));
            const Bytes data = RandomBytes(size, uint32_t(size), period);
            PngDeflate::Settings one{9, 1, 1000}, two{9, 2, 1000};
            const Result<PngDeflate::Stream> a = PngDeflate::Compress(data, one);
            const Result<PngDeflate::Stream> b = PngDeflate::Compress(data, two);
            ASSERT_TRUE(a.ok() && b.ok());
            EXPECT_EQ(a.value.pieces.size(), std::max<size_t>(1, (size + 999) / 1000));
            const Bytes joined = Join(a.value);
            EXPECT_EQ(joined, Join(b.value));
            EXPECT_EQ(joined.size(), a.value.Size());
            ASSERT_GE(joined.size(), 2u);
            EXPECT_EQ(joined[0], 0x78);  // deflate, 32 KiB window
            EXPECT_EQ(joined[1], 0xDA);  // level class 3, no dictionary, header check
            std::string error;
            EXPECT_EQ(Inflate(joined, &error), data);
            EXPECT_EQ(error, "");
        }
    }
}

// Each slice starts with the 32 KiB before it as its dictionary: 300 random bytes repeated over
// 60 slices compress to about one copy of them, where slices on their own would each carry the
// 300 bytes again.
TEST(PngDeflate, SlicesReachBackAcrossCuts) {
    const Bytes data = RandomBytes(60 * 1000, 7, 300);
    const Result<PngDeflate::Stream> s = PngDeflate::Compress(data, {9, 2, 1000});
    ASSERT_TRUE(s.ok());
    EXPECT_LT(s.value.Size(), 300u + 60u * 20u);
    std::string error;
    EXPECT_EQ(Inflate(Join(s.value), &error), data);
}

TEST(PngDeflate, EveryLevelHasAValidHeader) {
    const Bytes data = RandomBytes(5000, 3, 50);
    for (int level = 1; level <= 9; ++level) {
        const Result<PngDeflate::Stream> s = PngDeflate::Compress(data, {level, 0, 0});
        ASSERT_TRUE(s.ok());
        std::string error;
        EXPECT_EQ(Inflate(Join(s.value), &error), data) << level;
        EXPECT_EQ(error, "") << level;
    }
    for (int level : {0, 10, -1})
        EXPECT_EQ(PngDeflate::Compress(data, {level, 0, 0}).status.code(),
                  ErrorCode::InvalidArgument);
}
