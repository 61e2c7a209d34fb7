#include "dither/ErrorDiffusion.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "dither/BlueNoise.h"
#include "imaging/RowBands.h"
#include "quality/Ciede2000.h"

namespace {

constexpr int32_t kOne = 1 << 16;  // one level in the fixed point of the wanted colour
constexpr int32_t kTop = 255 * kOne;

// Error rows: three channels per pixel with one pixel of margin on each side, so that the
// kernel never needs a test at the picture's edges.
struct ErrorRow {
    std::vector<int32_t> v;
    int32_t* at(int32_t x) { return v.data() + size_t(x + 1) * 3; }
};

// What every band of one diffusion shares.
struct DiffusionSetup {
    const PixelView32& src;
    const PixelView8& dst;
    const RgbQuad* pal;
    const NearestColorMap& map;
    int32_t strength256;
    int32_t limit;
    DiffusionScan scan;
    // Shaped diffusion: the strength (in 1/256) of a pixel by its activity, and whether a pixel
    // of no activity that is exactly an entry keeps it (DiffusionShape::stillExact).
    const int32_t* strengthByActivity = nullptr;
    bool flatExactStill = false;
    // A filter of the entries' colours for the still pixels: the bit of each entry's
    // EntryBit is set, so a colour whose bit is clear is no entry (most are not).
    std::array<uint64_t, 64> entryBits{};
    const CancelToken* cancel = nullptr;
};

// What a band loop tells the token: the kept rows it finished, handed over and followed by a look
// at the flag once every kRowsPerCheck rows of work (warm rows and both lanes counted), so that a
// cancel is seen within milliseconds and never costs a look per pixel. A quarter of
// kCancelCheckRows: at 24 MP on a loaded machine (load 18 on two cores) 64 rows of the shaped
// Floyd-Steinberg took some 200 ms (bench/cancel_latency.cpp).
constexpr int32_t kRowsPerCheck = kCancelCheckRows / 4;
class BandCheck {
  public:
    explicit BandCheck(const CancelToken* cancel) : cancel_(cancel) {}
    // After a turn of `worked` rows, `kept` of them written: false once cancelled.
    bool Turn(int32_t worked, int32_t kept) {
        kept_ += kept;
        worked_ += worked;
        if (worked_ < kRowsPerCheck) return true;
        return Report();
    }
    // Hands over the rows not yet counted (at the end of the bands); false once cancelled.
    bool Report() {
        worked_ = 0;
        if (!cancel_) return true;
        if (kept_ > 0) cancel_->AddRows(kept_);
        kept_ = 0;
        return !cancel_->Cancelled();
    }

  private:
    const CancelToken* cancel_;
    int32_t worked_ = 0, kept_ = 0;
};

constexpr uint32_t kColourMask = 0x00FFFFFF;  // blue, green and red of a 32-bit pixel

static_assert(std::endian::native == std::endian::little, "pixels read as blue in the low byte");

inline uint32_t ColourAt(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v & kColourMask;
}

// A colour's bit in DiffusionSetup::entryBits (a multiplicative hash to 12 bits).
inline uint32_t EntryBit(uint32_t colour) {
    return (colour * 0x9E3779B1u) >> 20;
}

// How a row's pixels get their strength: all the same; by their activity (DiffusionShape); or
// all the same but for the still exact pixels, which keep their entry (a shape whose strength
// is the same at every activity, as the default's is, where only stillness matters).
enum class Strengths { Same, ByActivity, SameButStill };

// One band: the rows [from, end) are diffused starting with no error, and the indices of the
// rows from `first` on are kept (the rows before only carry their error down). Collect: no index
// is kept, and each entry's wanted colours over [first, end) are summed into `demand` (r, g, b
// in 1/65536 of a level, then the count).
struct Band {
    Band(int32_t from, int32_t firstKept, int32_t endRow, int32_t width, bool collect,
         int64_t* sums)
        : y(from),
          first(firstKept),
          end(endRow),
          cur{std::vector<int32_t>(size_t(width + 2) * 3, 0)},
          next{std::vector<int32_t>(size_t(width + 2) * 3, 0)},
          scratch(collect || from < firstKept ? size_t(width) : 0),
          demand(sums),
          blocks(collect ? size_t(width + kDriftBlock - 1) / kDriftBlock * 6 : 0, 0) {}

    // The shaped diffusion's strength per pixel of the current row, or whether it is still.
    void Shape(size_t width) { strength.assign(width, 0); }
    void Still(size_t width) {
        still.assign(width, 0);
        flags.assign(width + 8, 0);
    }

    bool HasRows() const { return y < end; }
    int32_t KeptRow() const { return y >= first ? 1 : 0; }

