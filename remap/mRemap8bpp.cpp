#include "remap/mRemap8bpp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "imaging/RowBands.h"

// The loops read a 32-bpp pixel as one little-endian word: blue in bits 0-7, green 8-15, red
// 16-23.
static_assert(std::endian::native == std::endian::little);

namespace mRemap8bpp {
namespace {

// The ordered-dither base matrix, [row phase][column phase]: floor(B * 51 / 64) of the 8 x 8
// Bayer index matrix B, so values 0..50 centred on 25 (some occur twice).
constexpr int32_t kBase[8][8] = {
    {0, 25, 6, 31, 1, 27, 7, 33},   {38, 12, 44, 19, 39, 14, 46, 20},
    {9, 35, 3, 28, 11, 36, 4, 30},  {47, 22, 41, 15, 49, 23, 43, 17},
    {2, 27, 8, 34, 0, 26, 7, 32},   {40, 15, 47, 21, 39, 13, 45, 19},
    {11, 37, 5, 31, 10, 35, 3, 29}, {50, 24, 43, 18, 48, 23, 42, 16},
};

// One palette kind's tables. A channel value v (-a .. 255 + a) has the level level[v + a]; the
// loops read the level pre-multiplied by its channel's weight in the index (offR/offG/offB, the
// same values times 1, 16, 256 for the cube and 1, L, L*L for the halftone table), so that an
// index costs three reads and two additions. The reach a covers every threshold, so the dithered
// loops look up v + t without clamping.
//
// The same level function also has an arithmetic form that vector units evaluate eight pixels
// at a time in 16-bit lanes: q = v + add + bias * width, multiplied by `mul` keeping the high
// 16 bits (a division by the level width), minus `bias`, clamped to 0..top. The bias keeps q
// positive for every v down to -reach, so the clamps work on the small level numbers.
// Compile-time checks below prove the two forms equal over every value the tables cover.
struct LevelMath {
    int32_t add = 0, width = 0, mul = 0, top = 0, bias = 0, reach = 0;
    int32_t wG = 0, wB = 0;  // weights of the green and blue levels in the cell number
};

// L = 0 is the 16-level grid of the Optimal palette (reach up to 68 at two entries), L = 2..6
// the Halftone grids (reach 126, 64, 43, 32, 26).
constexpr LevelMath MathFor(int32_t L) {
    constexpr int32_t kHalftoneReach[7] = {0, 0, 126, 64, 43, 32, 26};
    LevelMath m;
    m.add = L == 0 ? 8 : 128 / (L - 1);
    m.width = L == 0 ? 17 : 256 / (L - 1);
    m.mul = (65536 + m.width - 1) / m.width;  // 65536 / width rounded up
    const int32_t levels = L == 0 ? 16 : L;
    m.top = levels - 1;
    m.reach = L == 0 ? 68 : kHalftoneReach[L];
    m.bias = std::max(0, (m.reach - m.add + m.width - 1) / m.width);
    m.wG = levels;
    m.wB = levels * levels;
    return m;
}

// The arithmetic level of v, as the loops compute it.
constexpr int32_t MathLevel(const LevelMath& m, int32_t v) {
    const uint32_t q = uint32_t(v + m.add + m.bias * m.width);
    const int32_t l = int32_t((q * uint32_t(m.mul)) >> 16) - m.bias;
    return std::clamp(l, 0, m.top);
}

constexpr bool MathAgrees(int32_t L) {
    const LevelMath m = MathFor(L);
    if (m.bias * m.width + m.add < m.reach) return false;                // q would go negative
    if (255 + m.reach + m.add + m.bias * m.width > 65535) return false;  // q must fit 16 bits
    for (int32_t v = -m.reach; v <= 255 + m.reach; ++v)
        if (MathLevel(m, v) != std::clamp((v + m.add) / m.width, 0, m.top)) return false;
    return true;
}
static_assert(MathAgrees(0) && MathAgrees(2) && MathAgrees(3) && MathAgrees(4) && MathAgrees(5) &&
              MathAgrees(6));

struct KindTables {
    SetupInfo info;
    std::vector<int32_t> level;
    std::vector<int32_t> offR, offG, offB;
    int32_t grid = 0;          // 0: the 16-level grid; 2..6: Halftone levels
    bool mathIsExact = false;  // the arithmetic form agrees with the level table
    bool ready() const { return !level.empty(); }
    // Pointers to the entries of v = 0.
    const int32_t* r0() const { return offR.data() + info.a; }
    const int32_t* g0() const { return offG.data() + info.a; }
    const int32_t* b0() const { return offB.data() + info.a; }
};

}  // namespace

// The tables of one palette kind, immutable once built. The Optimal kind holds its level tables
// and the lookup cube; the Halftone kind its level tables and its index table.
struct RemapTables::Data {
    PaletteKind kind = PaletteKind::Optimal;
    KindTables levels;
    // Optimal: nearest palette entry of grid point (17r, 17g, 17b) at r + 16g + 256b.
    // Halftone: cell b*L*L + g*L + r holds that same position, the entry order of the Halftone
    // palette (blue slowest, red fastest).
    std::vector<uint8_t> table;
    bool identityIndex = false;  // table[i] == i for every cell (the Halftone grids)
};

namespace {

// Nearest integer, halves to even.
int32_t RoundHalfEven(double v) {
    return int32_t(std::nearbyint(v));
}

// T[r][c] = round((M[r][c] - 25) * s): centred on 0, reaching +-round(25 s).
void BuildThresholds(int32_t (&T)[8][8], float s) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) T[r][c] = RoundHalfEven(double(kBase[r][c] - 25) * double(s));
}

