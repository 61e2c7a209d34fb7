#pragma once
// A palette made for error diffusion. A palette fitted to the plain nearest mapping puts each
// entry at the mean of the colours nearest to it, which pulls the outer entries inwards: the
// mixtures error diffusion makes of them then cannot reach the picture's strongest colours, and
// what is seen at a distance drifts. Here the entries move, a part of the way each time, to the
// mean of the colours diffusion asks of them (each pixel's own plus the error carried to it),
// for a few passes; the palette's hull widens to where the picture needs it. Moving all the way
// at each pass overshoots (entries chase their own carried error), so each pass moves a part of
// the way. What it gains, and the passes and step chosen, are in bench/dither_constants.md.

#include <cstdint>
#include <span>
#include <vector>

#include "dither/ErrorDiffusion.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

struct DiffusionPaletteOptions {
    int32_t passes = 4;
    // Each pass moves an entry this part of the way to its demanded mean (DiffusionStep gives it
    // by the colour count).
    double step = 0.3;
    // Larger pictures are sampled in bands of rows spread evenly down the picture, about this
    // many pixels in all: the demand is a mean, and a million pixels settle it (fewer saved
    // little time and moved the figures: bench/dither_constants.md).
    int64_t samplePixels = 1 << 20;
    int32_t bandRows = 32;
    int32_t threads = 1;  // above 1: two threads; the palette is the same
    // The diffusion the palette is made for: shaped by this when given, else the plain one.
    const DiffusionShape* shape = nullptr;
    // The distance the diffusion maps by (each pass's nearest entries).
    ColorDistance distance = ColorDistance::Rgb;
    // Keep, of the palettes before and after each pass, the one whose diffusion of the sample
    // drifts least (DiffusionDrift; the first on ties), at the cost of one diffusion more. The
    // widening can overshoot: entries chase their own carried error, and smooth areas take on
    // a cast that shows at a distance, where single pixels do not; some pictures are seen best
    // with no pass at all, others with every one.
    bool leastDrift = false;
    // Looked at within each pass's diffusions (every kCancelCheckRows rows, which count as done):
    // once set, Cancelled.
    CancelToken cancel;
};

// A step for a palette of `colors` entries: 0.05 x (log2 colors - 2), from 0.05 to 0.3 (0.3 at
// 256 colours, 0.2 at 64, 0.1 at 16), for measuring. A smaller step at fewer colours spares
// smooth gradients the widening that makes them look worse dithered than undithered, but holds
// back photos that need it; the default Floyd-Steinberg instead keeps the default step and lets
// leastDrift choose how far to go, picture by picture (bench/fs_adaptation.md).
double DiffusionStep(int32_t colors);

// The adapted palette: the same number of entries, in the same order, each moved (or left where
// it is when no sampled pixel took it). A picture that diffusion leaves exact (every colour an
// entry) leaves the palette unchanged. Deterministic; runs on the calling thread.
Result<std::vector<RgbQuad>> AdaptPaletteToDiffusion(const PixelView32& src,
                                                     std::span<const RgbQuad> palette,
                                                     float strength,
                                                     const DiffusionPaletteOptions& options = {});
