#pragma once
// Heckbert's median cut: the picture's colours (a histogram of 6 bits a channel, exact sums) start
// as one box; the box with the most pixels (the earliest on ties) is split across its longest
// side (the span of its cells' coordinates, red before green before blue on ties) at the median
// pixel: the cells up to the median cell's coordinate go to one box, the rest to the other (the
// cells below it when the median is the box's far end). Boxes of one cell are not split. The
// palette is the boxes' mean colours, rounded, in the order the boxes were made.
//
// A picture of no more colours than asked gets exactly its colours, in order of first
// appearance, as the refined palette does.

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/Status.h"
#include "quantize/ColorHistogram.h"

inline constexpr int32_t kMedianCutBits = 6;

// The palette of at most `colors` (1..256) entries for a histogram: the boxes' means.
std::vector<RgbQuad> MedianCutPalette(const ColorHistogram& histogram, int32_t colors);

// The token is looked at while the histogram is counted (the only long part).
Result<std::vector<RgbQuad>> BuildMedianCutPalette(const PixelView32& picture, int32_t colors,
                                                   int32_t threads = 1,
                                                   const CancelToken& cancel = {});
