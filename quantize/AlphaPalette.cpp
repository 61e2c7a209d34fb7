#include "quantize/AlphaPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "imaging/AlphaDistance.h"
#include "quantize/ColorHistogram.h"

namespace {

constexpr uint32_t kClear = 0;  // every clear pixel, as one colour

uint32_t Packed(const uint8_t* p) {
    return p[3] == 0
               ? kClear
               : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

RgbQuad Unpacked(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The picture's distinct colours in order of first appearance (all clear ones as one, first),
// or TooLarge once there are more than `most`.
Result<std::vector<RgbQuad>> DistinctColors(const PixelView32& picture, size_t most, bool clear) {
    std::vector<RgbQuad> colors;
    std::unordered_set<uint32_t> seen;
    if (clear) {
        colors.push_back({0, 0, 0, 0});
        seen.insert(kClear);
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t(*row)[4] = picture.row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint32_t v = Packed(row[x]);
            if (!seen.insert(v).second) continue;
            if (colors.size() == most) return Status(ErrorCode::TooLarge, "too many colours");
            colors.push_back(Unpacked(v));
        }
    }
    return colors;
}

// A weighted point of the split and of k-means: a cell's mean colour, premultiplied, in 8-bit
// levels (p = c * a / 255 for blue, green, red; then alpha).
struct Cell {
    std::array<double, 4> at;
    double weight;
    bool opaque;
};

// The alpha distance between two premultiplied points in squared levels.
double Distance(const std::array<double, 4>& x, const std::array<double, 4>& y) {
    const double da = x[3] - y[3];
    double black = 0, white = 0;
    for (int c = 0; c < 3; ++c) {
        const double dp = x[c] - y[c];
        black += dp * dp;
        white += (dp - da) * (dp - da);
    }
    return std::max(black, white);
}

// The coordinates a box's error is summed over: the colour over black and over white.
constexpr int kAxes = 6;
std::array<double, kAxes> Shown(const std::array<double, 4>& p) {
    return {p[0], p[1], p[2], p[0] - p[3], p[1] - p[3], p[2] - p[3]};
}

// How much a partial box's error counts against an opaque box's when the entries are shared
// out. Measured on eight icons (S-CIELAB over black and white, worse of the two, mean): 1 gave
// 0.111 undithered and 0.086 with Floyd-Steinberg at 64 colours, 0.25 gave 0.096 and 0.075,
// 0.05 gave 0.089 and 0.069, 0.02 gave 0.097 and 0.075; at 256 colours 0.049 -> 0.044 and
// 0.039 -> 0.034. The premultiplied error of a soft edge or shadow overstates what shows: each
// such pixel is seen only on a few pixels' width, over one background at a time.
constexpr double kPartialWeight = 0.05;

// A box of cells (all opaque or all partial) and its error about its mean.
struct Box {
    std::vector<uint32_t> cells;
    double error = 0;
};

double BoxError(const std::vector<Cell>& cells, const std::vector<uint32_t>& members) {
    double w = 0;
    std::array<double, kAxes> s{}, q{};
    for (uint32_t i : members) {
        const std::array<double, kAxes> v = Shown(cells[i].at);
        w += cells[i].weight;
        for (int k = 0; k < kAxes; ++k) {
            s[k] += cells[i].weight * v[k];
            q[k] += cells[i].weight * v[k] * v[k];
        }
    }
    double e = 0;
    for (int k = 0; k < kAxes; ++k) e += q[k] - s[k] * s[k] / w;
    return (cells[members[0]].opaque ? 1.0 : kPartialWeight) * std::max(0.0, e) / 2;
}

// Splits the box along the axis (of the four premultiplied ones) of the widest spread, where the
// two halves' summed squared spread along it is least. False when it holds one colour.
bool SplitBox(const std::vector<Cell>& cells, Box& box, Box& other) {
    if (box.cells.size() < 2) return false;
    int axis = -1;
    double widest = 0;
    for (int k = 0; k < 4; ++k) {
        double w = 0, s = 0, q = 0;
        for (uint32_t i : box.cells) {
            w += cells[i].weight;
            s += cells[i].weight * cells[i].at[k];
            q += cells[i].weight * cells[i].at[k] * cells[i].at[k];
        }
        const double spread = q - s * s / w;
        if (spread > widest) widest = spread, axis = k;
    }
    if (axis < 0) return false;
    std::stable_sort(box.cells.begin(), box.cells.end(),
                     [&](uint32_t a, uint32_t b) { return cells[a].at[axis] < cells[b].at[axis]; });
    double tw = 0, ts = 0, tq = 0;
    for (uint32_t i : box.cells) {
        tw += cells[i].weight, ts += cells[i].weight * cells[i].at[axis];
        tq += cells[i].weight * cells[i].at[axis] * cells[i].at[axis];
    }
    double w = 0, s = 0, q = 0, best = INFINITY;
    size_t cut = 0;
    for (size_t j = 0; j + 1 < box.cells.size(); ++j) {
        const Cell& c = cells[box.cells[j]];
        w += c.weight, s += c.weight * c.at[axis], q += c.weight * c.at[axis] * c.at[axis];
        if (c.at[axis] == cells[box.cells[j + 1]].at[axis]) continue;
        const double e = (q - s * s / w) + ((tq - q) - (ts - s) * (ts - s) / (tw - w));
        if (e < best) best = e, cut = j + 1;
    }
    if (cut == 0) return false;
    other.cells.assign(box.cells.begin() + ptrdiff_t(cut), box.cells.end());
    box.cells.resize(cut);
    box.error = BoxError(cells, box.cells);
    other.error = BoxError(cells, other.cells);
    return true;
}

// Splits the opaque and the partial cells (box 0 and box 1, either may be empty) into up to
// `entries` boxes; the boxes found, in the order made.
std::vector<Box> SplitGreedily(const std::vector<Cell>& cells, int32_t entries,
                               const CancelToken& cancel) {
    std::vector<Box> boxes;
    Box opaque, partial;
    for (uint32_t i = 0; i < cells.size(); ++i)
        (cells[i].opaque ? opaque : partial).cells.push_back(i);
    for (Box* b : {&opaque, &partial})
        if (!b->cells.empty()) {
            b->error = BoxError(cells, b->cells);
            boxes.push_back(std::move(*b));
        }
    std::vector<bool> whole(boxes.size(), false);  // boxes that cannot be split
    while (boxes.size() < size_t(entries)) {
        if (cancel.Cancelled()) break;  // the caller returns Cancelled
        size_t pick = boxes.size();
        for (size_t j = 0; j < boxes.size(); ++j)
            if (!whole[j] && (pick == boxes.size() || boxes[j].error > boxes[pick].error)) pick = j;
        if (pick == boxes.size() || boxes[pick].error <= 0) break;
        Box other;
        if (!SplitBox(cells, boxes[pick], other)) {
            whole[pick] = true;
            continue;
        }
        boxes.push_back(std::move(other));
        whole.push_back(false);
    }
    return boxes;
}

// K-means under the alpha distance on the partial cells from the boxes' partition; the centres
// of the clusters that keep some weight. An iteration over a few hundred thousand cells and
// centres is long: the token is looked at every kCellsPerCheck cells (the result of a cancelled
// run is not used).
std::vector<std::array<double, 4>> PartialCentres(const std::vector<Cell>& cells,
                                                  const std::vector<Box>& boxes,
                                                  const CancelToken& cancel) {
    constexpr size_t kCellsPerCheck = 4096;
    std::vector<uint32_t> members;
    std::vector<uint16_t> label;
    for (const Box& b : boxes) {
        if (cells[b.cells[0]].opaque) continue;
        for (uint32_t i : b.cells) members.push_back(i), label.push_back(uint16_t(0));
    }
    // Labels in box order.
    size_t k = 0, m = 0;
    for (const Box& b : boxes) {
        if (cells[b.cells[0]].opaque) continue;
        for (size_t j = 0; j < b.cells.size(); ++j) label[m++] = uint16_t(k);
        ++k;
    }
    std::vector<std::array<double, 4>> centres(k);
    std::vector<double> weights(k);
    constexpr int kIterations = 12;
    for (int it = 0; it <= kIterations; ++it) {
        std::vector<std::array<double, 4>> sums(k, {0, 0, 0, 0});
        std::fill(weights.begin(), weights.end(), 0.0);
        for (size_t j = 0; j < members.size(); ++j) {
            const Cell& c = cells[members[j]];
            for (int a = 0; a < 4; ++a) sums[label[j]][a] += c.weight * c.at[a];
            weights[label[j]] += c.weight;
        }
        for (size_t j = 0; j < k; ++j)
            if (weights[j] > 0)
                for (int a = 0; a < 4; ++a) centres[j][a] = sums[j][a] / weights[j];
        if (it == kIterations) break;
        bool moved = false;
        for (size_t j = 0; j < members.size(); ++j) {
            if (j % kCellsPerCheck == 0 && cancel.Cancelled()) return {};
            const std::array<double, 4>& at = cells[members[j]].at;
            uint16_t best = label[j];
            double bestD = Distance(at, centres[best]);
            for (size_t c = 0; c < k; ++c)
                if (weights[c] > 0) {
                    const double d = Distance(at, centres[c]);
                    if (d < bestD) bestD = d, best = uint16_t(c);
                }
            moved |= best != label[j];
            label[j] = best;
        }
        if (!moved) break;
    }
    std::vector<std::array<double, 4>> kept;
    for (size_t j = 0; j < k; ++j)
        if (weights[j] > 0) kept.push_back(centres[j]);
    return kept;
}

uint8_t Level(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

void AddEntry(std::vector<RgbQuad>& palette, RgbQuad e) {
    for (const RgbQuad& q : palette)
        if (q.b == e.b && q.g == e.g && q.r == e.r && q.reserved == e.reserved) return;
    palette.push_back(e);
}

// --- the opaque share of a small picture ------------------------------------------------------
//
// On a picture of up to kSmallPixels pixels (an icon) the opaque share is made from the opaque
// pixels' exact colours: the greedy split runs over them, its boxes' means start a k-means in
// RGB, and an entry whose pixels are mostly one colour becomes that colour exactly (flat areas
// of an icon then come out as they were, and a dither finds no error to spread over them). The
// whole refined palette's tables cost more than all of this on such a picture.
constexpr int64_t kSmallPixels = int64_t(1) << 20;
constexpr int kOpaqueIterations = 6;

// The opaque pixels' distinct colours (b | g << 8 | r << 16), ascending, with their counts: a
// sort by bytes, three passes of 256 buckets.
void CountExact(const std::vector<uint8_t>& bgra, std::vector<uint32_t>& colors,
                std::vector<uint32_t>& counts) {
    const size_t n = bgra.size() / 4;
    std::vector<uint32_t> a(n), b(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = uint32_t(bgra[4 * i]) | uint32_t(bgra[4 * i + 1]) << 8 |
               uint32_t(bgra[4 * i + 2]) << 16;
    for (int shift = 0; shift < 24; shift += 8) {
        size_t start[257] = {};
        for (const uint32_t v : a) ++start[((v >> shift) & 0xFF) + 1];
        for (int k = 0; k < 256; ++k) start[k + 1] += start[k];
        for (const uint32_t v : a) b[start[(v >> shift) & 0xFF]++] = v;
        a.swap(b);
    }
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && a[j] == a[i]) ++j;
        colors.push_back(a[i]);
        counts.push_back(uint32_t(j - i));
        i = j;
    }
}

// For each colour, the nearest of the centres (blue, green, red) in squared RGB, the lowest
// index on ties. The centres are walked in order of their sums from the colour's sum outwards;
// a side stops once its sums differ by more than sqrt(3 d) from the best d found.
void NearestCentres(const std::vector<uint32_t>& colors,
                    const std::vector<std::array<double, 3>>& centres,
                    std::vector<uint16_t>& label) {
    std::vector<std::pair<double, uint16_t>> bySum(centres.size());
    for (size_t k = 0; k < centres.size(); ++k)
        bySum[k] = {centres[k][0] + centres[k][1] + centres[k][2], uint16_t(k)};
    std::sort(bySum.begin(), bySum.end());
    std::vector<double> sums(bySum.size());
    for (size_t k = 0; k < bySum.size(); ++k) sums[k] = bySum[k].first;
    label.resize(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
        const double c[3] = {double(colors[i] & 0xFF), double((colors[i] >> 8) & 0xFF),
                             double(colors[i] >> 16)};
        const double sum = c[0] + c[1] + c[2];
        const size_t start = size_t(std::lower_bound(sums.begin(), sums.end(), sum) - sums.begin());
        double bestD = INFINITY;
        uint16_t best = 0;
        const auto consider = [&](size_t j) {
            const std::array<double, 3>& e = centres[bySum[j].second];
            const double d = (c[0] - e[0]) * (c[0] - e[0]) + (c[1] - e[1]) * (c[1] - e[1]) +
                             (c[2] - e[2]) * (c[2] - e[2]);
            if (d < bestD || (d == bestD && bySum[j].second < best))
                bestD = d, best = bySum[j].second;
        };
        for (size_t up = start, down = start; up < sums.size() || down > 0;) {
            if (up < sums.size()) {
                const double gap = sums[up] - sum;
                if (gap * gap > 3 * bestD)
                    up = sums.size();
                else
                    consider(up++);
            }
            if (down > 0) {
                const double gap = sum - sums[down - 1];
                if (gap * gap > 3 * bestD)
                    down = 0;
                else
                    consider(--down);
            }
        }
        label[i] = best;
    }
}

// The opaque entries of a small picture from the opaque boxes of the split (whose cells are the
// exact colours, in the order of `colors`).
std::vector<RgbQuad> OpaqueShare(const std::vector<uint32_t>& colors,
                                 const std::vector<uint32_t>& counts,
                                 const std::vector<Cell>& cells, const std::vector<Box>& boxes) {
    std::vector<std::array<double, 3>> centres;
    for (const Box& box : boxes) {
        if (!cells[box.cells[0]].opaque) continue;
        double w = 0;
        std::array<double, 3> s{};
        for (uint32_t i : box.cells) {
            w += cells[i].weight;
            for (int c = 0; c < 3; ++c) s[c] += cells[i].weight * cells[i].at[c];
        }
        centres.push_back({s[0] / w, s[1] / w, s[2] / w});
    }
    std::vector<uint16_t> label;
    for (int it = 0; it < kOpaqueIterations; ++it) {
        NearestCentres(colors, centres, label);
        std::vector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
        for (size_t i = 0; i < colors.size(); ++i) {
            std::array<double, 4>& t = sums[label[i]];
            const double n = counts[i];
            t[0] += n * double(colors[i] & 0xFF);
            t[1] += n * double((colors[i] >> 8) & 0xFF);
            t[2] += n * double(colors[i] >> 16);
            t[3] += n;
        }
        bool moved = false;
        for (size_t k = 0; k < centres.size(); ++k) {
            if (sums[k][3] == 0) continue;  // keeps its place; may win colours back
            for (int c = 0; c < 3; ++c) {
                const double v = sums[k][c] / sums[k][3];
                moved |= v != centres[k][c];
                centres[k][c] = v;
            }
        }
        if (!moved) break;
    }
    // The entries as 8-bit colours, each made its commonest colour when that colour holds at
    // least half the entry's pixels.
    for (std::array<double, 3>& e : centres)
        for (double& v : e) v = double(Level(v));
    NearestCentres(colors, centres, label);
    std::vector<uint64_t> total(centres.size(), 0), top(centres.size(), 0);
    std::vector<uint32_t> topColor(centres.size(), 0);
    for (size_t i = 0; i < colors.size(); ++i) {
        total[label[i]] += counts[i];
        if (counts[i] > top[label[i]]) top[label[i]] = counts[i], topColor[label[i]] = colors[i];
    }
    std::vector<RgbQuad> entries;
    for (size_t k = 0; k < centres.size(); ++k) {
        if (total[k] > 0 && 2 * top[k] >= total[k]) {
            const uint32_t v = topColor[k];
            entries.push_back({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255});
        } else {
            entries.push_back(
                {uint8_t(centres[k][0]), uint8_t(centres[k][1]), uint8_t(centres[k][2]), 255});
        }
    }
    return entries;
}

}  // namespace

Result<std::vector<RgbQuad>> BuildRefinedAlphaPalette(const PixelView32& picture,
                                                      const RefinedOptions& options) {
    if (options.colors < 2 || options.colors > 256)
        return Status(ErrorCode::InvalidArgument, "colours must be 2..256");
    if (options.threads < 1 || options.threads > 64)
        return Status(ErrorCode::InvalidArgument, "threads must be 1..64");
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "empty picture");
    try {
        // The opaque pixels packed apart (for the refined palette), the partial ones counted on
        // a grid of the premultiplied colour, 6 bits a channel and 6 of alpha.
        uint64_t clearCount = 0;
        std::vector<uint8_t> opaque;
        opaque.reserve(size_t(picture.width) * size_t(picture.height) * 4);  // no regrowth
        constexpr int kShift = 2;
        std::unordered_map<uint32_t, uint32_t> slot;  // grid key -> partial cell
        std::vector<std::array<uint64_t, 4>> sums;    // c * a per channel, 255 * a
        std::vector<uint64_t> counts;
        for (int32_t y = 0; y < picture.height; ++y) {
            if (y % kCancelCheckRows == 0 && options.cancel.Cancelled())
                return CancelToken::CancelledStatus();
            const uint8_t(*row)[4] = picture.row(y);
            for (int32_t x = 0; x < picture.width; ++x) {
                const uint8_t* p = row[x];
                const uint32_t a = p[3];
                if (a == 0) {
                    ++clearCount;
                } else if (a == 255) {
                    opaque.insert(opaque.end(), p, p + 4);
                } else {
                    uint32_t key = a >> kShift;
                    for (int c = 0; c < 3; ++c)
                        key = key << (8 - kShift) | ((p[c] * a + 127) / 255) >> kShift;
                    const auto [it, fresh] = slot.try_emplace(key, uint32_t(counts.size()));
                    if (fresh) sums.push_back({0, 0, 0, 0}), counts.push_back(0);
                    std::array<uint64_t, 4>& s = sums[it->second];
                    for (int c = 0; c < 3; ++c) s[c] += p[c] * a;
                    s[3] += 255 * a;
                    ++counts[it->second];
                }
            }
        }
        const bool clear = clearCount > 0;
        if (!clear && counts.empty()) {
            Result<std::vector<RgbQuad>> plain = BuildRefinedPalette(picture, options);
            if (plain.ok())
                for (RgbQuad& q : plain.value) q.reserved = 255;
            return plain;
        }
        Result<std::vector<RgbQuad>> exact = DistinctColors(picture, size_t(options.colors), clear);
        if (exact.ok() || exact.status.code() != ErrorCode::TooLarge) return exact;

        const int32_t entries = options.colors - (clear ? 1 : 0);
        const uint64_t opaqueCount = opaque.size() / 4;
        const PixelView32 opaqueView{opaque.data(), ptrdiff_t(opaque.size()), int32_t(opaqueCount),
                                     opaqueCount > 0 ? 1 : 0};
        // The cells both sets are split over: the opaque ones from a histogram of their own, on
        // a small picture their exact colours.
        const bool small = int64_t(picture.width) * picture.height <= kSmallPixels;
        std::vector<uint32_t> exactColors, exactCounts;
        std::vector<Cell> cells;
        if (small) {
            CountExact(opaque, exactColors, exactCounts);
            for (size_t i = 0; i < exactColors.size(); ++i) {
                const uint32_t v = exactColors[i];
                cells.push_back(
                    {{double(v & 0xFF), double((v >> 8) & 0xFF), double(v >> 16), 255.0},
                     double(exactCounts[i]),
                     true});
            }
        } else if (opaqueCount > 0) {
            Result<ColorHistogram> h =
                BuildColorHistogram(opaqueView, 5, options.threads, options.cancel);
            if (!h.ok()) return h.status;
            for (size_t i = 0; i < h.value.size(); ++i) {
                const double n = double(h.value.counts[i]);
                cells.push_back({{double(h.value.sumB[i]) / n, double(h.value.sumG[i]) / n,
                                  double(h.value.sumR[i]) / n, 255.0},
                                 n,
                                 true});
            }
        }
        // Partial cells in grid order, so that the result does not depend on the hash's order.
        std::vector<std::pair<uint32_t, uint32_t>> order(slot.begin(), slot.end());
        std::sort(order.begin(), order.end());
        for (const auto& [key, i] : order) {
            const double n = double(counts[i]);
            cells.push_back({{double(sums[i][0]) / (255.0 * n), double(sums[i][1]) / (255.0 * n),
                              double(sums[i][2]) / (255.0 * n), double(sums[i][3]) / (255.0 * n)},
                             n,
                             false});
        }
        // One entry left: the opaque pixels' when there are any (they must stay opaque; the
        // partial ones then take the nearer of it and the clear entry), else the partial ones'.
        if (entries == 1 && opaqueCount > 0)
            cells.erase(
                std::remove_if(cells.begin(), cells.end(), [](const Cell& c) { return !c.opaque; }),
                cells.end());
        const std::vector<Box> boxes = SplitGreedily(cells, entries, options.cancel);
        if (options.cancel.Cancelled()) return CancelToken::CancelledStatus();
        int32_t opaqueEntries = 0;
        for (const Box& b : boxes) opaqueEntries += cells[b.cells[0]].opaque ? 1 : 0;

        std::vector<RgbQuad> palette;
        if (clear) palette.push_back({0, 0, 0, 0});
        if (opaqueEntries >= 2 && small) {
            for (const RgbQuad& q : OpaqueShare(exactColors, exactCounts, cells, boxes))
                AddEntry(palette, q);
        } else if (opaqueEntries >= 2) {
            RefinedOptions o = options;
            o.colors = opaqueEntries;
            Result<std::vector<RgbQuad>> built = BuildRefinedPalette(opaqueView, o);
            if (!built.ok()) return built.status;
            for (RgbQuad q : built.value) AddEntry(palette, {q.b, q.g, q.r, 255});
        } else if (opaqueEntries == 1) {
            std::array<double, 3> s{};
            for (uint64_t i = 0; i < opaqueCount; ++i)
                for (int c = 0; c < 3; ++c) s[c] += opaque[4 * i + c];
            AddEntry(palette, {Level(s[0] / double(opaqueCount)), Level(s[1] / double(opaqueCount)),
                               Level(s[2] / double(opaqueCount)), 255});
        }
        const std::vector<std::array<double, 4>> centres =
            PartialCentres(cells, boxes, options.cancel);
        if (options.cancel.Cancelled()) return CancelToken::CancelledStatus();
        for (const std::array<double, 4>& c : centres) {
            const uint8_t a = std::max<uint8_t>(1, Level(c[3]));
            AddEntry(palette, {Level(c[0] * 255.0 / c[3]), Level(c[1] * 255.0 / c[3]),
                               Level(c[2] * 255.0 / c[3]), a});
        }
        return palette;
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the palette");
    }
}
