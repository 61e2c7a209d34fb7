#include "quality/DetailRegion.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

// Detail is the sum of absolute luma differences between each pixel and its right and lower
// neighbours: flat areas and smooth gradients score little, texture and fine edges score much.
// The sums are gathered in square cells, a summed-area table over the cells gives any window's
// sum in four reads, and every window position on the cell grid is tried. The first best window
// in raster order wins, so the same picture always gives the same region.

int32_t DetailCell(int32_t width, int32_t height) {
    return std::clamp<int32_t>(std::min(width, height) / 16, 1, 16);
}

namespace {

// Integer luma (BT.601 weights in 1/256).
inline int32_t Luma(const uint8_t* bgra) {
    return (29 * bgra[0] + 150 * bgra[1] + 77 * bgra[2]) >> 8;
}

void LumaRow(const PixelView32& picture, int32_t y, std::vector<int32_t>& out) {
    const uint8_t(*row)[4] = picture.row(y);
    for (int32_t x = 0; x < picture.width; ++x) out[size_t(x)] = Luma(row[x]);
}

}  // namespace

Region MostDetailedRegion(const PixelView32& picture, int32_t width, int32_t height) {
    Region region;
    if (picture.empty() || picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0)
        return region;
    region.width = std::min(width, picture.width);
    region.height = std::min(height, picture.height);
    if (region.width == picture.width && region.height == picture.height) return region;

    const int32_t c = DetailCell(region.width, region.height);
    const int32_t cellsX = picture.width / c, cellsY = picture.height / c;
    // Only the pixels of whole cells are scored: a strip of fewer than c pixels on the right and
    // at the bottom is in no window's score (a window may still reach into it).

    // sat[(cy) * (cellsX + 1) + cx]: sum of the cells above and to the left of (cx, cy).
    const size_t stride = size_t(cellsX) + 1;
    std::vector<uint64_t> sat(stride * (size_t(cellsY) + 1), 0);
    std::vector<int32_t> here(size_t(picture.width)), below(size_t(picture.width));
    std::vector<uint64_t> cellRow(static_cast<size_t>(cellsX));
    LumaRow(picture, 0, here);
    for (int32_t cy = 0; cy < cellsY; ++cy) {
        std::fill(cellRow.begin(), cellRow.end(), 0);
        for (int32_t y = cy * c; y < (cy + 1) * c; ++y) {
            const bool last = y + 1 >= picture.height;
            if (!last) LumaRow(picture, y + 1, below);
            const int32_t* l = here.data();
            const int32_t* d = below.data();
            for (int32_t cx = 0; cx < cellsX; ++cx) {
                uint64_t sum = 0;
                for (int32_t x = cx * c; x < (cx + 1) * c; ++x) {
                    if (x + 1 < picture.width) sum += uint32_t(std::abs(l[x] - l[x + 1]));
                    if (!last) sum += uint32_t(std::abs(l[x] - d[x]));
                }
                cellRow[size_t(cx)] += sum;
            }
            here.swap(below);
        }
        uint64_t run = 0;
        uint64_t* out = sat.data() + (size_t(cy) + 1) * stride;
        const uint64_t* up = sat.data() + size_t(cy) * stride;
        for (int32_t cx = 0; cx < cellsX; ++cx) {
            run += cellRow[size_t(cx)];
            out[cx + 1] = up[cx + 1] + run;
        }
    }

    const int32_t nw = region.width / c, nh = region.height / c;
    const int32_t lastX = (picture.width - region.width) / c;
    const int32_t lastY = (picture.height - region.height) / c;
    uint64_t best = 0;
    bool any = false;
    for (int32_t i = 0; i <= lastY; ++i) {
        const uint64_t* top = sat.data() + size_t(i) * stride;
        const uint64_t* bottom = sat.data() + size_t(i + nh) * stride;
        for (int32_t j = 0; j <= lastX; ++j) {
            const uint64_t score = bottom[j + nw] - bottom[j] - top[j + nw] + top[j];
            if (!any || score > best) {
                best = score;
                any = true;
                region.x = j * c;
                region.y = i * c;
            }
        }
    }
    return region;
}