// The level table for v = -a .. 255 + a from a level function, its three pre-multiplied copies,
// and whether the arithmetic form of `grid` matches it.
template <class LevelOf>
void BuildLevels(KindTables& k, LevelOf levelOf, int32_t mulG, int32_t mulB, int32_t grid) {
    const int32_t a = k.info.a;
    const size_t n = size_t(256 + 2 * a);
    k.level.resize(n);
    k.offR.resize(n);
    k.offG.resize(n);
    k.offB.resize(n);
    for (int32_t v = -a; v <= 255 + a; ++v) {
        const int32_t l = levelOf(v);
        const size_t i = size_t(v + a);
        k.level[i] = l;
        k.offR[i] = l;
        k.offG[i] = l * mulG;
        k.offB[i] = l * mulB;
    }
    k.grid = grid;
    const LevelMath m = MathFor(grid);
    k.mathIsExact = a <= m.reach;
    for (int32_t v = -a; v <= 255 + a && k.mathIsExact; ++v)
        k.mathIsExact = MathLevel(m, v) == k.level[size_t(v + a)];
}

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The borrowed pixel memory of one remap: source rows of 4-byte pixels, target rows of index
// bytes, and the loop bounds.
struct Views {
    const uint8_t* src;
    ptrdiff_t srcStride;
    uint8_t* dst;
    ptrdiff_t dstStride;
    int32_t width, height;
};

// The one loop behind all four mappings. Plain: index = table[offR[R] + offG[G] + offB[B]].
// Dithered: the threshold t of the pixel's phase is added to all three channels first; with
// Preserve, a pixel whose plain entry holds exactly its colour keeps that entry.
template <bool Dither, bool Preserve>
void MapLoop(const Views& v, const KindTables& k, const uint8_t* table, const uint32_t* pal32) {
    const int32_t* offR = k.r0();
    const int32_t* offG = k.g0();
    const int32_t* offB = k.b0();
    const int32_t w = v.width;
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* s = v.src + ptrdiff_t(y) * v.srcStride;
        uint8_t* d = v.dst + ptrdiff_t(y) * v.dstStride;
        if constexpr (!Dither) {
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t p = Load32(s + 4 * x);
                d[x] = table[offR[(p >> 16) & 255] + offG[(p >> 8) & 255] + offB[p & 255]];
            }
        } else {
            const int32_t* trow = k.info.T[y & 7];
            auto one = [&](int32_t x, int32_t t) {
                const uint32_t p = Load32(s + 4 * x);
                const int32_t R = int32_t((p >> 16) & 255), G = int32_t((p >> 8) & 255),
                              B = int32_t(p & 255);
                if constexpr (Preserve) {
                    const uint8_t m = table[offR[R] + offG[G] + offB[B]];
                    if (((p ^ pal32[m]) & 0x00FFFFFFu) == 0) {
                        d[x] = m;
                        return;
                    }
                }
                d[x] = table[offR[R + t] + offG[G + t] + offB[B + t]];
            };
            // Blocks of eight columns: the column phase is the position in the block.
            int32_t x = 0;
            for (; x + 8 <= w; x += 8)
                for (int32_t c = 0; c < 8; ++c) one(x + c, trow[c]);
            for (int32_t c = 0; x < w; ++x, ++c) one(x, trow[c]);
        }
    }
}

