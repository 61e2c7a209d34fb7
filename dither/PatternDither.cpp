#include "dither/PatternDither.h"

#include <algorithm>
#include <array>
#include <memory>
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

// The distinct colours of a picture, each with its place in ascending order: an open-addressed
// table of twice as many slots as colours (a power of two), probed linearly.
struct ColourTable {
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> keys, places;
    uint32_t mask = 0;
    int32_t shift = 0;

    uint32_t Slot(uint32_t colour) const { return (colour * 0x9E3779B1u) >> shift; }
    void Reserve(size_t colours) {
        int32_t bits = 10;
        while ((size_t(1) << bits) < 2 * colours) ++bits;
        keys.assign(size_t(1) << bits, kEmpty);
        places.assign(size_t(1) << bits, 0);
        mask = (uint32_t(1) << bits) - 1;
        shift = 32 - bits;
    }
    void Add(uint32_t colour, uint32_t place) {
        uint32_t s = Slot(colour);
        while (keys[s] != kEmpty) s = (s + 1) & mask;
        keys[s] = colour;
        places[s] = place;
    }
    uint32_t Find(uint32_t colour) const {
        uint32_t s = Slot(colour);
        while (keys[s] != colour) s = (s + 1) & mask;
        return places[s];
    }
};

constexpr size_t kColourWords = (size_t(1) << 24) / 64;
constexpr int32_t kPlansPerCheck = 4096;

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
    // How many times each place in luma order was chosen: the sort is a walk over the places.
    uint8_t count[256] = {};
    for (int32_t i = 0; i < kPatternPlan; ++i) {
        const uint8_t index =
            c.map.Nearest(uint8_t(std::clamp(r + (er >> kPatternErrorShift), 0, 255)),
                          uint8_t(std::clamp(g + (eg >> kPatternErrorShift), 0, 255)),
                          uint8_t(std::clamp(b + (eb >> kPatternErrorShift), 0, 255)));
        ++count[c.rankOf[index]];
        er += r - c.pal[index].r;
        eg += g - c.pal[index].g;
        eb += b - c.pal[index].b;
    }
    for (int32_t place = 0, i = 0; i < kPatternPlan; ++place)
        for (int32_t n = count[place]; n > 0; --n) plan[i++] = c.byRank[size_t(place)];
}

// The colours of the rows, marked in a bitmap of every colour (kColourWords words).
void MarkColours(const PixelView32& src, int32_t first, int32_t end, uint64_t* seen) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = src.row(y)[0];
        for (int32_t x = 0; x < src.width; ++x, s += 4) {
            const uint32_t colour = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            seen[colour >> 6] |= uint64_t(1) << (colour & 63);
        }
    }
}

// plans holds kPatternPlan indices for each colour, in the table's order.
void DitherRows(const PatternSetup& c, int32_t first, int32_t end, const ColourTable& table,
                const uint8_t* plans) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = c.src.row(y)[0];
        uint8_t* d = c.dst.row(y);
        const uint8_t* bayer = kBayer.data() + (y & 7) * 8;
        uint32_t last = ColourTable::kEmpty;
        const uint8_t* plan = nullptr;
        for (int32_t x = 0; x < c.src.width; ++x, s += 4) {
            if (c.preserve && c.map.IsEntry(s[2], s[1], s[0])) {
                d[x] = c.map.Nearest(s[2], s[1], s[0]);
                continue;
            }
            const uint32_t colour = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            if (colour != last) {
                plan = plans + size_t(table.Find(colour)) * kPatternPlan;
                last = colour;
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
                     bool preserveExact, int32_t threads, const CancelToken& cancel) {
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
    const size_t pixels = size_t(src.width) * size_t(src.height);
    try {
        // The colours the picture uses, each band marking its own bitmap.
        std::vector<uint64_t> seen(2 * kColourWords, 0);
        auto mark = [&](int32_t first, int32_t end) {
            uint64_t* bits = seen.data() + (first == 0 ? 0 : kColourWords);
            RunsOfRows(first, end, cancel,
                       [&](int32_t a, int32_t b) { MarkColours(src, a, b, bits); });
        };
        if (threads > 1)
            RowBands::Run(src.height, pixels * 4, mark);
        else
            mark(0, src.height);
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        std::vector<uint32_t> colours;
        for (size_t w = 0; w < kColourWords; ++w)
            for (uint64_t bits = seen[w] | seen[kColourWords + w]; bits; bits &= bits - 1)
                colours.push_back(uint32_t(w * 64 + size_t(__builtin_ctzll(bits))));
        seen = std::vector<uint64_t>();
        ColourTable table;
        table.Reserve(colours.size());
        for (size_t k = 0; k < colours.size(); ++k) {
            // Millions of colours scatter over a table larger than the caches.
            if (k % (size_t(kPlansPerCheck) * 16) == 0 && cancel.Cancelled())
                return CancelToken::CancelledStatus();
            table.Add(colours[k], uint32_t(k));
        }

        // Each colour's plan, every byte of it written before it is read: no zeroing first (a
        // photo's plans take a few hundred megabytes).
        const std::unique_ptr<uint8_t[]> plans =
            std::make_unique_for_overwrite<uint8_t[]>(colours.size() * size_t(kPatternPlan));
        auto plan = [&](int32_t first, int32_t end) {
            for (int32_t k = first; k < end; ++k) {
                // A photo's colours may take a few hundred milliseconds: the token is looked at
                // every kPlansPerCheck plans (about a millisecond).
                if ((k - first) % kPlansPerCheck == 0 && cancel.Cancelled()) return;
                const uint32_t colour = colours[size_t(k)];
                MakePlan(setup, int32_t(colour >> 16), int32_t(colour >> 8 & 0xFF),
                         int32_t(colour & 0xFF), plans.get() + size_t(k) * kPatternPlan);
            }
        };
        // A plan costs 64 lookups: counted as a few kilobytes of work.
        if (threads > 1)
            RowBands::Run(int32_t(colours.size()), colours.size() * 4096, plan);
        else
            plan(0, int32_t(colours.size()));
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();

        // A probe of the colour table per change of colour (most pixels of a photo) costs many
        // times a lookup: runs of a quarter of kCancelCheckRows rows.
        auto rows = [&](int32_t first, int32_t end) {
            RunsOfRows(
                first, end, cancel,
                [&](int32_t a, int32_t b) { DitherRows(setup, a, b, table, plans.get()); },
                kCancelCheckRows / 4);
        };
        if (threads > 1)
            RowBands::Run(src.height, pixels * 5, rows);
        else
            rows(0, src.height);
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the plans");
    }
    return Status::Ok();
}