    int32_t y, first, end;
    ErrorRow cur, next;
    std::vector<uint8_t> scratch;
    int64_t* demand;
    std::vector<int32_t> strength;
    // Per pixel of the row: 1 + the entry a still exact pixel keeps, else 0; and whether it is
    // still.
    std::vector<uint16_t> still;
    std::vector<uint8_t> flags;
    // The last still pixel's colour looked up (never a masked colour) and its value in `still`:
    // still pixels come in runs of one colour, which then cost one lookup.
    uint32_t stillColour = UINT32_MAX;
    uint16_t stillKeeps = 0;
    // Collecting: per block column of the kept rows since the last full block row, the sums of
    // the source's red, green and blue and of the entries'; and the drift so far.
    std::vector<int32_t> blocks;
    int32_t blockRows = 0;
    DiffusionDrift drift;
};

// The block's mean colour (sums of n pixels' 8-bit sRGB values) in CIELAB.
LabColor LabOfMean(const int32_t* sums, int32_t n) {
    double xyz[3] = {0, 0, 0};
    constexpr double kToXyz[3][3] = {{0.412453, 0.357580, 0.180423},
                                     {0.212671, 0.715160, 0.072169},
                                     {0.019334, 0.119193, 0.950227}};
    for (int32_t ch = 0; ch < 3; ++ch) {
        const double v = double(sums[ch]) / (255.0 * n);
        const double lin = v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
        for (int32_t k = 0; k < 3; ++k) xyz[k] += kToXyz[k][ch] * lin;
    }
    return XyzToLab(xyz[0], xyz[1], xyz[2]);
}

// Adds the finished block row's blocks to the band's drift and starts the next block row.
void FlushDrift(Band& b, int32_t width) {
    if (b.blockRows == 0) return;
    for (int32_t j = 0; j * kDriftBlock < width; ++j) {
        int32_t* sums = b.blocks.data() + size_t(j) * 6;
        const int32_t n = b.blockRows * std::min(kDriftBlock, width - j * kDriftBlock);
        const LabColor want = LabOfMean(sums, n), got = LabOfMean(sums + 3, n);
        const double d =
            std::sqrt((want.L - got.L) * (want.L - got.L) + (want.a - got.a) * (want.a - got.a) +
                      (want.b - got.b) * (want.b - got.b));
        b.drift.sum += std::llround(d * 65536.0);
        b.drift.blocks += 1;
        std::fill(sums, sums + 6, 0);
    }
    b.blockRows = 0;
}

// A still pixel exactly an entry, in a row of strengths: it keeps its entry.
constexpr int32_t kStillExact = -1;

// The strength of each pixel of row y, by its activity: the largest difference, on any channel,
// from its four neighbours (a neighbour outside the picture counts as the pixel itself); a still
// pixel (no activity) that is exactly an entry is kStillExact when flatExactStill. The
// activity in one pass over three rows that the compiler vectorises, then the table.
void ShapeRow(const DiffusionSetup& c, int32_t y, int32_t* strength) {
    const int32_t w = c.src.width;
    const uint8_t* row = c.src.row(y)[0];
    const uint8_t* up = c.src.row(std::max(y - 1, 0))[0];
    const uint8_t* down = c.src.row(std::min(y + 1, c.src.height - 1))[0];
    for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = row + size_t(x) * 4;
        const uint8_t* left = x > 0 ? p - 4 : p;
        const uint8_t* right = x + 1 < w ? p + 4 : p;
        const uint8_t* u = up + size_t(x) * 4;
        const uint8_t* d = down + size_t(x) * 4;
        int32_t a = 0;
        for (int32_t ch = 0; ch < 3; ++ch) {
            const int32_t v = p[ch];
            a = std::max({a, std::abs(v - left[ch]), std::abs(v - right[ch]), std::abs(v - u[ch]),
                          std::abs(v - d[ch])});
        }
        strength[x] = a;
    }
    for (int32_t x = 0; x < w; ++x) {
        const int32_t a = strength[x];
        const uint8_t* p = row + size_t(x) * 4;
        strength[x] = a == 0 && c.flatExactStill && c.map.IsEntry(p[2], p[1], p[0])
                          ? kStillExact
                          : c.strengthByActivity[a];
    }
}

