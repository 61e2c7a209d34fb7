/*
 * Slides a window over a grid of square cells and picks the position that looks most like a clean
 * gradient. One pass over the luma rows gathers each cell's fine variation, luma sum and
 * smoothness; differences between neighbouring cells' sums then stand for the gradient. AreaSums
 * tables built from these grids let every window position be scored in constant time, whatever its
 * size. The scan keeps two winners, the best smooth candidate and the steepest window, and returns
 * the second only if there is no first.
 */
#include "quality/SmoothRegion.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Integer luma (BT.601 weights in 1/256), as the detail region takes it.
inline int32_t Luma(const uint8_t* bgra) {
    // The weights add up to 256, so white gives exactly 255 and the result stays within 0 to 255.
    return (29 * bgra[0] + 150 * bgra[1] + 77 * bgra[2]) >> 8;
}

// Writes by position without resizing, so out must already hold picture.width values.
void LumaRow(const PixelView32& picture, int32_t y, std::vector<int32_t>& out) {
    const uint8_t(*row)[4] = picture.row(y);
    for (int32_t x = 0; x < picture.width; ++x) out[size_t(x)] = Luma(row[x]);
}

// A summed-area table over a grid of cellsX x cellsY values: Sum() of any rectangle in four reads.
class AreaSums {
  public:
    // The extra first row and column stay zero, so rectangles touching the top or left edge need
    // no special case. For the rows 1 2 and 3 4 the bottom row of the table is 0 4 10, and the
    // right column sums to 10 - 4 = 6.
    AreaSums(const std::vector<uint64_t>& values, int32_t cellsX, int32_t cellsY)
        : stride_(size_t(cellsX) + 1), sums_(stride_ * (size_t(cellsY) + 1), 0) {
        for (int32_t cy = 0; cy < cellsY; ++cy) {
            uint64_t run = 0;
            for (int32_t cx = 0; cx < cellsX; ++cx) {
                run += values[size_t(cy) * size_t(cellsX) + size_t(cx)];
                sums_[(size_t(cy) + 1) * stride_ + size_t(cx) + 1] =
                    sums_[size_t(cy) * stride_ + size_t(cx) + 1] + run;
            }
        }
    }
    // The cells [x, x + w) x [y, y + h); 0 when empty.
    uint64_t Sum(int32_t x, int32_t y, int32_t w, int32_t h) const {
        // The gradient sums ask for nw - 1 or nh - 1 cells, which is 0 for a window one cell wide
        // or high.
        if (w <= 0 || h <= 0) return 0;
        const uint64_t* top = sums_.data() + size_t(y) * stride_;
        const uint64_t* bottom = sums_.data() + size_t(y + h) * stride_;
        return bottom[x + w] - bottom[x] - top[x + w] + top[x];
    }

  private:
    // Must stay declared before sums_, whose initializer uses it.
    size_t stride_;
    std::vector<uint64_t> sums_;
};

}  // namespace

