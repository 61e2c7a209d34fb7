#pragma once
// The smallest file that looks right: among the refined palette's colour counts 2..256, each with
// no dither, blue noise and Floyd-Steinberg error diffusion, the reduction whose perceived
// difference (quality/PerceivedDifference.h) is at most a target and whose file in a given format
// is smallest. Every front end that offers a target calls this one search.
//
// How it searches. For one dither, more colours look better, so the candidates that meet the
// target are a count and everything above it; within one dither, fewer colours also make the
// smaller file. The search therefore finds, per dither, the fewest colours that meet the target,
// then sizes those reductions and keeps the smallest. A small picture is searched so at full size
// by halving the counts.
//
// A larger one is first searched on an estimate: a copy shrunk to about 65,000 pixels (box
// means), judged at the same viewing condition, so that a dither's grain keeps its size against
// the eye's blur. On it, each dither's perceived difference is measured against the count until
// the count that meets the target there is bracketed to within a quarter (the diffused way from
// the middle, the others from the top count, which they often miss), with the estimated file.
// The copy looks better than the full size at the same count, by a factor that differs from
// picture to picture (1.0-1.4 at a shrink of 4, 1.9 at 14 on the benchmark's photos), so the
// full-size search calibrates: it takes the dither with the smallest estimated file (and any
// other whose estimate is within 15 % of it, or the next while none has met the target), starts
// where the estimated curve, scaled by a mild prior, meets the target with some room, and
// rescales the prediction by each full-size figure (once two counts are measured, by those
// alone): upwards until the target is met, then once downwards when the prediction says at
// least 15 % fewer colours meet it (a picture of at most 4 times the copy's size halves its last
// bracket instead). Usually one or two full-size reductions, against 8-10 per dither for halving
// at full size. The count found is the fewest to within about a tenth (the full-size figure is
// itself uneven by 5-10 % between neighbouring counts), and the judge is always the full-size
// result, whose figures the choice carries.
//
// Ties in size go to the lower perceived difference, then to fewer colours, then to the dither
// first in the order none, blue noise, Floyd-Steinberg. Everything the search reads is its
// arguments, and every stage gives the same figures on any thread count, so the choice is the
// same on every run.

#include <cstdint>
#include <optional>

#include "imaging/cDIB.h"
#include "io/Status.h"
#include "reduce/Reduction.h"

enum class FileFormat { Bmp, Gif, Png };

// The length of the file the writers make of a reduction at their defaults: the DIB as saved,
// the GIF as the paths beyond the classic ones write it (segmented image data, the palette as it
// is, a 1-entry palette widened to two), the PNG at compression level 9 with the entries in use.
Result<int64_t> EncodedLength(const Reduction& reduction, FileFormat format, int32_t threads = 2);

struct SmallestWithinRequest {
    double maxDifference = 1.0;  // the target: perceived difference at most this
    FileFormat format = FileFormat::Png;
    double viewingPpd = kDefaultViewingPpd;
    int32_t threads = 2;
    // Pictures above twice this many pixels are first searched on a copy shrunk to about this
    // many; 0: never (every dither searched at full size).
    int64_t estimatePixels = int64_t(1) << 16;
    // The colour counts searched (the product searches all of them; tests narrow them).
    int32_t minColors = 2, maxColors = 256;
    // Also the per-pixel figures (PSNR, mean CIEDE2000) of the chosen reduction; the search
    // itself needs only the perceived difference.
    bool allFigures = true;
};

struct SmallestWithinChoice {
    // Whether any candidate met the target. When not, `reduction` is the 256-colour candidate
    // with the lowest perceived difference (what came closest) and `bytes` is 0.
    bool met = false;
    ReductionSettings settings;  // refined, the chosen colour count and dither; measured
    Reduction reduction;         // full size, its quality figures filled (see allFigures)
    // EncodedLength of the reduction in the request's format when the search compared files;
    // 0 when one dither alone met the target (nothing to compare: the front end's save sizes it).
    int64_t bytes = 0;
    int32_t fullSizeReductions = 0, estimateReductions = 0;  // the work the search did
};

// Fails on a source that is not 32 bpp, a target that is not a finite number of 0 or more, a
// viewing condition or colour counts out of range, or a failure of the reduction or a writer.
Result<SmallestWithinChoice> SmallestWithin(const cDIB& source,
                                            const SmallestWithinRequest& request);

// The candidates' colour counts and dithers, for callers that name them.
inline constexpr int32_t kSmallestWithinMinColors = 2, kSmallestWithinMaxColors = 256;
inline constexpr DitherMethod kSmallestWithinDithers[] = {
    DitherMethod::None, DitherMethod::BlueNoise, DitherMethod::FloydSteinberg};