// The vector form of the four mappings, a chunk of a row at a time. Pass one computes each
// pixel's cell number (the linear position of its three levels) with the arithmetic level
// function, eight pixels per instruction; pass two reads the index of each cell from the cube,
// packing eight indices into one store. The Halftone index table holds its own position in
// every cell, so its cell numbers are already the indices (pass two just narrows them).
constexpr int32_t kChunk = 1024;  // a multiple of 8, so every chunk starts at column phase 0

template <bool Dither, int32_t Grid>
void Cells(const uint8_t* __restrict s, int32_t n, const int16_t* __restrict t,
           uint16_t* __restrict cell) {
    // 16-bit lanes throughout: the division is one high-half multiply per 8 pixels and the
    // clamps are signed 16-bit minimum and maximum.
    static constexpr LevelMath m = MathFor(Grid);
    static constexpr uint16_t kOffset = uint16_t(m.add + m.bias * m.width), kMul = uint16_t(m.mul);
    static constexpr int16_t kBias = int16_t(m.bias), kTop = int16_t(m.top), kZero = 0;
    auto level = [](int16_t v) -> int16_t {
        const uint16_t q = uint16_t(uint16_t(v) + kOffset);
        int16_t l = int16_t(int16_t((uint32_t(q) * kMul) >> 16) - kBias);
        if constexpr (Dither) l = std::max(l, kZero);  // plain values are never below 0
        return std::min(l, kTop);
    };
    for (int32_t x = 0; x < n; ++x) {
        const int16_t tx = Dither ? t[x] : int16_t(0);
        const int16_t lb = level(int16_t(s[4 * x] + tx));
        const int16_t lg = level(int16_t(s[4 * x + 1] + tx));
        const int16_t lr = level(int16_t(s[4 * x + 2] + tx));
        cell[x] = uint16_t(lr + m.wG * lg + m.wB * lb);
    }
}

void Gather(const uint16_t* __restrict cell, int32_t n, const uint8_t* __restrict table,
            uint8_t* __restrict d) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t packed = 0;
        for (int32_t k = 0; k < 8; ++k) packed |= uint64_t(table[cell[x + k]]) << (8 * k);
        std::memcpy(d + x, &packed, 8);
    }
    for (; x < n; ++x) d[x] = table[cell[x]];
}

void Narrow(const uint16_t* __restrict cell, int32_t n, uint8_t* __restrict d) {
    for (int32_t x = 0; x < n; ++x) d[x] = uint8_t(cell[x]);
}

// Keeps the plain index where its palette entry is exactly the pixel's colour. Both indices
// are looked up and one is selected without a branch: on a photograph the test fails at
// random places, which a branch would mispredict.
template <bool Identity>
void GatherPreserve(const uint8_t* __restrict s, const uint16_t* __restrict plain,
                    const uint16_t* __restrict dithered, int32_t n, const uint8_t* __restrict table,
                    const uint32_t* __restrict pal32, uint8_t* __restrict d) {
    for (int32_t x = 0; x < n; ++x) {
        const uint8_t m = Identity ? uint8_t(plain[x]) : table[plain[x]];
        const uint8_t t = Identity ? uint8_t(dithered[x]) : table[dithered[x]];
        const bool exact = ((Load32(s + 4 * x) ^ pal32[m]) & 0x00FFFFFFu) == 0;
        d[x] = exact ? m : t;
    }
}

