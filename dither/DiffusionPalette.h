#pragma once
// A palette made for error diffusion. A palette fitted to the plain nearest mapping puts each
// entry at the mean of the colours nearest to it, which pulls the outer entries inwards: the
// mixtures error diffusion makes of them then cannot reach the picture's strongest colours, and
// what is seen at a distance drifts. Here the entries move, a part of the way each time, to the
// mean of the colours diffusion asks of them (each pixel's own plus the error carried to it),
// for a few passes; the palette's hull widens to where the picture needs it.
//
// On six photos of 1 MP (bench/dither_quality.cpp), refined palettes, Floyd-Steinberg at full
// strength: the error seen at a distance (mean CIEDE2000 after a blur of sigma 1) falls from
// 0.478 to 0.330 at 256 colours and from 0.977 to 0.722 at 64, for 0.6 and 0.9 dB of PSNR.
// Moving all the way at each pass overshoots (entries chase their own carried error); a part
// of the way over four passes measured best against moving 0.5 twice or 0.2 six times.

#include <cstdint>
#include <span>
#include <vector>

#include "dither/ErrorDiffusion.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/PixelView.h"
#include "io/Status.h"

struct DiffusionPaletteOptions {
    int32_t passes = 4;
    // Each pass moves an entry this part of the way to its demanded mean (DiffusionStep gives it
    // by the colour count).
    double step = 0.3;
    // Larger pictures are sampled in bands of rows spread evenly down the picture, about this
    // many pixels in all: the demand is a mean, and a million pixels settle it. (Half a million
    // at 24 MP saved 25 ms of about 950 and moved the figures by 0.18 dB and 0.05 blurred
    // CIEDE2000.)
    int64_t samplePixels = 1 << 20;
    int32_t bandRows = 32;
    int32_t threads = 1;  // above 1: two threads; the palette is the same
    // The diffusion the palette is made for: shaped by this when given, else the plain one.
    const DiffusionShape* shape = nullptr;
    // The distance the diffusion maps by (each pass's nearest entries).
    ColorDistance distance = ColorDistance::Rgb;
};

// The step for a palette of `colors` entries: 0.05 x (log2 colors - 2), from 0.05 to 0.3 (0.3 at
// 256 colours, 0.2 at 64, 0.1 at 16). With few colours the entries are far apart, and moving
// them out as far as at 256 widens the mixtures diffusion makes into noise the eye sees: on
// smooth gradients at 16 colours the full step made the dithered picture look worse than the
// undithered one (bench/diffusion_bench.py); photos lose little with the smaller step.
double DiffusionStep(int32_t colors);

// The adapted palette: the same number of entries, in the same order, each moved (or left where
// it is when no sampled pixel took it). A picture that diffusion leaves exact (every colour an
// entry) leaves the palette unchanged. Deterministic; runs on the calling thread.
Result<std::vector<RgbQuad>> AdaptPaletteToDiffusion(const PixelView32& src,
                                                     std::span<const RgbQuad> palette,
                                                     float strength,
                                                     const DiffusionPaletteOptions& options = {});
