#pragma once
// The "refined" palette: a colour histogram of the whole picture (6 bits a channel, exact sums),
// Wu's cuts for a start, then k-means on the histogram's cells until another iteration no longer
// pays and, in smooth pictures, a few more on the exact colours of the cells that straddle two
// entries' regions. Entries are meant for a mapping of each pixel to the entry at the smallest
// distance of options.distance (squared RGB by default), so the error minimised is that one.
//
// Large flat colours (one exact colour covering at least half an entry's share of the pixels,
// as the backgrounds, panels and text of a screenshot do) get entries of their own, exactly,
// and the rest of the palette is built from the other pixels: k-means would otherwise merge two
// such colours that lie close together into one entry between them, wrong on every one of
// their pixels.

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/ColorDistance.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

struct RefinedOptions {
    int32_t colors = 256;  // 2..256
    int32_t threads = 1;   // 1..64; the palette is the same for any number
    // The mapping the palette is made for; Perceptual builds it in that space (RefineSpace).
    ColorDistance distance = ColorDistance::Rgb;
    // Looked at between the passes and the k-means iterations: once set, Cancelled.
    CancelToken cancel;
};

// The space in which the k-means error is measured. Perceptual: the axes of the perceptual
// distance (imaging/ColorDistance.h), which options.distance Perceptual chooses.
enum class RefineSpace { Rgb, Oklab, Perceptual };

// Settings the benchmark varies to choose the defaults; the product uses the defaults.
struct RefinedTuning {
    int32_t histogramBits = 6;  // grid of the histogram, per channel (1..7)
    // Grid of Wu's cuts (1..histogramBits). As fine as the histogram: k-means ends in a better
    // optimum from finer cuts (+0.16 dB and -0.03 mean CIEDE2000 over 5 bits on photos).
    int32_t wuBits = 6;
    // K-means on the histogram's cells: stop after maxIterations, or once an iteration lowers
    // the error by less than minGain of it. On 12 photos of 1 MP, 40 and 1e-4 against 12 and
    // 5e-4: +0.023 dB and -0.001 mean CIEDE2000 at 64 colours, +0.007 dB and -0.005 at 256,
    // for 5-7 ms more a picture; a gain of 1e-6 adds nothing more.
    int32_t maxIterations = 40;
    double minGain = 1e-4;
    // Then up to robustIterations more (0 to skip) with each cell weighed by its pixel count over
    // its distance to its entry: the squared error k-means lowers lets a few far colours pull
    // entries away from where most pixels are, while the eye judges the mean difference, closer
    // to the plain distance. On 12 photos of 1 MP: -0.008 mean CIEDE2000 and +0.01 dB at 256
    // colours, -0.009 and +0.004 dB at 64. Measured and not kept, as each moved the two figures
    // by less or traded one for the other: cells weighed by how much an RGB step shows there in
    // CIEDE2000 (no gain in either), the grey axis stretched or shrunk (-0.01 CIEDE2000 for
    // -0.04 dB at 0.8), counts raised to 1.1..1.25 (entries drawn to dense colours: +0.003..0.006
    // CIEDE2000), 30 iterations (-0.006 and +0.015 dB at 256, -0.002 at 64).
    int32_t robustIterations = 4;
    double robustFloor = 4.0;  // in squared levels, about the spread of colours within a cell
    // Then on exact colours wherever a cell may straddle two entries' regions (RGB only; 0 to
    // skip): the cells wholly inside one region stay whole, as splitting them changes nothing.
    // On smooth photos 4 iterations give +0.15 dB and -0.02 mean CIEDE2000; 8 add little more.
    int32_t fineIterations = 4;
    double fineMinGain = 2e-4;
    // ... but only for pictures of at most this many cells: smooth pictures, whose few cells
    // are large next to the entries' regions; in busy ones nearly every cell straddles, the
    // colours are many, and the gain is small.
    int32_t fineMaxCells = 8192;
    RefineSpace space = RefineSpace::Rgb;  // options.distance Perceptual overrides Rgb
    // Reserve exact entries for flat colours of at least flatShare of an entry's mean share of
    // the pixels (0 to reserve none), at most half the entries.
    double flatShare = 0.5;
    // In RGB, each channel's differences are multiplied by these while the palette is built.
    // Red and blue errors show less than green ones; counting them for less moves entries to
    // where errors show more. On photos these cost 0.006 dB of PSNR (which the mapping by plain
    // RGB distance measures) for -0.010 mean CIEDE2000; {0.7, 1, 0.6} gives -0.02 for 0.05 dB.
    double rgbScale[3] = {0.85, 1.0, 0.8};
};

// The palette for the picture: at most options.colors distinct entries (reserved bytes zero).
// A picture of no more distinct colours than that gets exactly its colours, in order of first
// appearance. Deterministic: the same picture and colours give the same entries for any number
// of threads.
Result<std::vector<RgbQuad>> BuildRefinedPalette(const PixelView32& picture,
                                                 const RefinedOptions& options);
Result<std::vector<RgbQuad>> BuildRefinedPalette(const PixelView32& picture,
                                                 const RefinedOptions& options,
                                                 const RefinedTuning& tuning);