Region SmoothestGradientRegion(const PixelView32& picture, int32_t width, int32_t height) {
    Region region;
    if (picture.empty() || picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0)
        return region;
    region.width = std::min(width, picture.width);
    region.height = std::min(height, picture.height);
    // A window as large as the picture has only one position, so there is nothing to search.
    if (region.width == picture.width && region.height == picture.height) return region;

    const int32_t c = DetailCell(region.width, region.height);
    const int32_t cellsX = picture.width / c, cellsY = picture.height / c;
    const size_t cells = size_t(cellsX) * size_t(cellsY);
    // Per cell: its fine variation, its luma sum (whole cells only, as for the detail) and
    // whether it is smooth (no step between neighbouring pixels above kSmoothStep).
    std::vector<uint64_t> fine(cells, 0), luma(cells, 0), smoothCell(cells, 1);
    std::vector<int32_t> here(size_t(picture.width)), below(size_t(picture.width));
    LumaRow(picture, 0, here);
    // Pixels right of or below the last whole cell belong to no cell, though they still serve as
    // neighbours of the pixels beside them.
    for (int32_t y = 0; y < cellsY * c; ++y) {
        const bool last = y + 1 >= picture.height;
        if (!last) LumaRow(picture, y + 1, below);
        const int32_t* l = here.data();
        const int32_t* d = below.data();
        uint64_t* fineRow = fine.data() + size_t(y / c) * size_t(cellsX);
        uint64_t* lumaRow = luma.data() + size_t(y / c) * size_t(cellsX);
        uint64_t* smoothRow = smoothCell.data() + size_t(y / c) * size_t(cellsX);
        for (int32_t cx = 0; cx < cellsX; ++cx) {
            uint64_t f = 0, s = 0;
            int32_t steepest = 0;
            for (int32_t x = cx * c; x < (cx + 1) * c; ++x) {
                s += uint32_t(l[x]);
                // The neighbour may lie in the next cell; the difference is charged to the left or
                // upper cell, and is 0 at the picture's edge.
                const int32_t across = x + 1 < picture.width ? std::abs(l[x] - l[x + 1]) : 0;
                const int32_t down = !last ? std::abs(l[x] - d[x]) : 0;
                f += uint32_t(across + down);
                steepest = std::max(steepest, std::max(across, down));
            }
            fineRow[cx] += f;
            lumaRow[cx] += s;
            // Cells start as smooth and are only ever cleared, so one steep step in any of a
            // cell's rows is enough.
            if (steepest > kSmoothStep) smoothRow[cx] = 0;
        }
        // The row below becomes the current one, so each row's luma is computed once.
        here.swap(below);
    }
    // The differences between neighbouring cells' sums: to the right, and below.
    std::vector<uint64_t> across(cells, 0), down(cells, 0);
    for (int32_t cy = 0; cy < cellsY; ++cy)
        for (int32_t cx = 0; cx < cellsX; ++cx) {
            const size_t i = size_t(cy) * size_t(cellsX) + size_t(cx);
            // The sums are unsigned, so the smaller is taken from the larger to avoid wrapping.
            const auto diff = [](uint64_t a, uint64_t b) { return a > b ? a - b : b - a; };
            if (cx + 1 < cellsX) across[i] = diff(luma[i], luma[i + 1]);
            if (cy + 1 < cellsY) down[i] = diff(luma[i], luma[i + size_t(cellsX)]);
        }
    const AreaSums fineSums(fine, cellsX, cellsY), acrossSums(across, cellsX, cellsY),
        downSums(down, cellsX, cellsY), smoothSums(smoothCell, cellsX, cellsY);

    const int32_t nw = region.width / c, nh = region.height / c;
    // The last cell offset at which the window still fits: a 30-pixel window in 100 pixels with
    // cells of 8 gives 70 / 8 = 8, so it starts at 64 at the latest and ends at 94.
    const int32_t lastX = (picture.width - region.width) / c;
    const int32_t lastY = (picture.height - region.height) / c;
    const double pairs = double(nh) * (nw - 1) + double(nw) * (nh - 1);
    const double pixels = double(nw) * nh * c * c;
    const double longSide = double(std::max(nw, nh)) * c;
    bool haveSmooth = false;
    uint64_t bestCells = 0;
    // Below any possible gradient, so the first window is always taken, even on a flat picture.
    double bestRoughness = 0, steepest = -1;
    Region smooth = region, steep = region;
    for (int32_t i = 0; i <= lastY; ++i)
        for (int32_t j = 0; j <= lastX; ++j) {
            // Shrinking by one cell leaves out pairs that reach beyond the window. For a
            // horizontal ramp of 1 level per pixel, c = 4 and 3 x 3 cells, 6 across pairs of 64
            // sum to 384, and 2 x 384 / (12 x 64) = 1.
            const double gradient = pairs > 0 ? 2.0 *
                                                    double(acrossSums.Sum(j, i, nw - 1, nh) +
                                                           downSums.Sum(j, i, nw, nh - 1)) /
                                                    (pairs * double(c) * c * c)
                                              : 0.0;
            const double roughness = double(fineSums.Sum(j, i, nw, nh)) / pixels - gradient;
            const uint64_t smoothCells = smoothSums.Sum(j, i, nw, nh);
            // The span is slope times length: over 256 pixels a gradient of 1/32 level per pixel
            // is just enough. The strict comparisons below keep the earlier window on a tie.
            if (gradient * longSide >= kSmoothMinSpan &&
                (!haveSmooth || smoothCells > bestCells ||
                 (smoothCells == bestCells && roughness < bestRoughness))) {
                haveSmooth = true;
                bestCells = smoothCells;
                bestRoughness = roughness;
                smooth.x = j * c, smooth.y = i * c;
            }
            if (gradient > steepest) {
                steepest = gradient;
                steep.x = j * c, steep.y = i * c;
            }
        }
    return haveSmooth ? smooth : steep;
}