// Identity: the cell numbers are the indices (the Halftone grids); else they index `table`.
template <bool Dither, bool Preserve, int32_t Grid>
void VectorLoop(const Views& v, const KindTables& k, const uint8_t* table, const uint32_t* pal32) {
    constexpr bool Identity = Grid != 0;
    // The thresholds of each row phase laid out along a chunk.
    alignas(16) int16_t thresholds[8][kChunk];
    if constexpr (Dither)
        for (int32_t p = 0; p < 8; ++p)
            for (int32_t x = 0; x < kChunk; ++x) thresholds[p][x] = int16_t(k.info.T[p][x & 7]);
    alignas(16) uint16_t cells[kChunk];
    alignas(16) uint16_t plain[Preserve ? kChunk : 1];
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t* s = v.src + ptrdiff_t(y) * v.srcStride;
        uint8_t* d = v.dst + ptrdiff_t(y) * v.dstStride;
        for (int32_t x0 = 0; x0 < v.width; x0 += kChunk) {
            const int32_t n = std::min(kChunk, v.width - x0);
            const uint8_t* sx = s + ptrdiff_t(x0) * 4;
            Cells<Dither, Grid>(sx, n, Dither ? thresholds[y & 7] : nullptr, cells);
            if constexpr (Preserve) {
                Cells<false, Grid>(sx, n, nullptr, plain);
                GatherPreserve<Identity>(sx, plain, cells, n, table, pal32, d + x0);
            } else if constexpr (Identity) {
                Narrow(cells, n, d + x0);
            } else {
                Gather(cells, n, table, d + x0);
            }
        }
    }
}

template <int32_t Grid>
void VectorPicture(const Views& v, const KindTables& k, const uint8_t* table, bool dither,
                   bool preserve, const uint32_t* pal32) {
    if (!dither) return VectorLoop<false, false, Grid>(v, k, table, pal32);
    if (!preserve) return VectorLoop<true, false, Grid>(v, k, table, pal32);
    VectorLoop<true, true, Grid>(v, k, table, pal32);
}

bool IsIdentity(const std::vector<uint8_t>& t) {
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] != uint8_t(i)) return false;
    return true;
}

// Picks the loop once for the whole picture: the vector form where the set-up found it exact
// (and, for the Halftone grids, the index table is its own position), else the table form.
void MapPicture(const Views& v, const RemapTables::Data& d, bool dither, bool preserve,
                bool tableLoopsOnly, const uint32_t* pal32) {
    const KindTables& k = d.levels;
    const uint8_t* table = d.table.data();
    const bool vector = k.mathIsExact && !tableLoopsOnly && (k.grid == 0 || d.identityIndex);
    if (vector) {
        switch (k.grid) {
            case 0:
                return VectorPicture<0>(v, k, table, dither, preserve, pal32);
            case 2:
                return VectorPicture<2>(v, k, table, dither, preserve, pal32);
            case 3:
                return VectorPicture<3>(v, k, table, dither, preserve, pal32);
            case 4:
                return VectorPicture<4>(v, k, table, dither, preserve, pal32);
            case 5:
                return VectorPicture<5>(v, k, table, dither, preserve, pal32);
            case 6:
                return VectorPicture<6>(v, k, table, dither, preserve, pal32);
            default:
                break;
        }
    }
    if (!dither) return MapLoop<false, false>(v, k, table, pal32);
    if (!preserve) return MapLoop<true, false>(v, k, table, pal32);
    MapLoop<true, true>(v, k, table, pal32);
}

// The level tables of an Optimal palette of `entries` colours.
void BuildOptimalLevels(KindTables& k, int32_t entries) {
    // A palette holds at most 256 entries; a larger count would turn the scale negative.
    entries = std::clamp(entries, int32_t(0), int32_t(256));
    int32_t n = 1;
    while ((int32_t(1) << n) < entries) ++n;
    k.info.n = n;
    k.info.s = float(double((9 - n) * 17) / 51.0);
    BuildThresholds(k.info.T, k.info.s);
    k.info.a = RoundHalfEven(25.0L * k.info.s + 1.0L);
    // Level l covers 17l - 8 .. 17l + 8: (v + 8) / 17 truncated, clamped to 0..15.
    BuildLevels(
        k, [](int32_t v) { return std::clamp((v + 8) / 17, 0, 15); }, 16, 256, 0);
}
}  // namespace