// For each pixel of the band's row y, 1 + the entry it keeps when it is still (its colour, the
// reserved byte aside, that of its four neighbours, a neighbour outside the picture counting as
// the pixel itself: an activity of 0 in ShapeRow) and exactly an entry, else 0. Stillness by
// whole-pixel compares the compiler vectorises, then, eight pixels at a time, a lookup per run of
// still pixels of one colour that may be an entry's; all of it off the diffusion's path from one
// pixel to the next.
void StillRow(const DiffusionSetup& c, Band& b) {
    const int32_t w = c.src.width, y = b.y;
    const uint8_t* row = c.src.row(y)[0];
    const uint8_t* up = c.src.row(std::max(y - 1, 0))[0];
    const uint8_t* down = c.src.row(std::min(y + 1, c.src.height - 1))[0];
    uint8_t* flags = b.flags.data();
    // The first and last pixels, whose missing neighbour is themselves, then those between
    // without a test for the edges.
    for (const int32_t x : {0, w - 1}) {
        const size_t i = size_t(x) * 4;
        const uint32_t v = ColourAt(row + i);
        const uint32_t left = x > 0 ? ColourAt(row + i - 4) : v;
        const uint32_t right = x + 1 < w ? ColourAt(row + i + 4) : v;
        flags[x] = uint8_t((v == left) & (v == right) & (v == ColourAt(up + i)) &
                           (v == ColourAt(down + i)));
    }
    auto between = [&](int32_t x) {
        const size_t i = size_t(x) * 4;
        const uint32_t v = ColourAt(row + i);
        flags[x] = uint8_t((v == ColourAt(row + i - 4)) & (v == ColourAt(row + i + 4)) &
                           (v == ColourAt(up + i)) & (v == ColourAt(down + i)));
    };
    // Four at a time in the compiler's vectors (plain code where it has none).
    using Four = uint32_t __attribute__((vector_size(16)));
    auto four = [](const uint8_t* p) {
        Four v;
        std::memcpy(&v, p, sizeof v);
        return v & kColourMask;
    };
    int32_t at = 1;
    for (; at + 4 < w; at += 4) {
        const size_t i = size_t(at) * 4;
        const Four v = four(row + i);
        const Four same = (v == four(row + i - 4)) & (v == four(row + i + 4)) &
                          (v == four(up + i)) & (v == four(down + i));
        for (int32_t k = 0; k < 4; ++k) flags[at + k] = uint8_t(same[k] & 1);
    }
    for (; at + 1 < w; ++at) between(at);
    uint16_t* still = b.still.data();
    std::fill(still, still + w, uint16_t(0));
    for (int32_t x0 = 0; x0 < w; x0 += 8) {
        uint64_t eight;  // flags has 8 bytes of zeros past the row
        std::memcpy(&eight, flags + x0, 8);
        for (; eight != 0; eight &= eight - 1) {
            const int32_t x = x0 + std::countr_zero(eight) / 8;
            const uint32_t colour = ColourAt(row + size_t(x) * 4);
            const uint32_t bit = EntryBit(colour);
            if (!(c.entryBits[bit >> 6] >> (bit & 63) & 1)) continue;
            if (colour != b.stillColour) {
                const uint8_t* p = row + size_t(x) * 4;
                b.stillColour = colour;
                const uint8_t index = c.map.Nearest(p[2], p[1], p[0]);
                const RgbQuad& e = c.pal[index];
                b.stillKeeps = e.r == p[2] && e.g == p[1] && e.b == p[0] ? uint16_t(index + 1) : 0;
            }
            still[x] = b.stillKeeps;
        }
    }
}

