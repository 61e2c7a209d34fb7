#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/RowBands.h"
#include "io/LargeMemory.h"

namespace {

constexpr size_t kMB = size_t(1) << 20;

TEST(LargeMemory, BlocksAreZeroedWritableAndLargeOnesAligned) {
    // Both sides of the 2 MB boundary, and sizes that are not whole pages.
    for (size_t bytes : {size_t(1), size_t(4095), 2 * kMB - 1, 2 * kMB, 2 * kMB + 1, 5 * kMB + 3}) {
        SCOPED_TRACE(bytes);
        uint8_t* p = LargeMemory::AllocateZeroed(bytes);
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(p[i], 0);
        ASSERT_EQ(p[bytes - 1], 0);
        std::memset(p, 0xA5, bytes);  // every byte is ours to write
        EXPECT_EQ(p[bytes - 1], 0xA5);
#if defined(__linux__)
        if (bytes >= LargeMemory::kHugePageBytes) {
            EXPECT_EQ(uintptr_t(p) % LargeMemory::kHugePageBytes, 0u);
        }
#endif
        LargeMemory::Release(p, bytes);
    }
    LargeMemory::Release(nullptr, 3 * kMB);  // nothing to release, nothing to break
}

TEST(LargeMemory, BufferOwnsAndMovesItsBlock) {
    LargeMemory::Buffer a(3 * kMB);
    ASSERT_NE(a.data(), nullptr);
    EXPECT_EQ(a.size(), 3 * kMB);
    a.data()[3 * kMB - 1] = 7;
    uint8_t* block = a.data();

    LargeMemory::Buffer b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.data()[3 * kMB - 1], 7);

    LargeMemory::Buffer c(16);
    c = std::move(b);  // c's own small block is released, b's large one taken over
    EXPECT_EQ(c.data(), block);
    EXPECT_EQ(b.data(), nullptr);
    c = LargeMemory::Buffer();
    EXPECT_EQ(c.data(), nullptr);
}

TEST(LargeMemory, LargeBitmapsStartZeroed) {
    auto bm = Bitmap::Create(1100, 1000, 32);  // 4.4 MB: from the system
    ASSERT_TRUE(bm);
    for (int32_t y = 0; y < bm->height(); y += 97)
        for (int32_t i = 0; i < bm->stride(); i += 61) ASSERT_EQ(bm->row(y)[i], 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(bm->colorTable()[i].r, 0);
}

// A vector that grows across the 2 MB line and shrinks back hands each block back the way it
// came (the sanitizers catch a system block given to free or the other way round), keeps its
// values through every move, and large tables start aligned for huge pages.
TEST(LargeMemory, AllocatorServesVectorsAcrossTheLine) {
    std::vector<uint64_t, LargeMemory::Allocator<uint64_t>> v;
    const size_t large = 3 * kMB / sizeof(uint64_t);
    for (size_t i = 0; i < large; ++i) v.push_back(i * 7);
    for (size_t i = 0; i < large; i += 4099) ASSERT_EQ(v[i], i * 7);
#if defined(__linux__)
    EXPECT_EQ(uintptr_t(v.data()) % LargeMemory::kHugePageBytes, 0u);
#endif
    v.resize(100);
    v.shrink_to_fit();
    EXPECT_EQ(v[99], 99u * 7);
    std::vector<uint64_t, LargeMemory::Allocator<uint64_t>> zeros(large, 0);
    EXPECT_EQ(zeros[large - 1], 0u);
}

struct BandCase {
    int32_t rows;
    size_t bytes;
    int32_t align;
    bool twoBands;  // on a machine with a second core
};

TEST(RowBands, EveryRowExactlyOnceSplitAtTheAlignment) {
    const bool second = std::thread::hardware_concurrency() >= 2;
    const BandCase cases[] = {
        {0, 64 * kMB, 1, false},   {1, 64 * kMB, 1, false},  {2, 64 * kMB, 1, true},
        {1001, 64 * kMB, 8, true}, {15, 64 * kMB, 8, false}, {17, 64 * kMB, 8, true},
        {1000, kMB, 1, false},     {4000, 4 * kMB, 1, true},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rows << " rows, " << c.bytes << " bytes, align " << c.align);
        const int32_t split = RowBands::SplitRow(c.rows, c.bytes, c.align);
        EXPECT_EQ(split < c.rows, c.twoBands && second);
        EXPECT_EQ(split % c.align == 0 || split == c.rows, true);

        std::vector<std::atomic<int>> seen(size_t(c.rows));
        std::atomic<int> calls{0};
        RowBands::Run(
            c.rows, c.bytes,
            [&](int32_t first, int32_t end) {
                ++calls;
                EXPECT_TRUE(first == 0 || first == split);
                for (int32_t r = first; r < end; ++r) ++seen[size_t(r)];
            },
            c.align);
        for (int32_t r = 0; r < c.rows; ++r) ASSERT_EQ(seen[size_t(r)].load(), 1) << "row " << r;
        EXPECT_EQ(calls.load(), split < c.rows ? 2 : 1);
    }
}

}  // namespace
