#pragma once
// Wu's variance-minimising colour quantizer (Graphics Gems II, 1991): the colour cube is cut in
// boxes, each cut along the axis and at the plane that most lowers the summed squared error.
// Unlike the original, which cuts the box of largest variance next, the box whose best cut
// lowers the error most is cut next: no table of squared norms is needed (a fifth less memory
// to fault in at 6 bits, 9 MiB instead of 11) and each cut is the greedy best. Cheap (a few
// table passes) and a good start for refinement.

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/Status.h"
#include "quantize/ColorHistogram.h"

struct WuResult {
    // One entry per box: the exact mean colour of the box's pixels (red, green, blue).
    std::vector<std::array<double, 3>> centres;
    // For each histogram cell (in the histogram's order), the box holding it.
    std::vector<uint16_t> labels;
};

// Cuts the histogram's colours into at most `colors` boxes (1..65535) on a grid of 2^bits levels
// per channel (1..histogram.bits): fewer when the grid has fewer occupied cells to separate.
Result<WuResult> WuQuantize(const ColorHistogram& histogram, int32_t colors, int32_t bits);

// Wu's cuts alone as a palette, without the refined palette's k-means: a histogram of 6 bits a
// channel cut into at most `colors` (1..256) boxes, each entry its box's mean, rounded. A
// picture of no more colours than that gets exactly its colours, as the refined palette does.
// The token is looked at while the histogram is counted (the only long part).
Result<std::vector<RgbQuad>> BuildWuPalette(const PixelView32& picture, int32_t colors,
                                            int32_t threads = 1, const CancelToken& cancel = {});
