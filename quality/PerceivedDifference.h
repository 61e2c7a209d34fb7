#pragma once
// The perceived colour difference between a reduction and its source: the colour difference a
// viewer sees at a given viewing condition, after the eye's spatial blur, rather than per pixel.
// Per-pixel figures count the fine noise of a dither, which the eye averages away, and
// undercount bands, which it sees; this figure ranks results the way their crops look.
//
// The model is S-CIELAB (Zhang and Wandell, with their 1997 kernels): sRGB to linear light to
// CIE XYZ (D65); XYZ to a luminance, a red-green and a blue-yellow plane; each plane blurred by
// the eye's sensitivity at the viewing distance, a weighted sum of two or three Gaussians whose
// full width at half maximum is given in degrees (sigma = width x pixels per degree / 2.3548),
// each normalized to sum 1 and applied in full with the picture reflected about its edges; back
// to XYZ, CIELAB against the D65 white, and CIEDE2000 per pixel. The viewing condition is given
// in pixels per degree of visual angle; 40 is a desktop screen at arm's length with the picture
// at 1:1.
//
// The Gaussians from a tenth of a pixel to hundreds of pixels wide are applied as
// quality/GaussianBlur does: the narrow ones directly, the wide ones on levels of cell averages,
// so the cost does not grow with the viewing distance (within 0.05 % of a direct convolution on
// the tests' pictures). The blurred pictures are compared at the pixels of the lattice
// QualityFigures uses (DeltaESampleStep: every pixel up to kDeltaESamples pixels, else the
// pixels whose row and column are multiples of the odd step), but every pixel of the picture
// counts in the blur. The 95th percentile is the difference at rank ceil(0.95 n) of the n
// compared pixels, sorted.
//
// Memory: the wide Gaussians' levels, 4 bytes per cell for each picture, blurred in place (at
// 40 ppd two levels of 4 x 4 pixels and one of 32 x 32: about 1 byte per pixel for both
// pictures, 24 MB at 24 megapixels), and per thread a window of three float rows for each row of
// the widest narrow Gaussian (33 rows at 40 ppd, 2.4 MB for rows of 6,000 pixels) and the
// lattice's values (under 10 MB).
//
// Cost: each pixel of each picture is converted once (tables per byte value and per palette
// entry); at 24 megapixels and 40 ppd about a fifth of the whole reduction process it measures
// (bench/perceived_cost.py).
//
// The same inputs give the same figures for any number of threads: the levels are summed in the
// same two bands of cell rows and the lattice in the same two bands of sample rows whatever the
// thread count, and the bands' sums added in band order.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

inline constexpr double kDefaultViewingPpd = 40.0;
inline constexpr double kMinViewingPpd = 5.0;
inline constexpr double kMaxViewingPpd = 200.0;

struct PerceivedFigures {
    double mean = 0.0;  // mean CIEDE2000 of the blurred pictures
    double p95 = 0.0;   // its 95th percentile
};

// Fails like MeasureQuality on mismatched or empty views, a palette of 0 or more than 256
// entries, an index beyond the palette or threads below 1, and on a viewing condition outside
// kMinViewingPpd..kMaxViewingPpd (all InvalidArgument); OutOfMemory when the levels cannot be
// had. threads above 2 run as 2. The token is looked at every few sample rows of the pass over
// the pictures (about kCancelCheckRows rows): once it is cancelled the result is Cancelled.
Result<PerceivedFigures> MeasurePerceivedDifference(const PixelView32& source,
                                                    const PixelView8& indices,
                                                    std::span<const RgbQuad> palette,
                                                    double pixelsPerDegree = kDefaultViewingPpd,
                                                    int32_t threads = 2,
                                                    const CancelToken& cancel = {});
