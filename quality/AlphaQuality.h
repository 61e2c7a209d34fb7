#pragma once
// The quality figures of a reduction with alpha: the source (straight alpha in the fourth byte)
// and the result (indices into a palette with alpha) are both laid over black and over white
// (imaging/AlphaPicture.h's rule), each pair is measured as an opaque one (MeasureQuality, and
// the perceived difference when viewingPpd is above 0), and each figure reports the worse of
// the two mattes: the lower PSNR, the higher mean CIEDE2000 and perceived difference. A clear
// area matters only where the result is not clear too; a soft edge is judged on both kinds of
// background it may be shown on.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"
#include "quality/QualityFigures.h"

// Fails like MeasureQuality and MeasurePerceivedDifference, and with OutOfMemory when the
// composites cannot be had. The token is looked at between the figures and within the
// perceived difference: once it is cancelled the result is Cancelled.
Result<QualityFigures> MeasureAlphaQuality(const PixelView32& source, const PixelView8& indices,
                                           std::span<const RgbQuad> palette,
                                           double viewingPpd = 0.0, int32_t threads = 2,
                                           const CancelToken& cancel = {});
