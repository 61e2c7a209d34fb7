#pragma once
// The files `dither` and the batch make of a picture with alpha, through the same stages so that
// both write the same bytes for the same settings:
// - the PNG keeps the alpha: the reduction with alpha (reduce/AlphaReduction.h), its palette's
//   alpha in a tRNS chunk;
// - the GIF shows what one transparent index can (ThresholdAlpha by the threshold and the matte),
//   reduced so, its clear entry marked transparent, through the save commands' GIF writer;
// - the BMP has no alpha: the picture laid over the matte (or its backdrop), reduced as every
//   opaque picture is (Reduce).
// Every file is made in memory first, so that a caller can weigh them (--skip-if-larger) before
// any is written.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/workspace/SaveCommands.h"
#include "codec/png/PngWriter.h"
#include "imaging/Bitmap.h"
#include "imaging/StdPicture.h"
#include "io/Status.h"
#include "quality/QualityFigures.h"
#include "reduce/AlphaReduction.h"
#include "reduce/Reduction.h"

namespace AlphaFiles {

// Whether settings have a way with alpha: the refined palette, or a palette given with alpha
// (`givenAlpha`), undithered, Floyd-Steinberg or blue noise, by RGB distance. The others see
// the picture laid over the matte, as every picture was before alpha was kept.
bool HasWay(const ReductionSettings& settings, bool givenAlpha);

// The reduction with alpha of the same settings; `givenAlpha` is the given palette with alpha
// (empty for the refined palette).
AlphaReductionSettings ReductionOf(const ReductionSettings& settings,
                                   std::vector<RgbQuad> givenAlpha);

struct Request {
    AlphaReductionSettings reduction;
    ReductionSettings opaque;  // the BMP's reduction
    int32_t alphaThreshold = 128;
    std::optional<RgbQuad> matte;
    SaveCommands::GifOptions gif;  // segmented and the transparent index are set here
    PngCompression pngCompression = PngCompression::Default;
    int32_t pngThreads = 0;
    bool bmp = false, gifFile = false, png = false;  // the files asked for
};

struct Made {
    std::optional<std::vector<uint8_t>> bmp, gif, png;
    // The PNG's reduction's times and figures (the GIF's when there is no PNG).
    double paletteMs = 0, remapMs = 0;
    std::optional<QualityFigures> quality;
};

// Every file asked for, from a picture with alpha (32 bpp, hasAlpha). For the BMP, the last made,
// the picture is laid over the matte in place and its memory taken over: the picture is empty
// afterwards. A failure is a Status; nothing is made then.
Result<Made> Make(StdPicture& picture, const Request& request);

}  // namespace AlphaFiles
