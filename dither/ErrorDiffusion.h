#pragma once
// Floyd-Steinberg error diffusion onto a palette, in whole integers so that the same picture
// gives the same indices with any compiler and flags.
//
// Each pixel's wanted colour is its own plus the error carried to it, clamped to 0..255 per
// channel (so a palette that cannot reach a colour never lets the carried error grow without
// bound); the pixel takes the entry nearest to that colour rounded to whole levels, and
// strength x (wanted - entry) goes on: 7/16 to the next pixel of the row, 3/16, 5/16 and 1/16 to
// the pixels below, behind, under and ahead; what falls outside the picture is lost.
//
// Fixed point: the wanted colour and the carried errors are kept in 1/65536 of a level; the
// strength is rounded to 1/256; strength x error is rounded (halves up) to 1/4096 of a level
// before it is split by the sixteenths, which are then exact.

#include <cstdint>
#include <span>

#include "dither/NearestColorMap.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "imaging/Status.h"

enum class DiffusionScan : int32_t {
    LeftToRight,  // every row from left to right
    Serpentine,   // even rows left to right, odd rows right to left (the kernel mirrored)
};

// The scan order FloydSteinberg uses unless told otherwise, chosen by measurement (see
// bench/dither_quality.cpp).
inline constexpr DiffusionScan kDefaultDiffusionScan = DiffusionScan::Serpentine;

// Diffuses src onto `palette` (which `map` was built from) and writes one index per pixel of
// dst. strength 0..1: 0 is the plain nearest mapping. With preserveExact, a pixel whose colour is
// exactly an entry's keeps that entry whatever error reaches it; the error that reached it is
// dropped and it passes none on, so the noise of dithered areas stops at the edge of an exact
// area instead of running through it. Runs in scan order on the calling thread.
Status FloydSteinberg(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const NearestColorMap& map, float strength,
                      bool preserveExact, DiffusionScan scan = kDefaultDiffusionScan);
