#pragma once
// Error diffusion along a Hilbert curve: the pixels are visited in the curve's order, and each
// pixel's wanted colour is its own plus a weighted sum of the errors (source minus entry) of the
// last kRiemersmaList pixels visited, the newest weighed most. The curve keeps the visited pixels
// close together without favouring a direction, so no diagonal worms form.
//
// The list's weights fall geometrically from 16 for the newest to 1 for the oldest (rounded to
// whole numbers: round(16^(i / 15)), i = 0 for the oldest), and their sum is divided by 16.
// Errors are whole levels times the strength in 1/256; the carried sum is exact in 1/65536 of a
// level, limited like Floyd-Steinberg's (kCarryLimitPerSpacing times the palette's spacing) and
// the wanted colour then clamped and rounded to whole levels for the nearest entry.
//
// The picture is cut in bands of kRiemersmaTile rows and each band in square tiles of that
// side, left to right; each tile is walked by the Hilbert curve that enters at its top-left
// corner and leaves at its top-right one, next to where the next tile's curve enters. Pixels of
// a tile outside the picture are skipped. Every band starts with an empty list, so the bands
// are independent: two threads may share them, and the bytes are those of one thread. (The list
// spans 16 pixels; a band's first ones lose the context a band above would give, as the curve's
// own turns lose it anyway.) The tile is the picture's shorter side rounded up to a power of
// two when that is less than kRiemersmaTile, so a thin picture walks no empty squares.

#include <cstdint>
#include <span>

#include "dither/NearestColorMap.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

inline constexpr int32_t kRiemersmaList = 16;
inline constexpr int32_t kRiemersmaTile = 256;

// The weights of the list, oldest first.
std::span<const int32_t> RiemersmaWeights();

// The side of the tiles (and the rows of the bands) for a picture.
int32_t RiemersmaTileSide(int32_t width, int32_t height);

// The Hilbert curve over a side x side square (a power of two): position d of the walk as
// x | y << 16, from (0, 0) to (side - 1, 0).
void HilbertWalk(int32_t side, std::span<uint32_t> walk);

// Dithers src onto `palette` (which `map` was built from). preserveExact: a pixel whose colour is
// an entry keeps it, its error (none) joins the list. threads above 1: the bands on two threads.
// The token is looked at before each tile and given each band's rows when it is done; once it
// is cancelled the result is Cancelled, dst then partly written.
Status RiemersmaDither(const PixelView32& src, const PixelView8& dst,
                       std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                       bool preserveExact, double limitPerSpacing, int32_t threads = 1,
                       const CancelToken& cancel = {});
