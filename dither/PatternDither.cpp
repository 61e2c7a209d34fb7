#include "dither/PatternDither.h"

#include <algorithm>
#include <array>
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

// The grid a colour is rounded to before its plan is drawn up: each channel to the nearest of
// kPatternLevels levels spread evenly over 0..255 (0 and 255 among them).
constexpr int32_t kTop = kPatternLevels - 1;

struct Grid {
    std::array<uint8_t, 256> cellOf{};            // a channel's value -> its level's number
    std::array<uint8_t, kPatternLevels> level{};  // a level's number -> its value
};

constexpr Grid MakeGrid() {
    Grid g;
    for (int32_t v = 0; v < 256; ++v) g.cellOf[size_t(v)] = uint8_t((v * kTop + 127) / 255);
    for (int32_t c = 0; c < kPatternLevels; ++c)
        g.level[size_t(c)] = uint8_t((c * 255 + kTop / 2) / kTop);
    return g;
}

constexpr Grid kGrid = MakeGrid();
constexpr int32_t kCells = kPatternLevels * kPatternLevels * kPatternLevels;

inline uint32_t CellOf(uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t(kGrid.cellOf[r]) * kPatternLevels + kGrid.cellOf[g]) * kPatternLevels +
           kGrid.cellOf[b];
}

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

// The cells the rows' colours fall in, marked in used (kCells bytes).
void MarkCells(const PixelView32& src, int32_t first, int32_t end, uint8_t* used) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = src.row(y)[0];
        for (int32_t x = 0; x < src.width; ++x, s += 4) used[CellOf(s[2], s[1], s[0])] = 1;
    }
}

// plans holds kPatternPlan indices for each used cell, slot each cell's place among them.
void DitherRows(const PatternSetup& c, int32_t first, int32_t end, const uint32_t* slot,
                const uint8_t* plans, const uint8_t* holdsEntry) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* s = c.src.row(y)[0];
        uint8_t* d = c.dst.row(y);
        const uint8_t* bayer = kBayer.data() + (y & 7) * 8;
        for (int32_t x = 0; x < c.src.width; ++x, s += 4) {
            const uint32_t cell = CellOf(s[2], s[1], s[0]);
            if (c.preserve && holdsEntry[cell] && c.map.IsEntry(s[2], s[1], s[0])) {
                d[x] = c.map.Nearest(s[2], s[1], s[0]);
                continue;
            }
            d[x] = plans[size_t(slot[cell]) * kPatternPlan + bayer[x & 7]];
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
    const size_t pixels = size_t(src.width) * size_t(src.height);
    try {
        // The cells the picture uses, each band marking its own copy.
        std::vector<uint8_t> used(2 * size_t(kCells), 0);
        auto mark = [&](int32_t first, int32_t end) {
            MarkCells(src, first, end, used.data() + (first == 0 ? 0 : size_t(kCells)));
        };
        if (threads > 1)
            RowBands::Run(src.height, pixels * 4, mark);
        else
            mark(0, src.height);
        std::vector<uint32_t> slot(size_t(kCells), 0), cells;
        std::vector<uint8_t> holdsEntry(size_t(kCells), 0);
        for (const RgbQuad& e : palette) holdsEntry[CellOf(e.r, e.g, e.b)] = 1;
        for (uint32_t cell = 0; cell < uint32_t(kCells); ++cell)
            if (used[cell] | used[size_t(kCells) + cell]) {
                slot[cell] = uint32_t(cells.size());
                cells.push_back(cell);
            }
        used = std::vector<uint8_t>();

        // Each used cell's plan, drawn up for the grid's colour at the cell.
        std::vector<uint8_t> plans(cells.size() * size_t(kPatternPlan));
        auto plan = [&](int32_t first, int32_t end) {
            for (int32_t k = first; k < end; ++k) {
                const uint32_t cell = cells[size_t(k)];
                MakePlan(setup, kGrid.level[cell / (kPatternLevels * kPatternLevels)],
                         kGrid.level[cell / kPatternLevels % kPatternLevels],
                         kGrid.level[cell % kPatternLevels],
                         plans.data() + size_t(k) * kPatternPlan);
            }
        };
        // A plan costs 64 lookups: counted as a few kilobytes of work.
        if (threads > 1)
            RowBands::Run(int32_t(cells.size()), cells.size() * 4096, plan);
        else
            plan(0, int32_t(cells.size()));

        auto rows = [&](int32_t first, int32_t end) {
            DitherRows(setup, first, end, slot.data(), plans.data(), holdsEntry.data());
        };
        if (threads > 1)
            RowBands::Run(src.height, pixels * 5, rows);
        else
            rows(0, src.height);
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the plans");
    }
    return Status::Ok();
}
