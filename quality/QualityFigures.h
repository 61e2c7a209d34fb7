#pragma once
// The quality figures every reduction reports: PSNR over RGB and the mean CIEDE2000 difference
// of the result (indices and palette) against its 32-bpp source.
//
// PSNR covers every pixel. The mean CIEDE2000 covers every pixel of pictures up to
// kDeltaESamples (262,144) pixels; larger pictures are measured on the pixels whose column and row
// are both multiples of the smallest odd step that brings the count within kDeltaESamples. The step
// is odd so that the lattice meets every phase of a dither matrix whose side is a power of two (an
// even step would see only some of an 8 x 8 or 64 x 64 pattern's thresholds). The difference
// formula costs about a tenth of a microsecond, and a 24-megapixel picture must be measured well
// within its remap time; a quarter of a million pixels put the sampling error of the mean at a few
// thousandths of a unit for a photo.
//
// The same inputs give the same figures for any number of threads: the picture is always cut
// into the same two bands of rows, each summed on its own (squared errors as integers, CIEDE2000
// in doubles) and the two sums added in band order.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/Status.h"

struct QualityFigures {
    // 10 log10(255^2 / MSE), MSE over the three channels of every pixel; +infinity when the
    // result equals its source (shown as "inf").
    double psnr = 0.0;
    double meanDeltaE00 = 0.0;
    int64_t deltaESamples = 0;  // pixels the mean covers
    // The perceived difference (quality/PerceivedDifference.h) at viewingPpd pixels per degree;
    // filled by MeasureReduction, 0 with viewingPpd 0 when it was not measured.
    double perceivedDeltaE = 0.0;
    double perceivedDeltaE95 = 0.0;
    double viewingPpd = 0.0;
};

inline constexpr int64_t kDeltaESamples = int64_t(1) << 18;

// The lattice step used for a picture of this size (1 for every pixel).
int32_t DeltaESampleStep(int32_t width, int32_t height);

// Fails when the views differ in size or are empty, the palette has no entries or more than
// 256, an index is not below the palette's size, or threads is below 1. threads above 2 run
// as 2.
Result<QualityFigures> MeasureQuality(const PixelView32& source, const PixelView8& indices,
                                      std::span<const RgbQuad> palette, int32_t threads = 2);
