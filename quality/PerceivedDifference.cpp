#include "quality/PerceivedDifference.h"

#include "quality/QualityFigures.h"

// Placeholder until the spatial model lands: the per-pixel mean, so that callers can be wired.
Result<PerceivedFigures> MeasurePerceivedDifference(const PixelView32& source,
                                                    const PixelView8& indices,
                                                    std::span<const RgbQuad> palette,
                                                    double pixelsPerDegree, int32_t threads) {
    if (!(pixelsPerDegree >= kMinViewingPpd && pixelsPerDegree <= kMaxViewingPpd))
        return Status(ErrorCode::InvalidArgument,
                      "viewing condition must be 5 to 200 pixels per degree");
    Result<QualityFigures> q = MeasureQuality(source, indices, palette, threads);
    if (!q.ok()) return q.status;
    PerceivedFigures f;
    f.mean = q.value.meanDeltaE00;
    f.p95 = q.value.meanDeltaE00;
    return f;
}
