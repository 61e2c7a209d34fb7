#include "dither/PatternDither.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <vector>

#include "imaging/RowBands.h"

namespace {

constexpr std::array<uint8_t, 64> MakeBayer() {
    // Each doubling of the side: the matrix four times, scaled by 4 and offset by 0, 2, 3, 1.
    std::array<uint8_t, 64> m{};
    for (int32_t side = 1; side < 8; side *= 2) {
        std::array<uint8_t, 64> next{};
        for (int32_t y = 0; y < 2 * side; ++y)
            for (int32_t x = 0; x < 2 * side; ++x) {
                const int32_t quadrant = (y >= side) * 2 + (x >= side);
                constexpr int32_t kOffset[4] = {0, 2, 3, 1};
                next[size_t(y * 8 + x)] =
                    uint8_t(4 * m[size_t((y % side) * 8 + x % side)] + kOffset[quadrant]);
            }
        m = next;
    }
    return m;
}

constexpr std::array<uint8_t, 64> kBayer = MakeBayer();

// Plans remembered by exact colour: direct-mapped, one table per band.
constexpr int32_t kCacheBits = 12;

struct PlanCache {
    std::vector<uint32_t> keys;  // colour | 1 << 24 when filled
    std::vector<uint8_t> plans;  // kPatternPlan indices per slot, in luma order
    PlanCache() : keys(size_t(1) << kCacheBits, 0), plans(size_t(kPatternPlan) << kCacheBits) {}
};

struct PatternSetup {
    const PixelView32& src;
    const PixelView8& dst;
    const RgbQuad* pal;
    const NearestColorMap& map;
    const std::array<uint16_t, 256>& rankOf;  // each entry's place in luma order
    const std::array<uint8_t, 256>& byRank;   // the entry at each place
    bool preserve;
};

// The plan of a colour, sorted by luma, into plan[0 .. kPatternPlan).
void MakePlan(const PatternSetup& c, int32_t r, int32_t g, int32_t b, uint8_t* plan) {
    int32_t er = 0, eg = 0, eb = 0;
    uint16_t ranks[kPatternPlan];
    for (int32_t i = 0; i < kPatternPlan; ++i) {
        const uint8_t index =
            c.map.Nearest(uint8_t(std::clamp(r + (er >> kPatternErrorShift), 0, 255)),
                          uint8_t(std::clamp(g + (eg >> kPatternErrorShift), 0, 255)),
                          uint8_t(std::clamp(b + (eb >> kPatternErrorShift), 0, 255)));
        ranks[i] = c.rankOf[index];
        er += r - c.pal[index].r;
        eg += g - c.pal[index].g;
        eb += b - c.pal[index].b;
    }
    std::sort(ranks, ranks + kPatternPlan);
    for (int32_t i = 0; i < kPatternPlan; ++i) plan[i] = c.byRank[ranks[i]];
}

void DitherRows(const PatternSetup& c, int32_t first, int32_t end, PlanCache& cache) {
    const uint32_t mask = (uint32_t(1) << kCacheBits) - 1;
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = c.src.row(y)[0];
        uint8_t* d = c.dst.row(y);
        const uint8_t* bayer = kBayer.data() + (y & 7) * 8;
        for (int32_t x = 0; x < c.src.width; ++x, s += 4) {
            if (c.preserve && c.map.IsEntry(s[2], s[1], s[0])) {
                d[x] = c.map.Nearest(s[2], s[1], s[0]);
                continue;
            }
            const uint32_t colour = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            const uint32_t slot = (colour ^ colour >> kCacheBits ^ colour >> 2 * kCacheBits) & mask;
            uint8_t* plan = cache.plans.data() + size_t(slot) * kPatternPlan;
            if (cache.keys[slot] != (colour | 1u << 24)) {
                MakePlan(c, s[2], s[1], s[0], plan);
                cache.keys[slot] = colour | 1u << 24;
            }
            d[x] = plan[bayer[x & 7]];
        }
    }
}

}  // namespace

std::span<const uint8_t> BayerMatrix8() {
    return kBayer;
}

Status PatternDither(const PixelView32& src, const PixelView8& dst,
                     std::span<const RgbQuad> palette, const NearestColorMap& map,
                     bool preserveExact, int32_t threads) {
    if (Status s = CheckDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    std::array<uint16_t, 256> rankOf{};
    std::array<uint8_t, 256> byRank{};
    for (size_t i = 0; i < palette.size(); ++i) byRank[i] = uint8_t(i);
    auto luma = [&](uint8_t i) {
        return 299 * palette[i].r + 587 * palette[i].g + 114 * palette[i].b;
    };
    std::stable_sort(byRank.begin(), byRank.begin() + ptrdiff_t(palette.size()),
                     [&](uint8_t a, uint8_t b) { return luma(a) < luma(b); });
    for (size_t k = 0; k < palette.size(); ++k) rankOf[byRank[k]] = uint16_t(k);
    const PatternSetup setup{src, dst, palette.data(), map, rankOf, byRank, preserveExact};
    std::atomic<bool> failed{false};
    auto rows = [&](int32_t first, int32_t end) {
        try {
            PlanCache cache;
            DitherRows(setup, first, end, cache);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    // A plan costs many lookups: the work of a pixel is counted as that of a few dozen bytes.
    if (threads > 1)
        RowBands::Run(src.height, size_t(src.width) * size_t(src.height) * 40, rows);
    else
        rows(0, src.height);
    if (failed) return Status(ErrorCode::OutOfMemory, "out of memory for the plans");
    return Status::Ok();
}
