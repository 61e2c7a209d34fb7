/*
 * Holds BuildColorHistogram and CountCellColors against slow counts made pixel by pixel. A cell is
 * a colour with the low bits of each channel dropped, and its key packs red, green and blue from
 * high bits to low. The slow counts sit in std::map, whose ascending keys are also the order
 * expected of the results, so both can be walked side by side. CountCellColors is given the
 * histogram of the same picture and picks cells by their index in it.
 */
#include "quantize/ColorHistogram.h"

#include <gtest/gtest.h>

#include <map>

#include "QuantizeTestSupport.h"

namespace {

struct Sums {
    uint64_t n = 0, r = 0, g = 0, b = 0;
};

// The histogram counted the obvious way: a map from cell to sums, pixel by pixel.
std::map<uint32_t, Sums> BruteForce(const TestPicture& pic, int bits) {
    std::map<uint32_t, Sums> cells;
    const int shift = 8 - bits;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t* p = &pic.bytes[size_t(y) * size_t(pic.stride) + size_t(x) * 4];
            // At 6 bits the shift is 2, so red 200, green 100, blue 50 become 50, 25, 12 and the
            // key is 50 << 12 | 25 << 6 | 12 = 206412.
            const uint32_t key = uint32_t(p[2] >> shift) << (2 * bits) |
                                 uint32_t(p[1] >> shift) << bits | uint32_t(p[0] >> shift);
            Sums& s = cells[key];
            ++s.n;
            // The sums take the full channel values, not the shortened ones, so a sum divided by n
            // is the true mean of the cell's pixels.
            s.r += p[2];
            s.g += p[1];
            s.b += p[0];
        }
    return cells;
}

TEST(ColorHistogram, MatchesABruteForceCountAtEveryPrecisionAndThreadCount) {
    TestPicture pic = PhotoLike(37, 29, 5);
    // 64 threads are more than the picture's 29 rows, so the work must also come out right when
    // there are too few rows to go round.
    for (int bits = 1; bits <= 7; ++bits)
        for (int threads : {1, 2, 3, 64}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " threads " + std::to_string(threads));
            Result<ColorHistogram> h = BuildColorHistogram(pic.view(), bits, threads);
            ASSERT_TRUE(h.ok()) << h.status.message();
            const std::map<uint32_t, Sums> expected = BruteForce(pic, bits);
            ASSERT_EQ(h.value.size(), expected.size());
            EXPECT_EQ(h.value.pixels, uint64_t(37 * 29));
            size_t i = 0;
            for (const auto& [cell, s] : expected) {
                ASSERT_EQ(h.value.cells[i], cell);
                EXPECT_EQ(h.value.counts[i], s.n);
                EXPECT_EQ(h.value.sumR[i], s.r);
                EXPECT_EQ(h.value.sumG[i], s.g);
                EXPECT_EQ(h.value.sumB[i], s.b);
                // Red lies above the 2 * bits bits of green and blue, so one shift brings it back:
                // 206412 >> 12 is 50 at 6 bits.
                EXPECT_EQ(h.value.cellR(i), int32_t(cell >> (2 * bits)));
                ++i;
            }
        }
}

TEST(ColorHistogram, RefusesBadArguments) {
    TestPicture pic(2, 2);
    // 1 to 7 bits are accepted above; 0 and 8 are the first values outside.
    EXPECT_EQ(BuildColorHistogram(pic.view(), 0).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(BuildColorHistogram(pic.view(), 8).status.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(BuildColorHistogram(PixelView32{}, 6).status.code(), ErrorCode::InvalidArgument);
}

TEST(CountCellColors, ListsTheExactColoursOfTheChosenCellsOnly) {
    TestPicture pic = PhotoLike(41, 23, 9);
    for (int bits : {6, 7})
        for (int threads : {1, 2}) {
            Result<ColorHistogram> h = BuildColorHistogram(pic.view(), bits, threads);
            ASSERT_TRUE(h.ok());
            std::vector<uint32_t> chosen;
            // These are positions in h.value.cells, not cell keys. Taking every third one leaves
            // unchosen cells in between, whose colours must not turn up.
            for (uint32_t i = 0; i < h.value.size(); i += 3) chosen.push_back(i);
            Result<CellColors> cc = CountCellColors(pic.view(), h.value, chosen, threads);
            ASSERT_TRUE(cc.ok()) << cc.status.message();
            // The extra element closes the last range: the colours of chosen[k] run from start[k]
            // up to, but not including, start[k + 1].
            ASSERT_EQ(cc.value.start.size(), chosen.size() + 1);

            // Brute force: the colours of the chosen cells' pixels.
            std::map<uint32_t, std::map<uint32_t, uint64_t>> expected;
            std::map<uint32_t, size_t> wanted;
            for (size_t k = 0; k < chosen.size(); ++k) wanted[h.value.cells[chosen[k]]] = k;
            const int shift = 8 - bits;
            for (int y = 0; y < pic.height; ++y)
                for (int x = 0; x < pic.width; ++x) {
                    const uint8_t* p = &pic.bytes[size_t(y) * size_t(pic.stride) + size_t(x) * 4];
                    const uint32_t cell = uint32_t(p[2] >> shift) << (2 * bits) |
                                          uint32_t(p[1] >> shift) << bits | uint32_t(p[0] >> shift);
                    // Colours are keyed as 0xRRGGBB and must come back in that order within a
                    // cell. At 6 bits up to 64 colours share a cell, at 7 bits up to 8.
                    if (wanted.count(cell))
                        ++expected[cell][uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]];
                }
            for (size_t k = 0; k < chosen.size(); ++k) {
                const auto& colours = expected[h.value.cells[chosen[k]]];
                ASSERT_EQ(cc.value.start[k + 1] - cc.value.start[k], colours.size());
                size_t c = cc.value.start[k];
                for (const auto& [colour, n] : colours) {
                    EXPECT_EQ(cc.value.colors[c], colour);
                    EXPECT_EQ(cc.value.counts[c], n);
                    ++c;
                }
            }
        }
}

}  // namespace