namespace {

// The nearest-colour cube of a palette, 4,096 entries.
void BuildCube(std::vector<uint8_t>& cube, std::span<const RgbQuad> entries) {
    const int32_t count = int32_t(std::min<size_t>(entries.size(), 256));
    if (count == 0) {
        std::fill(cube.begin(), cube.end(), uint8_t(0));
        return;
    }
    // The palette's nearest-colour search (smallest sum of squared channel differences, the
    // lowest index winning ties) for every grid point, with an early exit: the entries are
    // sorted by red and scanned outward from the query's red, each direction stopping once the
    // red difference alone exceeds the best distance found, so no skipped entry could win or
    // tie. The search of a cell starts from the previous cell's winner, usually its answer.
    struct Candidate {
        int32_t r, g, b, index;
    };
    std::array<Candidate, 256> byRed;
    for (int32_t e = 0; e < count; ++e) {
        const RgbQuad& q = entries[size_t(e)];
        byRed[size_t(e)] = {q.r, q.g, q.b, e};
    }
    std::stable_sort(byRed.begin(), byRed.begin() + count,
                     [](const Candidate& x, const Candidate& y) { return x.r < y.r; });
    int32_t startOfLevel[16];  // first sorted position whose red is at least 17 l
    for (int32_t l = 0, i = 0; l < 16; ++l) {
        while (i < count && byRed[size_t(i)].r < 17 * l) ++i;
        startOfLevel[l] = i;
    }
    int32_t winner = 0;  // a sorted position
    for (int32_t b = 0; b < 16; ++b) {
        for (int32_t g = 0; g < 16; ++g) {
            for (int32_t r = 0; r < 16; ++r) {
                const int32_t qr = 17 * r, qg = 17 * g, qb = 17 * b;
                auto distance = [&](const Candidate& c) {
                    return (c.r - qr) * (c.r - qr) + (c.g - qg) * (c.g - qg) +
                           (c.b - qb) * (c.b - qb);
                };
                int32_t bestD = distance(byRed[size_t(winner)]);
                int32_t bestIndex = byRed[size_t(winner)].index;
                auto consider = [&](int32_t i) {
                    const Candidate& c = byRed[size_t(i)];
                    const int32_t d = distance(c);
                    if (d < bestD || (d == bestD && c.index < bestIndex)) {
                        bestD = d;
                        bestIndex = c.index;
                        winner = i;
                    }
                };
                for (int32_t i = startOfLevel[r]; i < count; ++i) {
                    const int32_t dr = byRed[size_t(i)].r - qr;
                    if (dr * dr > bestD) break;
                    consider(i);
                }
                for (int32_t i = startOfLevel[r] - 1; i >= 0; --i) {
                    const int32_t dr = qr - byRed[size_t(i)].r;
                    if (dr * dr > bestD) break;
                    consider(i);
                }
                cube[size_t(r + 16 * g + 256 * b)] = uint8_t(bestIndex);
            }
        }
    }
}

// The entries the cube of a cPal8bpp is built from: its logical palette (the snapshot its own
// nearest-colour search uses), none without one.
std::span<const RgbQuad> LogicalEntries(const cPal8bpp& Palette) {
    const LogicalPalette* lp = Palette.hPal();
    if (!lp) return {};
    return {lp->entries.data(), std::min<size_t>(lp->count, 256)};
}

// The Halftone tables of `Levels` levels per channel; outside 2..6 no tables (the Halftone
// loops then map nothing).
void BuildHalftone(RemapTables::Data& d, int32_t Levels) {
    KindTables& k = d.levels;
    std::vector<uint8_t>& index = d.table;
    // The step between neighbouring levels of the Halftone palette, over 51.
    static constexpr float kScale[7] = {0,          0,          256.0f / 51, 128.0f / 51,
                                        85.0f / 51, 64.0f / 51, 1.0f};
    if (Levels < 2 || Levels > 6) {
        // One level divides by zero and more than six overflow a byte per cell: no tables, so
        // the Halftone loops map nothing.
        k = KindTables{};
        k.info.n = Levels;
        index.clear();
        d.identityIndex = false;
        return;
    }
    const int32_t L = Levels;
    k.info.n = L;
    k.info.s = kScale[L];
    BuildThresholds(k.info.T, k.info.s);
    k.info.a = RoundHalfEven(25.0L * k.info.s + 1.0L);
    index.resize(size_t(L * L * L));
    uint8_t counter = 0;
    for (int32_t b = 0; b < L; ++b)
        for (int32_t g = 0; g < L; ++g)
            for (int32_t r = 0; r < L; ++r) index[size_t((b * L + g) * L + r)] = counter++;
    // Nearest level, a value exactly halfway going up: (v + h) / d truncated, clamped.
    const int32_t h = 128 / (L - 1), step = 256 / (L - 1);
    BuildLevels(
        k, [&](int32_t v) { return std::clamp((v + h) / step, 0, L - 1); }, L, L * L, L);
    d.identityIndex = IsIdentity(index);
}

// The pixels of one remap, in one or two bands of rows (see RowBands), each band in runs of
// kCancelCheckRows rows with a look at the token between them. The bands and runs start at a
// multiple of 8 rows, so that each pixel's threshold row (its row number modulo 8, counted from
// the first row of its run) is the same as in one pass: the bytes never depend on the split.
// False when the token stopped it.
bool MapViews(const Views& v, const RemapTables::Data& tables, bool dither, bool preserve,
              bool tableLoopsOnly, const uint32_t* pal32, const CancelToken& cancel) {
    static_assert(kCancelCheckRows % 8 == 0);
    const size_t touched = size_t(v.srcStride + v.dstStride) * size_t(v.height);
    std::atomic<bool> stopped{false};
    RowBands::Run(
        v.height, touched,
        [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; y += kCancelCheckRows) {
                if (cancel.Cancelled()) {
                    stopped = true;
                    return;
                }
                Views run = v;
                run.src += ptrdiff_t(y) * v.srcStride;
                run.dst += ptrdiff_t(y) * v.dstStride;
                run.height = std::min(kCancelCheckRows, end - y);
                MapPicture(run, tables, dither, dither && preserve, tableLoopsOnly, pal32);
                cancel.AddRows(run.height);
            }
        },
        8);
    return !stopped;
}