template <bool Preserve, bool Collect, Strengths Mode, int Lanes>
void DiffuseRow(const DiffusionSetup& c, Band* const* bands) {
    constexpr bool Shaped = Mode == Strengths::ByActivity;
    constexpr bool StillOnly = Mode == Strengths::SameButStill;
    const int32_t w = c.src.width;
    const RgbQuad* const pal = c.pal;
    const uint8_t* s[Lanes];
    uint8_t* d[Lanes];
    int32_t* cur[Lanes];
    int32_t* next[Lanes];
    int64_t* demand[Lanes];
    int32_t* blocks[Lanes];
    bool kept[Lanes];
    int32_t x[Lanes], step[Lanes];
    const int32_t* strength[Lanes];
    const uint16_t* still[Lanes];
    // The error for the next pixel on the row stays in registers: it is on the path from one
    // pixel's lookup to the next one's, where a store and a load would add their delay.
    int32_t carry[Lanes][3];
    for (int l = 0; l < Lanes; ++l) {
        Band& b = *bands[l];
        s[l] = c.src.row(b.y)[0];
        kept[l] = b.y >= b.first;
        d[l] = Collect || !kept[l] ? b.scratch.data() : c.dst.row(b.y);
        const bool backwards = c.scan == DiffusionScan::Serpentine && (b.y & 1);
        step[l] = backwards ? -1 : 1;
        x[l] = backwards ? w - 1 : 0;
        std::fill(b.next.v.begin(), b.next.v.end(), 0);
        cur[l] = b.cur.at(0);
        next[l] = b.next.at(0);
        demand[l] = b.demand;
        blocks[l] = b.blocks.data();
        carry[l][0] = carry[l][1] = carry[l][2] = 0;
        if constexpr (Shaped) ShapeRow(c, b.y, b.strength.data());
        if constexpr (StillOnly) StillRow(c, b);
        strength[l] = b.strength.data();
        still[l] = b.still.data();
    }
    for (int32_t i = 0; i < w; ++i) {
#pragma GCC unroll 2
        for (int l = 0; l < Lanes; ++l) {
            const int32_t xl = x[l], st = step[l];
            x[l] += st;
            const uint8_t* p = s[l] + size_t(xl) * 4;
            const int32_t* in = cur[l] + xl * 3;
            if constexpr (Preserve) {
                if (c.map.IsEntry(p[2], p[1], p[0])) {
                    d[l][xl] = c.map.Nearest(p[2], p[1], p[0]);
                    carry[l][0] = carry[l][1] = carry[l][2] = 0;
                    continue;  // no error leaves an exact pixel
                }
            }
            if constexpr (Shaped || StillOnly) {
                bool keep = false;
                uint8_t index = 0;
                if constexpr (Shaped) {
                    keep = strength[l][xl] == kStillExact;
                    if (keep) index = c.map.Nearest(p[2], p[1], p[0]);
                } else if (const uint16_t kept1 = still[l][xl]; kept1 != 0) {
                    keep = true;
                    index = uint8_t(kept1 - 1);
                }
                if (keep) {
                    // It keeps its entry whatever reached it, and passes nothing on; the palette
                    // is asked for its own colour.
                    d[l][xl] = index;
                    if (Collect && kept[l]) {
                        int64_t* sum = demand[l] + size_t(index) * 4;
                        sum[0] += int64_t(p[2]) * kOne, sum[1] += int64_t(p[1]) * kOne;
                        sum[2] += int64_t(p[0]) * kOne, sum[3] += 1;
                        int32_t* block = blocks[l] + size_t(xl / kDriftBlock) * 6;
                        for (int32_t ch = 0; ch < 3; ++ch) {
                            block[ch] += p[2 - ch];
                            block[3 + ch] += p[2 - ch];
                        }
                    }
                    carry[l][0] = carry[l][1] = carry[l][2] = 0;
                    continue;
                }
            }
            int32_t wanted[3];
            for (int32_t ch = 0; ch < 3; ++ch)
                wanted[ch] = std::clamp(int32_t(p[2 - ch]) * kOne +
                                            std::clamp(in[ch] + carry[l][ch], -c.limit, c.limit),
                                        0, kTop);
            const uint8_t index = c.map.Nearest(uint8_t((wanted[0] + kOne / 2) >> 16),
                                                uint8_t((wanted[1] + kOne / 2) >> 16),
                                                uint8_t((wanted[2] + kOne / 2) >> 16));
            d[l][xl] = index;
            const int32_t entry[3] = {pal[index].r, pal[index].g, pal[index].b};
            if (Collect && kept[l]) {
                int64_t* sum = demand[l] + size_t(index) * 4;
                sum[0] += wanted[0], sum[1] += wanted[1], sum[2] += wanted[2], sum[3] += 1;
                int32_t* block = blocks[l] + size_t(xl / kDriftBlock) * 6;
                for (int32_t ch = 0; ch < 3; ++ch) {
                    block[ch] += p[2 - ch];
                    block[3 + ch] += entry[ch];
                }
            }
            int32_t* below = next[l] + xl * 3;
            int32_t* belowAhead = below + st * 3;
            int32_t* belowBehind = below - st * 3;
            const int32_t strength256 = Shaped ? strength[l][xl] : c.strength256;
            for (int32_t ch = 0; ch < 3; ++ch) {
                // strength x error in 1/4096 of a level, so that its sixteenths are whole in
                // 1/65536; at full strength that is (error + 8) >> 4, without the wide multiply.
                const int32_t error = wanted[ch] - entry[ch] * kOne;
                const int32_t k = strength256 == 256
                                      ? (error + 8) >> 4
                                      : int32_t((int64_t(error) * strength256 + 2048) >> 12);
                carry[l][ch] = 7 * k;
                belowBehind[ch] += 3 * k;
                below[ch] += 5 * k;
                belowAhead[ch] += k;
            }
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        Band& b = *bands[l];
        if (Collect && kept[l] && (++b.blockRows == kDriftBlock || b.y + 1 == b.end))
            FlushDrift(b, w);
        std::swap(b.cur, b.next);
        ++b.y;
    }
}

// Diffuses one band, or two side by side while both have rows left. Keeping exact colours adds a
// branch per pixel that no predictor guesses, which costs more than taking turns gains there.
template <bool Preserve, bool Collect, Strengths Mode>
void DiffuseBands(const DiffusionSetup& c, Band* a, Band* b) {
    BandCheck check(c.cancel);
    if constexpr (!Preserve) {
        Band* both[2] = {a, b};
        while (b && a->HasRows() && b->HasRows()) {
            const int32_t kept = a->KeptRow() + b->KeptRow();
            DiffuseRow<Preserve, Collect, Mode, 2>(c, both);
            if (!check.Turn(2, kept)) return;
        }
    }
    for (Band* one : {a, b})
        while (one && one->HasRows()) {
            const int32_t kept = one->KeptRow();
            DiffuseRow<Preserve, Collect, Mode, 1>(c, &one);
            if (!check.Turn(1, kept)) return;
        }
    check.Report();
}

template <bool Collect, Strengths Mode>
void DiffuseBands(const DiffusionSetup& c, bool preserve, Band* a, Band* b) {
    if (preserve)
        DiffuseBands<true, Collect, Mode>(c, a, b);
    else
        DiffuseBands<false, Collect, Mode>(c, a, b);
}

template <bool Collect>
void DiffuseBands(const DiffusionSetup& c, bool preserve, Band* a, Band* b) {
    const size_t w = size_t(c.src.width);
    if (!c.strengthByActivity) {
        DiffuseBands<Collect, Strengths::Same>(c, preserve, a, b);
    } else if (c.strength256 >= 0) {
        // The shape gives every activity the same strength (c.strength256): only stillness
        // tells pixels apart.
        a->Still(w);
        if (b) b->Still(w);
        DiffuseBands<Collect, Strengths::SameButStill>(c, preserve, a, b);
    } else {
        a->Shape(w);
        if (b) b->Shape(w);
        DiffuseBands<Collect, Strengths::ByActivity>(c, preserve, a, b);
    }
}

// Sets up c for `shape`: its table of strengths by activity (held by `table`) when they differ,
// else the one strength, with only the still exact pixels told apart (or none, without
// stillExact).
void UseShape(DiffusionSetup& c, std::array<int32_t, 256>& table, std::span<const RgbQuad> palette,
              float strength, const DiffusionShape& shape) {
    table = ShapedStrengths(palette, strength, shape);
    const bool same =
        std::all_of(table.begin(), table.end(), [&](int32_t s) { return s == table[0]; });
    if (same) {
        c.strength256 = table[0];
        if (!shape.stillExact) return;  // plain diffusion at that strength
    } else {
        c.strength256 = -1;  // by activity
    }
    c.strengthByActivity = table.data();
    c.flatExactStill = shape.stillExact;
    for (const RgbQuad& e : palette) {
        const uint32_t bit = EntryBit(uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b);
        c.entryBits[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
}

int32_t StrengthOf(float strength) {
    return int32_t(std::lround(double(strength) * 256.0));
}

// The rows of band i: [from, end), kept from `first` on.
struct BandRows {
    int32_t from, first, end;
};

BandRows RowsOfBand(int32_t i, int32_t height) {
    const int32_t first = i * kDiffusionBandRows;
    return {std::max(0, first - kDiffusionWarmRows), first,
            std::min(first + kDiffusionBandRows, height)};
}

// Runs body(i, j) for every band of the picture, two at a time (j is -1 when band i has no
// partner). With threads above 1 and a picture large enough, two threads take the pairs in turn
// from a shared counter (pairs cost alike, so neither waits long for the other); a picture of
// fewer than four bands gives each thread one band instead. No pair starts once the token is
// cancelled (the bodies look at it within their bands too). False when a band ran out of memory.
template <class Body>
bool ForEachBand(const PixelView32& src, int32_t threads, const CancelToken& cancel, Body&& body) {
    const int32_t bands = (src.height + kDiffusionBandRows - 1) / kDiffusionBandRows;
    const bool split = threads > 1 && bands > 1 &&
                       size_t(src.width) * size_t(src.height) * 5 >= RowBands::kMinBytes;
    const int32_t perTurn = split && bands < 4 ? 1 : 2;
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            for (int32_t i = next.fetch_add(perTurn); i < bands && !failed && !cancel.Cancelled();
                 i = next.fetch_add(perTurn))
                body(i, perTurn == 2 && i + 1 < bands ? i + 1 : -1);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    std::thread second;
    if (split) {
        try {
            second = std::thread(work);
        } catch (...) {
            // one thread does every band
        }
    }
    work();
    if (second.joinable()) second.join();
    return !failed;
}

// The published kernels.
constexpr DiffusionTap kFloydSteinbergTaps[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
constexpr DiffusionTap kAtkinsonTaps[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1},
                                          {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
constexpr DiffusionTap kBurkesTaps[] = {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4},
                                        {0, 1, 8}, {1, 1, 4}, {2, 1, 2}};
constexpr DiffusionTap kJarvisJudiceNinkeTaps[] = {{1, 0, 7},  {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5},
                                                   {0, 1, 7},  {1, 1, 5}, {2, 1, 3},  {-2, 2, 1},
                                                   {-1, 2, 3}, {0, 2, 5}, {1, 2, 3},  {2, 2, 1}};
constexpr DiffusionTap kStuckiTaps[] = {{1, 0, 8},  {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4},
                                        {0, 1, 8},  {1, 1, 4}, {2, 1, 2},  {-2, 2, 1},
                                        {-1, 2, 2}, {0, 2, 4}, {1, 2, 2},  {2, 2, 1}};
constexpr DiffusionTap kSierra3Taps[] = {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5},
                                         {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3},  {1, 2, 2}};
constexpr DiffusionTap kSierra2Taps[] = {{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2},
                                         {0, 1, 3}, {1, 1, 2}, {2, 1, 1}};
constexpr DiffusionTap kSierraLiteTaps[] = {{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}};

// Rows of error ahead of the pixel: this one and the two below; two pixels of margin each side.
constexpr int32_t kKernelRows = 3;
constexpr int32_t kKernelMargin = 2;

// What every band of one diffusion with a kernel table shares.
struct KernelSetup {
    const PixelView32& src;
    const PixelView8& dst;
    const RgbQuad* pal;
    const NearestColorMap& map;
    int32_t strength256;
    int32_t limit;
    int32_t divisor;
    std::span<const DiffusionTap> taps;
    const CancelToken* cancel;
};

struct KernelBand {
    KernelBand(int32_t from, int32_t firstKept, int32_t endRow, int32_t width)
        : y(from), first(firstKept), end(endRow), scratch(size_t(width)) {
        for (std::vector<int32_t>& r : rows) r.assign(size_t(width + 2 * kKernelMargin) * 3, 0);
    }
    bool HasRows() const { return y < end; }
    int32_t KeptRow() const { return y >= first ? 1 : 0; }
    int32_t* at(int32_t row, int32_t x) {
        return rows[size_t(row)].data() + size_t(x + kKernelMargin) * 3;
    }

    int32_t y, first, end;
    std::vector<int32_t> rows[kKernelRows];  // the error reaching this row, then the next two
    std::vector<uint8_t> scratch;
};

// floor(a / b) for b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return q - (a % b != 0 && a < 0);
}

// One row of each of Lanes bands, their pixels taken in turn, as DiffuseRow does.
template <bool Preserve, int Lanes>
void DiffuseKernelRow(const KernelSetup& c, KernelBand* const* bands) {
    const int32_t w = c.src.width;
    const RgbQuad* const pal = c.pal;
    const int64_t scale = int64_t(256) * c.divisor, half = int64_t(128) * c.divisor;
    const size_t tapCount = c.taps.size();
    const uint8_t* s[Lanes];
    uint8_t* d[Lanes];
    int32_t x[Lanes], step[Lanes];
    // Per tap, its offset from the pixel's slot in its row of errors (mirrored on rows scanned
    // backwards) and the row.
    int32_t* rowOf[Lanes][kKernelRows];
    ptrdiff_t offset[Lanes][12];
    for (int l = 0; l < Lanes; ++l) {
        KernelBand& b = *bands[l];
        s[l] = c.src.row(b.y)[0];
        d[l] = b.y >= b.first ? c.dst.row(b.y) : b.scratch.data();
        const bool backwards = b.y & 1;
        step[l] = backwards ? -1 : 1;
        x[l] = backwards ? w - 1 : 0;
        for (int32_t r = 0; r < kKernelRows; ++r) rowOf[l][r] = b.at(r, 0);
        for (size_t t = 0; t < tapCount; ++t) offset[l][t] = ptrdiff_t(c.taps[t].dx) * step[l] * 3;
    }
    for (int32_t i = 0; i < w; ++i) {
        for (int l = 0; l < Lanes; ++l) {
            const int32_t xl = x[l];
            x[l] += step[l];
            const uint8_t* p = s[l] + size_t(xl) * 4;
            if constexpr (Preserve) {
                if (c.map.IsEntry(p[2], p[1], p[0])) {
                    d[l][xl] = c.map.Nearest(p[2], p[1], p[0]);
                    continue;  // no error leaves an exact pixel
                }
            }
            const int32_t* in = rowOf[l][0] + xl * 3;
            int32_t wanted[3];
            for (int32_t ch = 0; ch < 3; ++ch)
                wanted[ch] = std::clamp(
                    int32_t(p[2 - ch]) * kOne + std::clamp(in[ch], -c.limit, c.limit), 0, kTop);
            const uint8_t index = c.map.Nearest(uint8_t((wanted[0] + kOne / 2) >> 16),
                                                uint8_t((wanted[1] + kOne / 2) >> 16),
                                                uint8_t((wanted[2] + kOne / 2) >> 16));
            d[l][xl] = index;
            const int32_t entry[3] = {pal[index].r, pal[index].g, pal[index].b};
            int32_t k[3];
            for (int32_t ch = 0; ch < 3; ++ch)
                k[ch] = int32_t(
                    FloorDiv(int64_t(wanted[ch] - entry[ch] * kOne) * c.strength256 + half, scale));
            for (size_t t = 0; t < tapCount; ++t) {
                int32_t* e = rowOf[l][c.taps[t].dy] + xl * 3 + offset[l][t];
                const int32_t weight = c.taps[t].weight;
                e[0] += weight * k[0], e[1] += weight * k[1], e[2] += weight * k[2];
            }
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        KernelBand& b = *bands[l];
        std::rotate(b.rows, b.rows + 1, b.rows + kKernelRows);
        std::fill(b.rows[kKernelRows - 1].begin(), b.rows[kKernelRows - 1].end(), 0);
        ++b.y;
    }
}

template <bool Preserve>
void DiffuseKernelBands(const KernelSetup& c, KernelBand* a, KernelBand* b) {
    BandCheck check(c.cancel);
    if constexpr (!Preserve) {
        KernelBand* both[2] = {a, b};
        while (b && a->HasRows() && b->HasRows()) {
            const int32_t kept = a->KeptRow() + b->KeptRow();
            DiffuseKernelRow<Preserve, 2>(c, both);
            if (!check.Turn(2, kept)) return;
        }
    }
    for (KernelBand* one : {a, b})
        while (one && one->HasRows()) {
            const int32_t kept = one->KeptRow();
            DiffuseKernelRow<Preserve, 1>(c, &one);
            if (!check.Turn(1, kept)) return;
        }
    check.Report();
}

}  // namespace

const DiffusionKernelTable& KernelTable(DiffusionKernel kernel) {
    static constexpr DiffusionKernelTable kTables[] = {
        {16, kFloydSteinbergTaps},    {8, kAtkinsonTaps},   {32, kBurkesTaps},
        {48, kJarvisJudiceNinkeTaps}, {42, kStuckiTaps},    {32, kSierra3Taps},
        {16, kSierra2Taps},           {4, kSierraLiteTaps},
    };
    return kTables[std::clamp(int32_t(kernel), 0, int32_t(std::size(kTables)) - 1)];
}

Status DiffuseErrors(const PixelView32& src, const PixelView8& dst,
                     std::span<const RgbQuad> palette, const NearestColorMap& map,
                     DiffusionKernel kernel, float strength, bool preserveExact,
                     double limitPerSpacing, int32_t threads, const CancelToken& cancel) {
    if (kernel == DiffusionKernel::FloydSteinberg)
        return FloydSteinberg(src, dst, palette, map, strength, preserveExact,
                              DiffusionScan::Serpentine, limitPerSpacing, threads, cancel);
    if (Status s = CheckDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "dither strength must be between 0 and 1");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    if (!(limitPerSpacing >= 0.0))
        return Status(ErrorCode::InvalidArgument, "the carry limit cannot be negative");
    const DiffusionKernelTable& table = KernelTable(kernel);
    const KernelSetup setup{src,
                            dst,
                            palette.data(),
                            map,
                            StrengthOf(strength),
                            DiffusionCarryLimit(palette, limitPerSpacing),
                            table.divisor,
                            table.taps,
                            &cancel};
    const bool done = ForEachBand(src, threads, cancel, [&](int32_t i, int32_t j) {
        const BandRows r = RowsOfBand(i, src.height);
        KernelBand a(r.from, r.first, r.end, src.width);
        std::optional<KernelBand> b;
        if (j >= 0) {
            const BandRows q = RowsOfBand(j, src.height);
            b.emplace(q.from, q.first, q.end, src.width);
        }
        KernelBand* second = b ? &*b : nullptr;
        if (preserveExact)
            DiffuseKernelBands<true>(setup, &a, second);
        else
            DiffuseKernelBands<false>(setup, &a, second);
    });
    if (!done) return Status(ErrorCode::OutOfMemory, "out of memory for the error rows");
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    return Status::Ok();
}

int32_t DiffusionCarryLimit(std::span<const RgbQuad> palette, double limitPerSpacing) {
    // Beyond 256 levels a limit no longer limits anything.
    const double limit = std::min(limitPerSpacing * BlueNoise::PaletteSpacing(palette), 256.0);
    return int32_t(std::lround(limit * 65536.0));
}

Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan, int32_t threads,
                      const CancelToken& cancel) {
    return FloydSteinberg(src, dst, palette, map, strength, preserveExact, scan,
                          kCarryLimitPerSpacing, threads, cancel);
}

namespace {

Status Diffuse(const PixelView32& src, const PixelView8& dst, std::span<const RgbQuad> palette,
               const NearestColorMap& map, float strength, bool preserveExact, DiffusionScan scan,
               double limitPerSpacing, const DiffusionShape* shape, int32_t threads,
               const CancelToken& cancel) {
    if (Status s = CheckDitherArguments(src, dst, palette, map); !s.ok()) return s;
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "dither strength must be between 0 and 1");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    if (!(limitPerSpacing >= 0.0))
        return Status(ErrorCode::InvalidArgument, "the carry limit cannot be negative");
    const int32_t limit = DiffusionCarryLimit(palette, limitPerSpacing);
    const int32_t strength256 = StrengthOf(strength);
    DiffusionSetup setup{src, dst, palette.data(), map, strength256, limit, scan};
    setup.cancel = &cancel;
    std::array<int32_t, 256> table{};
    if (shape) UseShape(setup, table, palette, strength, *shape);
    const bool done = ForEachBand(src, threads, cancel, [&](int32_t i, int32_t j) {
        const BandRows r = RowsOfBand(i, src.height);
        Band a(r.from, r.first, r.end, src.width, false, nullptr);
        std::optional<Band> b;
        if (j >= 0) {
            const BandRows q = RowsOfBand(j, src.height);
            b.emplace(q.from, q.first, q.end, src.width, false, nullptr);
        }
        DiffuseBands<false>(setup, preserveExact, &a, b ? &*b : nullptr);
    });
    if (!done) return Status(ErrorCode::OutOfMemory, "out of memory for the error rows");
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    return Status::Ok();
}

}  // namespace

Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan, double limitPerSpacing,
                      int32_t threads, const CancelToken& cancel) {
    return Diffuse(src, dst, palette, map, strength, preserveExact, scan, limitPerSpacing, nullptr,
                   threads, cancel);
}

