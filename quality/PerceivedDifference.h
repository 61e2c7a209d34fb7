#pragma once
// The perceived colour difference between a reduction and its source: the colour difference a
// viewer sees at a given viewing condition, after the eye's spatial blur, rather than per pixel.
// Per-pixel figures count the fine noise of a dither, which the eye averages away, and
// undercount bands, which it sees; this figure ranks results the way their crops look.
//
// The model is S-CIELAB (Zhang and Wandell): the picture goes to three opponent planes, each
// plane is blurred by the eye's sensitivity at the viewing distance, and the blurred pictures are
// compared with CIEDE2000 per pixel. The viewing condition is given in pixels per degree of
// visual angle; 40 is a desktop screen at arm's length with the picture at 1:1.
//
// The same inputs give the same figures for any number of threads.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "imaging/Status.h"

inline constexpr double kDefaultViewingPpd = 40.0;
inline constexpr double kMinViewingPpd = 5.0;
inline constexpr double kMaxViewingPpd = 200.0;

struct PerceivedFigures {
    double mean = 0.0;  // mean CIEDE2000 of the blurred pictures
    double p95 = 0.0;   // its 95th percentile
};

// Fails like MeasureQuality on mismatched or empty views, a palette of 0 or more than 256
// entries, an index beyond the palette or threads below 1, and on a viewing condition outside
// kMinViewingPpd..kMaxViewingPpd.
Result<PerceivedFigures> MeasurePerceivedDifference(const PixelView32& source,
                                                    const PixelView8& indices,
                                                    std::span<const RgbQuad> palette,
                                                    double pixelsPerDegree = kDefaultViewingPpd,
                                                    int32_t threads = 2);
