#pragma once
// A reduction of a picture with straight alpha, as a value, beside the opaque Reduce: the
// refined palette with alpha (quantize/AlphaPalette.h), then the exact map with alpha plainly,
// or Floyd-Steinberg or blue noise with alpha (dither/AlphaDiffusion.h, dither/AlphaBlueNoise.h),
// and on request the figures over black and over white (quality/AlphaQuality.h). Everything it
// makes is its own; the same picture and settings give the same bytes every time.

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"
#include "quality/PerceivedDifference.h"
#include "quality/QualityFigures.h"

enum class AlphaDither { None, FloydSteinberg, BlueNoise };

struct AlphaReductionSettings {
    int32_t colors = 256;  // 2..256
    AlphaDither dither = AlphaDither::FloydSteinberg;
    float strength = 1.0f;  // Floyd-Steinberg, 0..1
    bool preserveExactColors = false;
    bool measure = false;
    double viewingPpd = kDefaultViewingPpd;
    int32_t threads = 2;
};

struct AlphaReduction {
    int32_t width = 0, height = 0;
    std::vector<RgbQuad> palette;  // entries with alpha in the fourth byte
    std::vector<uint8_t> indices;  // width x height, rows of width bytes
    double paletteMs = 0, remapMs = 0, measureMs = 0;
    std::optional<QualityFigures> quality;

    PixelView8 view() { return {indices.data(), width, width, height}; }
    // The first fully clear entry, -1 for none.
    int32_t ClearIndex() const;
};

// The token is handed to every stage (the palette's passes, the mapping or dither and the
// figures), which look at it within their loops: once it is cancelled the result is Cancelled.
Result<AlphaReduction> ReduceWithAlpha(const PixelView32& picture,
                                       const AlphaReductionSettings& settings,
                                       const CancelToken& cancel = {});