std::array<int32_t, 256> ShapedStrengths(std::span<const RgbQuad> palette, float strength,
                                         const DiffusionShape& shape) {
    const double spacing = BlueNoise::PaletteSpacing(palette);
    // In whole numbers from here, so that the reference follows them exactly: the bounds in
    // 1/16 of a level, the busy strength in 1/256, the slope between rounded halves up.
    const int64_t calm = int64_t(std::floor(shape.calm * spacing * 16.0 + 0.5));
    const int64_t busy = std::max(calm + 1, int64_t(std::floor(shape.busy * spacing * 16.0 + 0.5)));
    const int64_t low = int64_t(std::floor(shape.busyStrength * 256.0 + 0.5));
    const int64_t s256 = StrengthOf(strength);
    std::array<int32_t, 256> table{};
    for (int64_t a = 0; a < 256; ++a) {
        const int64_t a16 = a * 16;
        const int64_t f = a16 <= calm   ? 256
                          : a16 >= busy ? low
                                        : low + ((256 - low) * (busy - a16) * 2 + (busy - calm)) /
                                                    (2 * (busy - calm));
        table[size_t(a)] = int32_t((s256 * f + 128) >> 8);
    }
    return table;
}

Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, const DiffusionShape& shape, int32_t threads,
                      const CancelToken& cancel) {
    return Diffuse(src, dst, palette, map, strength, preserveExact, kDefaultDiffusionScan,
                   shape.limitPerSpacing, &shape, threads, cancel);
}

