/*
 * Measures a reduction with alpha as two opaque comparisons, over black and then over white. Each
 * pass flattens fresh copies of the source and of the palette over the same matte, hands them with
 * the unchanged indices to the opaque measures, and folds the figures into one running worst case.
 * The first failure or cancellation ends the whole measurement, so no result ever rests on one
 * matte alone.
 */
#include "quality/AlphaQuality.h"

#include <algorithm>
#include <new>
#include <vector>

#include "imaging/AlphaPicture.h"
#include "quality/PerceivedDifference.h"

Result<QualityFigures> MeasureAlphaQuality(const PixelView32& source, const PixelView8& indices,
                                           std::span<const RgbQuad> palette, double viewingPpd,
                                           int32_t threads, const CancelToken& cancel) {
    if (source.empty() || source.width <= 0 || source.height <= 0)
        return Status(ErrorCode::InvalidArgument, "empty picture");
    QualityFigures worst;
    try {
        const size_t rowBytes = size_t(source.width) * 4;
        std::vector<uint8_t> copy(rowBytes * size_t(source.height));
        for (const RgbQuad matte : {RgbQuad{0, 0, 0, 0}, RgbQuad{255, 255, 255, 0}}) {
            // Copied again for each matte, since flattening overwrites the pixels and the white
            // pass needs the original alpha. Rows are packed without padding, whatever the
            // source's stride.
            for (int32_t y = 0; y < source.height; ++y)
                std::copy_n(source.row(y)[0], rowBytes, copy.data() + rowBytes * size_t(y));
            const PixelView32 over{copy.data(), ptrdiff_t(rowBytes), source.width, source.height};
            FlattenOverMatte(over, matte);
            std::vector<RgbQuad> entries(palette.begin(), palette.end());
            // The palette is viewed as a picture one row high, so its entries are blended by the
            // same rule as the pixels; an empty palette gives a height of 0.
            FlattenOverMatte(PixelView32{reinterpret_cast<uint8_t*>(entries.data()),
                                         ptrdiff_t(entries.size() * 4), int32_t(entries.size()),
                                         entries.empty() ? 0 : 1},
                             matte);
            if (cancel.Cancelled()) return CancelToken::CancelledStatus();
            Result<QualityFigures> q = MeasureQuality(over, indices, entries, threads);
            if (!q.ok()) return q.status;
            if (cancel.Cancelled()) return CancelToken::CancelledStatus();
            const bool first = matte.r == 0;
            // The worse PSNR is the lower, so the first pass sets it instead of comparing with the
            // starting value: 38 over black and 35 over white give 35.
            worst.psnr = first ? q.value.psnr : std::min(worst.psnr, q.value.psnr);
            worst.meanDeltaE00 = std::max(worst.meanDeltaE00, q.value.meanDeltaE00);
            worst.deltaESamples = q.value.deltaESamples;
            if (viewingPpd > 0) {
                Result<PerceivedFigures> p =
                    MeasurePerceivedDifference(over, indices, entries, viewingPpd, threads, cancel);
                if (!p.ok()) return p.status;
                // The mean and the 95 figure are raised separately, so they may come from
                // different mattes.
                worst.perceivedDeltaE = std::max(worst.perceivedDeltaE, p.value.mean);
                worst.perceivedDeltaE95 = std::max(worst.perceivedDeltaE95, p.value.p95);
                worst.viewingPpd = viewingPpd;
            }
        }
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the composites");
    }
    return worst;
}