// The palette as the loops read it: 256 words of blue, green, red and a zero byte, black beyond
// the entries given.
void Pal32(std::span<const RgbQuad> entries, uint32_t (&pal32)[256]) {
    std::memset(pal32, 0, sizeof pal32);
    std::memcpy(pal32, entries.data(), std::min<size_t>(entries.size(), 256) * 4);
}

// The module function's remap: the target's colour table first (a palette without a table reads
// as all black), then the pixels unless something does not fit.
void RemapSurfaces(const cDIB& Source, cDIB& Target, const cPal8bpp& Palette,
                   const RemapTables::Data* tables, int32_t dither, bool preserve,
                   bool tableLoopsOnly) {
    std::array<uint8_t, 1024> paletteCopy{};
    if (const uint8_t* lp = Palette.lpPalette())
        std::memcpy(paletteCopy.data(), lp, paletteCopy.size());
    Target.SetPalette(paletteCopy);

    // Surfaces of other depths or sizes than the loops assume are left alone rather than
    // overrun.
    if (Source.bpp() != 32 || Target.bpp() != 8 || !Source.lpBits() || !Target.lpBits() ||
        Source.Width() != Target.Width() || Source.Height() != Target.Height() ||
        Source.Width() <= 0 || Source.Height() <= 0)
        return;
    if (!tables || !tables->levels.ready()) return;
    if (dither != 0 && dither != 1) return;
    const Views v{Source.lpBits(), Source.BytesPerScanline(),
                  Target.lpBits(), Target.BytesPerScanline(),
                  Source.Width(),  Source.Height()};
    uint32_t pal32[256];
    std::memcpy(pal32, paletteCopy.data(), sizeof pal32);
    (void)MapViews(v, *tables, dither == 1, preserve, tableLoopsOnly, pal32, CancelToken{});
}

int32_t LevelOf(const KindTables& k, int32_t v) {
    if (!k.ready() || v < -k.info.a || v > 255 + k.info.a) return -1;
    return k.level[size_t(v + k.info.a)];
}

}  // namespace

// ---- Tables as values ----