Status AddDiffusionDemand(const PixelView32& src, std::span<const RgbQuad> palette,
                          const NearestColorMap& map, float strength, std::vector<int64_t>& demand,
                          int32_t threads, const DiffusionShape* shape, DiffusionDrift* drift,
                          const CancelToken& cancel) {
    if (palette.empty() || palette.size() > 256 || !map.BuiltFrom(palette))
        return Status(ErrorCode::InvalidArgument, "the map was not built from this palette");
    if (!(strength >= 0.0f && strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "dither strength must be between 0 and 1");
    if (demand.size() != palette.size() * 4)
        return Status(ErrorCode::InvalidArgument, "four sums per entry");
    if (src.width <= 0 || src.height <= 0) return Status::Ok();
    const int32_t limit =
        DiffusionCarryLimit(palette, shape ? shape->limitPerSpacing : kCarryLimitPerSpacing);
    const int32_t strength256 = StrengthOf(strength);
    // One set of sums per band, added in band order: whole numbers, so the total is the same
    // however the bands were shared out.
    const int32_t bandCount = (src.height + kDiffusionBandRows - 1) / kDiffusionBandRows;
    std::vector<std::vector<int64_t>> sums;
    std::vector<DiffusionDrift> drifts;
    try {
        sums.assign(size_t(bandCount), std::vector<int64_t>(demand.size(), 0));
        drifts.resize(size_t(bandCount));
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the demand sums");
    }
    const PixelView8 none{};
    DiffusionSetup setup{src, none, palette.data(), map, strength256, limit, kDefaultDiffusionScan};
    setup.cancel = &cancel;
    std::array<int32_t, 256> table{};
    if (shape) UseShape(setup, table, palette, strength, *shape);
    const bool done = ForEachBand(src, threads, cancel, [&](int32_t i, int32_t j) {
        const BandRows r = RowsOfBand(i, src.height);
        Band a(r.from, r.first, r.end, src.width, true, sums[size_t(i)].data());
        std::optional<Band> b;
        if (j >= 0) {
            const BandRows q = RowsOfBand(j, src.height);
            b.emplace(q.from, q.first, q.end, src.width, true, sums[size_t(j)].data());
        }
        DiffuseBands<true>(setup, false, &a, b ? &*b : nullptr);
        drifts[size_t(i)] = a.drift;
        if (b) drifts[size_t(j)] = b->drift;
    });
    if (!done) return Status(ErrorCode::OutOfMemory, "out of memory for the error rows");
    if (cancel.Cancelled()) return CancelToken::CancelledStatus();
    for (const std::vector<int64_t>& band : sums)
        for (size_t i = 0; i < demand.size(); ++i) demand[i] += band[i];
    if (drift)
        for (const DiffusionDrift& d : drifts) drift->sum += d.sum, drift->blocks += d.blocks;
    return Status::Ok();
}
