#pragma once
// A colour histogram of a whole 32-bpp picture on a grid of 2^bits levels per channel. Each
// occupied cell keeps its pixel count and the exact sums of its pixels' channels, so the mean
// colour of any union of cells (a palette entry's share of the picture) is exact even though the
// grid is coarser than the colours.

#include <cstdint>
#include <vector>

#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

struct ColorHistogram {
    int32_t bits = 0;  // levels per channel are 2^bits, 1..8
    // Occupied cells in ascending grid order; a cell's grid index is
    // (r >> (8 - bits)) << 2 * bits | (g >> (8 - bits)) << bits | (b >> (8 - bits)).
    std::vector<uint32_t> cells;
    std::vector<uint64_t> counts;
    std::vector<uint64_t> sumR, sumG, sumB;
    uint64_t pixels = 0;

    size_t size() const { return cells.size(); }
    // The cell's coordinate on the grid along red, green or blue.
    int32_t cellR(size_t i) const { return int32_t(cells[i] >> (2 * bits)); }
    int32_t cellG(size_t i) const { return int32_t(cells[i] >> bits) & ((1 << bits) - 1); }
    int32_t cellB(size_t i) const { return int32_t(cells[i]) & ((1 << bits) - 1); }
};

// Counts every pixel of the picture (the reserved byte is ignored). Bands of rows are counted on
// up to `threads` threads into tables of their own and added up cell by cell, with integer sums
// only, so the histogram is the same whatever the number of threads. Fails on an empty picture,
// bits outside 1..7 (8 would take 256 MiB a table) or when memory runs out. The token is looked
// at every kCancelCheckRows rows of each band and given the rows counted: once it is cancelled,
// Cancelled.
Result<ColorHistogram> BuildColorHistogram(const PixelView32& picture, int32_t bits,
                                           int32_t threads = 1, const CancelToken& cancel = {});

// The exact colours inside some cells of a histogram: for the k-th chosen cell, colours and
// counts [start[k], start[k + 1]), colours as 0xRRGGBB in ascending order.
struct CellColors {
    std::vector<uint32_t> start;
    std::vector<uint32_t> colors;
    std::vector<uint64_t> counts;
};

// Counts the exact colours of the pixels that fall in the chosen cells (histogram indices in
// ascending order), in one more pass over the picture, the others skipped. For histograms of 6
// or more bits (at most 64 colours a cell). Same threads and determinism as the histogram.
Result<CellColors> CountCellColors(const PixelView32& picture, const ColorHistogram& histogram,
                                   const std::vector<uint32_t>& chosen, int32_t threads = 1);
