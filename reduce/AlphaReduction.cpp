/*
 * Turns a 32-bit picture with alpha into 8-bit palette indices. The palette is either given or
 * built from the picture, then the pixels are mapped plainly or with a dither, then the result is
 * measured on request; the stages fill one result value in that order, since each needs what the
 * one before left there. A stage that fails ends the run with its status. Two helpers serve
 * callers holding the opaque reduction's settings: one tells whether this path covers them, the
 * other translates them.
 */
#include "reduce/AlphaReduction.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "dither/AlphaBlueNoise.h"
#include "dither/AlphaDiffusion.h"
#include "dither/AlphaNearestMap.h"
#include "quality/AlphaQuality.h"
#include "quantize/AlphaPalette.h"

namespace {

using Clock = std::chrono::steady_clock;

// Floyd-Steinberg leaves pixels within this many squared levels of an entry undithered
// (dither/AlphaDiffusion.h): flat areas of icons stay flat, and their PNGs smaller.
constexpr int32_t kQuietLevels = 4;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

// Alpha is in the reserved byte and must be exactly 0: an entry with alpha 1 is passed over. Of
// several clear entries the lowest index wins.
int32_t AlphaReduction::ClearIndex() const {
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i].reserved == 0) return int32_t(i);
    return -1;
}

Result<AlphaReduction> ReduceWithAlpha(const PixelView32& picture,
                                       const AlphaReductionSettings& settings,
                                       const CancelToken& cancel) {
    if (picture.empty() || picture.width <= 0 || picture.height <= 0)
        return Status(ErrorCode::InvalidArgument, "empty picture");
    // Negating the range test refuses NaN too, as both comparisons are false for it.
    if (!(settings.strength >= 0.0f && settings.strength <= 1.0f))
        return Status(ErrorCode::InvalidArgument, "strength must be 0..1");
    AlphaReduction out;
    out.width = picture.width;
    out.height = picture.height;
    Clock::time_point t0 = Clock::now();
    RefinedOptions options;
    options.colors = settings.colors;
    options.threads = std::max(1, std::min(settings.threads, 64));
    options.cancel = cancel;
    // Given entries are used as they are, alpha and order kept, and settings.colors then plays no
    // part.
    if (!settings.given.empty()) {
        if (settings.given.size() > 256)
            return Status(ErrorCode::InvalidArgument, "more than 256 colours");
        out.palette = settings.given;
    } else {
        Result<std::vector<RgbQuad>> palette = BuildRefinedAlphaPalette(picture, options);
        if (!palette.ok()) return palette.status;
        out.palette = std::move(palette.value);
    }
    out.paletteMs = MsSince(t0);

    t0 = Clock::now();
    try {
        // Widened before multiplying, as 50000 x 50000 pixels overflow 32 bits. The array must
        // have its full size before view() hands out a pointer into it.
        out.indices.assign(size_t(out.width) * size_t(out.height), 0);
    } catch (const std::bad_alloc&) {
        return Status(ErrorCode::OutOfMemory, "out of memory for the result");
    }
    Result<AlphaNearestMap> map =
        AlphaNearestMap::Build(out.palette, int64_t(out.width) * int64_t(out.height));
    if (!map.ok()) return map.status;
    Status mapped;
    switch (settings.dither) {
        case AlphaDither::None:
            // The nearest entry: an exact colour is its own nearest already.
            mapped = map.value.Map(picture, out.view(), cancel);
            break;
        case AlphaDither::FloydSteinberg:
            // With exact colours preserved the quiet limit is -1, below any squared distance, so
            // no pixel counts as quiet.
            mapped =
                FloydSteinbergAlpha(picture, out.view(), out.palette, map.value, settings.strength,
                                    settings.preserveExactColors, kDefaultDiffusionScan, cancel,
                                    settings.preserveExactColors ? -1 : kQuietLevels);
            break;
        case AlphaDither::BlueNoise:
            mapped = BlueNoiseAlpha(picture, out.view(), out.palette, map.value,
                                    settings.preserveExactColors, cancel);
            break;
    }
    if (!mapped.ok()) return mapped;
    // Covers allocating the indices and building the nearest map as well as the mapping itself.
    out.remapMs = MsSince(t0);

    if (settings.measure) {
        if (cancel.Cancelled()) return CancelToken::CancelledStatus();
        t0 = Clock::now();
        Result<QualityFigures> q = MeasureAlphaQuality(
            picture, out.view(), out.palette, settings.viewingPpd, settings.threads, cancel);
        if (!q.ok()) return q.status;
        out.quality = q.value;
        out.measureMs = MsSince(t0);
    }
    return out;
}

bool KeepsAlpha(const ReductionSettings& settings) {
    return settings.palette == PaletteMethod::Refined && settings.distance == ColorDistance::Rgb &&
           (settings.dither == DitherMethod::None ||
            settings.dither == DitherMethod::FloydSteinberg ||
            settings.dither == DitherMethod::BlueNoise);
}

// Meant for settings KeepsAlpha accepts: a dither outside its three becomes None here, and the
// palette method and distance are not carried over.
AlphaReductionSettings AlphaSettingsFor(const ReductionSettings& settings) {
    AlphaReductionSettings a;
    a.colors = settings.colors;
    a.dither = settings.dither == DitherMethod::FloydSteinberg ? AlphaDither::FloydSteinberg
               : settings.dither == DitherMethod::BlueNoise    ? AlphaDither::BlueNoise
                                                               : AlphaDither::None;
    a.strength = settings.ditherStrength;
    a.preserveExactColors = settings.preserveExactColors;
    a.measure = settings.measure;
    a.viewingPpd = settings.viewingPpd;
    a.threads = settings.threads;
    return a;
}
