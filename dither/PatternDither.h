#pragma once
// Ordered dithering onto any palette, by pattern: for each pixel a plan of kPatternPlan entries
// is drawn up whose mean is the pixel's colour, and the 8x8 Bayer matrix picks one of them by
// position. The plan: an error starts at
// zero; 64 times, the entry nearest to the colour plus a quarter of the error (rounded down, the
// sum clamped to 0..255) joins the plan and the colour minus that entry is added to the error, so
// that the entries chosen average to the colour. The plan is then sorted by luma (299 R + 587 G +
// 114 B, the lower index first on ties) and the pixel takes the plan's entry at its Bayer rank
// (0..63). Every value is a whole number, so the result is exact.
//
// A pixel depends on its colour and position only: no error crosses pixels, so flat areas keep
// one repeating 8x8 tile (which a GIF's LZW compresses well) and a change between frames stays
// where it is. The plans are drawn up in a first pass, one for each distinct colour of the
// picture (a bitmap of all colours, then a table of those used), where a small cache had drawn
// many up again and again (a large photo has hundreds of thousands of colours; rounding them to a
// grid first costs quality: bench/dither_constants.md). Rows are independent: a large picture
// runs in two bands of rows.

#include <cstdint>
#include <span>

#include "dither/NearestColorMap.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

inline constexpr int32_t kPatternPlan = 64;
// The part of the plan's error each choice sees, as a shift: 2, a quarter. The whole error mixes
// entries further apart, which is noisier and compresses worse; less keeps finer detail but
// shades worse at a distance (the figures: bench/dither_constants.md).
inline constexpr int32_t kPatternErrorShift = 2;

// The 8x8 Bayer matrix, row-major, ranks 0..63.
std::span<const uint8_t> BayerMatrix8();

// Dithers src onto `palette` (which `map` was built from). preserveExact: a pixel whose colour is
// an entry keeps it (the plan of such a colour is that entry alone in any case). The token is
// looked at every kCancelCheckRows rows of both passes over the picture (whose rows count as
// done, the picture's height twice in all) and every few thousand plans; once it is cancelled
// the result is Cancelled, dst then partly written.
Status PatternDither(const PixelView32& src, const PixelView8& dst,
                     std::span<const RgbQuad> palette, const NearestColorMap& map,
                     bool preserveExact, int32_t threads = 1, const CancelToken& cancel = {});