RemapTables::RemapTables(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

RemapTables RemapTables::Optimal(const cPal8bpp& Palette) {
    auto d = std::make_shared<Data>();
    d->kind = PaletteKind::Optimal;
    BuildOptimalLevels(d->levels, Palette.Entries());
    d->table.assign(4096, 0);
    BuildCube(d->table, LogicalEntries(Palette));
    return RemapTables(std::move(d));
}

RemapTables RemapTables::Optimal(std::span<const RgbQuad> Entries) {
    auto d = std::make_shared<Data>();
    d->kind = PaletteKind::Optimal;
    BuildOptimalLevels(d->levels, int32_t(std::min<size_t>(Entries.size(), 256)));
    d->table.assign(4096, 0);
    BuildCube(d->table, Entries);
    return RemapTables(std::move(d));
}

RemapTables RemapTables::Halftone(int32_t Levels) {
    auto d = std::make_shared<Data>();
    d->kind = PaletteKind::Halftone;
    BuildHalftone(*d, Levels);
    return RemapTables(std::move(d));
}

PaletteKind RemapTables::kind() const {
    return data_ ? data_->kind : PaletteKind::Optimal;
}
bool RemapTables::ready() const {
    return data_ && data_->levels.ready();
}
SetupInfo RemapTables::setup() const {
    return data_ ? data_->levels.info : SetupInfo{};
}
int32_t RemapTables::Level(int32_t v) const {
    return data_ ? LevelOf(data_->levels, v) : -1;
}

Status Remap(const cDIB& Source, cDIB& Target, const cPal8bpp& Palette, const RemapTables& Tables,
             const RemapOptions& Options) {
    if (!Tables.ready()) return {ErrorCode::InvalidArgument, "the remap tables were not built"};
    if (Source.bpp() != 32 || Target.bpp() != 8 || !Source.lpBits() || !Target.lpBits() ||
        Source.Width() != Target.Width() || Source.Height() != Target.Height() ||
        Source.Width() <= 0 || Source.Height() <= 0)
        return {ErrorCode::InvalidArgument,
                "remapping needs a 32-bpp source and an 8-bpp target of the same size"};
    RemapSurfaces(Source, Target, Palette, Tables.data_.get(),
                  Options.dither == DitherMode::Ordered ? 1 : 0, Options.preserveExactColors,
                  Options.tableLoopsOnly);
    return Status::Ok();
}

Status Remap(const PixelView32& Source, const PixelView8& Target, std::span<const RgbQuad> Entries,
             const RemapTables& Tables, const RemapOptions& Options, const CancelToken& Cancel) {
    if (!Tables.ready()) return {ErrorCode::InvalidArgument, "the remap tables were not built"};
    if (!Source.base || !Target.base || Source.width != Target.width ||
        Source.height != Target.height || Source.width <= 0 || Source.height <= 0)
        return {ErrorCode::InvalidArgument, "remapping needs two pictures of the same size"};
    if (Entries.empty() || Entries.size() > 256)
        return {ErrorCode::InvalidArgument, "a palette holds 1 to 256 colours"};
    const Views v{Source.base,   Source.stride, Target.base,
                  Target.stride, Source.width,  Source.height};
    uint32_t pal32[256];
    Pal32(Entries, pal32);
    const bool dither = Options.dither == DitherMode::Ordered;
    if (!MapViews(v, *Tables.data_, dither, Options.preserveExactColors, Options.tableLoopsOnly,
                  pal32, Cancel))
        return CancelToken::CancelledStatus();
    return Status::Ok();
}

// ---- The module functions: one default instance of the values ----

// The module functions swap in new tables rather than changing the ones in place, so a table
// value handed out earlier never changes under its holder.
struct DefaultInstance {
    static RemapTables::Data Copy(const RemapTables& t) { return *t.data_; }
    static const RemapTables::Data* Of(const RemapTables& t) { return t.data_.get(); }
    static RemapTables Make(RemapTables::Data d) {
        return RemapTables(std::make_shared<const RemapTables::Data>(std::move(d)));
    }
};

namespace {

// The process's default instance behind the module functions: the two kinds' tables as they
// were last built and the settings. Only the module functions touch it; every other remap works
// on tables and options of its own.
struct State {
    int32_t paletteKind = 0;
    int32_t orderedDither = 0;
    bool preserveExactColors = false;
    bool tableLoopsOnly = false;
    RemapTables optimal =
        DefaultInstance::Make({PaletteKind::Optimal, {}, std::vector<uint8_t>(4096, 0), false});
    RemapTables halftone = DefaultInstance::Make({PaletteKind::Halftone, {}, {}, false});
};

State& S() {
    static State state;
    return state;
}

}  // namespace

void InitOptimalTables(int32_t Entries) {
    RemapTables::Data d = DefaultInstance::Copy(S().optimal);
    BuildOptimalLevels(d.levels, Entries);
    S().optimal = DefaultInstance::Make(std::move(d));
}

void BuildLookupCube(const cPal8bpp& Palette) {
    RemapTables::Data d = DefaultInstance::Copy(S().optimal);
    BuildCube(d.table, LogicalEntries(Palette));
    S().optimal = DefaultInstance::Make(std::move(d));
}

void InitHalftoneTables(int32_t Levels) {
    S().halftone = RemapTables::Halftone(Levels);
}

void SetPaletteKind(int32_t Value) {
    S().paletteKind = Value;
}
void SetOrderedDither(int32_t Value) {
    S().orderedDither = Value;
}
void SetPreserveExactColors(bool Value) {
    S().preserveExactColors = Value;
}

void Remap(const cDIB& Source, cDIB& Target, const cPal8bpp& Palette) {
    const State& st = S();
    const RemapTables::Data* tables =
        st.paletteKind == int32_t(PaletteKind::Optimal)    ? DefaultInstance::Of(st.optimal)
        : st.paletteKind == int32_t(PaletteKind::Halftone) ? DefaultInstance::Of(st.halftone)
                                                           : nullptr;
    RemapSurfaces(Source, Target, Palette, tables, st.orderedDither, st.preserveExactColors,
                  st.tableLoopsOnly);
}

CompactionMap CompactPalette(cDIB& Target, cPal8bpp& Palette) {
    CompactionMap moved;
    for (size_t i = 0; i < moved.size(); ++i) moved[i] = int16_t(i);
    // The pixels are assumed to index the palette's entries; the working arrays cover every
    // byte value all the same, so a stray index is counted harmlessly instead of overrunning.
    const int32_t E = std::clamp<int32_t>(Palette.Entries(), 0, 256);
    if (Target.bpp() != 8 || !Target.lpBits() || !Palette.lpPalette()) return moved;
    std::array<bool, 256> used{};
    std::array<uint8_t, 256> newToOld{}, oldToNew{};
    const int32_t w = Target.Width(), h = Target.Height();
    const ptrdiff_t stride = Target.BytesPerScanline();
    uint8_t* bits = Target.lpBits();

    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bits + ptrdiff_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) used[row[x]] = true;
    }
    int32_t j = 0;
    for (int32_t i = 0; i < E; ++i) {
        if (!used[size_t(i)]) continue;
        newToOld[size_t(j)] = uint8_t(i);
        oldToNew[size_t(i)] = uint8_t(j);
        ++j;
    }
    if (j == E) return moved;  // every entry used: nothing changes

    // Never fewer than two entries while one is used (the least a GIF colour table holds):
    // a single used entry u becomes entry 0, followed by old entry 0 (the unset map value).
    const int32_t K = j > 1 ? j - 1 : j;
    std::vector<uint8_t> colours(size_t(K + 1) * 4, 0);
    for (int32_t k = 0; k <= K; ++k) {
        const uint8_t old = newToOld[size_t(k)];
        colours[size_t(k) * 4 + 0] = Palette.rgbB(old);
        colours[size_t(k) * 4 + 1] = Palette.rgbG(old);
        colours[size_t(k) * 4 + 2] = Palette.rgbR(old);
    }
    Palette.Initialize(int16_t(K + 1));
    std::memcpy(Palette.lpPalette(), colours.data(), colours.size());
    Target.SetPalette(colours);

    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = bits + ptrdiff_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) row[x] = oldToNew[row[x]];
    }
    // Only entries some pixel uses survive as themselves; the padding entry of a one-colour
    // picture is there for the GIF table, not for any pixel.
    for (size_t i = 0; i < moved.size(); ++i) moved[i] = used[i] ? int16_t(oldToNew[i]) : -1;
    return moved;
}

void UseTableLoops(bool Value) {
    S().tableLoopsOnly = Value;
}

SetupInfo OptimalSetup() {
    return S().optimal.setup();
}
SetupInfo HalftoneSetup() {
    return S().halftone.setup();
}
int32_t Level16(int32_t v) {
    return S().optimal.Level(v);
}
int32_t HalftoneLevel(int32_t v) {
    return S().halftone.Level(v);
}
uint8_t LookupCube(int32_t cell) {
    const RemapTables::Data* d = DefaultInstance::Of(S().optimal);
    return cell >= 0 && cell < 4096 && size_t(cell) < d->table.size() ? d->table[size_t(cell)]
                                                                      : uint8_t(0);
}

}  // namespace mRemap8bpp
