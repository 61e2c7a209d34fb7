/*
 * Builds a palette by repeatedly splitting a set of histogram cells in two and averaging each
 * final set. Boxes hold indices into the histogram, so counts and channel sums are read from it
 * and the picture is not scanned again for a split. The picture entry point counts the histogram
 * first, tries for an exact palette when few cells are occupied, and otherwise hands over to the
 * splitting loop.
 */
#include "quantize/MedianCut.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "quantize/PaletteFile.h"

namespace {

struct Box {
    std::vector<uint32_t> cells;  // histogram indices, ascending
    uint64_t pixels = 0;
};

int32_t Coordinate(const ColorHistogram& h, uint32_t cell, int32_t axis) {
    return axis == 0 ? h.cellR(cell) : axis == 1 ? h.cellG(cell) : h.cellB(cell);
}

// The longest side's axis, or -1 for a box of one cell.
int32_t LongestAxis(const ColorHistogram& h, const Box& box) {
    int32_t best = -1, longest = 0;
    for (int32_t axis = 0; axis < 3; ++axis) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (const uint32_t c : box.cells) {
            lo = std::min(lo, Coordinate(h, c, axis));
            hi = std::max(hi, Coordinate(h, c, axis));
        }
        if (hi - lo > longest) longest = hi - lo, best = axis;
    }
    return best;
}

// Rounds half up in integers: sum 5 over count 2 gives (10 + 2) / 4 = 3. The count must not be
// zero.
uint8_t Mean(uint64_t sum, uint64_t count) {
    return uint8_t(std::min<uint64_t>(255, (2 * sum + count) / (2 * count)));
}

}  // namespace

std::vector<RgbQuad> MedianCutPalette(const ColorHistogram& h, int32_t colors) {
    std::vector<Box> boxes(1);
    for (uint32_t i = 0; i < h.size(); ++i) boxes[0].cells.push_back(i);
    boxes[0].pixels = h.pixels;
    while (boxes.size() < size_t(colors)) {
        // The most populous box that can be split.
        int32_t chosen = -1, axis = -1;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].cells.size() < 2) continue;
            if (chosen >= 0 && boxes[b].pixels <= boxes[size_t(chosen)].pixels) continue;
            const int32_t a = LongestAxis(h, boxes[b]);
            if (a < 0) continue;
            chosen = int32_t(b), axis = a;
        }
        if (chosen < 0) break;
        Box& box = boxes[size_t(chosen)];
        // Sorting a copy leaves the box's own cells ascending, so both halves filled from them
        // stay ascending too.
        std::vector<uint32_t> byAxis = box.cells;
        std::stable_sort(byAxis.begin(), byAxis.end(), [&](uint32_t a, uint32_t b) {
            return Coordinate(h, a, axis) < Coordinate(h, b, axis);
        });
        uint64_t seen = 0;
        int32_t median = Coordinate(h, byAxis.back(), axis);
        for (const uint32_t c : byAxis) {
            seen += h.counts[c];
            // Doubling avoids halving an odd total: with counts 3, 1, 4 the second cell is the
            // median, as 2 * 4 reaches 8.
            if (2 * seen >= box.pixels) {
                median = Coordinate(h, c, axis);
                break;
            }
        }
        const int32_t top = Coordinate(h, byAxis.back(), axis);
        // Keeps both halves non-empty: with cells at 2 and 9 and the median at 9, "v <= 9" would
        // leave nothing for the high box.
        const bool lowTakesMedian = median < top;
        Box low, high;
        for (const uint32_t c : box.cells) {
            const int32_t v = Coordinate(h, c, axis);
            Box& to = (lowTakesMedian ? v <= median : v < median) ? low : high;
            to.cells.push_back(c);
            to.pixels += h.counts[c];
        }
        // The reference must be written before push_back, which may reallocate the vector and
        // leave it dangling.
        box = std::move(low);
        boxes.push_back(std::move(high));
    }
    std::vector<RgbQuad> palette;
    for (const Box& box : boxes) {
        uint64_t r = 0, g = 0, b = 0;
        for (const uint32_t c : box.cells) r += h.sumR[c], g += h.sumG[c], b += h.sumB[c];
        // An empty histogram leaves one box without pixels, which would divide by zero.
        if (box.pixels == 0) continue;
        palette.push_back(
            {Mean(b, box.pixels), Mean(g, box.pixels), Mean(r, box.pixels), uint8_t(0)});
    }
    return palette;
}

Result<std::vector<RgbQuad>> BuildMedianCutPalette(const PixelView32& picture, int32_t colors,
                                                   int32_t threads, const CancelToken& cancel) {
    if (colors < 1 || colors > 256)
        return Status(ErrorCode::InvalidArgument, "median cut: 1 to 256 colours");
    Result<ColorHistogram> h = BuildColorHistogram(picture, kMedianCutBits, threads, cancel);
    if (!h.ok()) return h.status;
    // More occupied cells than entries already proves too many colours, so the exact pass is
    // skipped.
    if (h.value.size() <= size_t(colors)) {
        Result<std::vector<RgbQuad>> exact = DistinctColors(picture, colors);
        // TooLarge means colours share cells, so splitting goes ahead; other failures are
        // returned.
        if (exact.ok() || exact.status.code() != ErrorCode::TooLarge) return exact;
    }
    return MedianCutPalette(h.value, colors);
}
