#pragma once
// The smallest file that looks right: among the refined palette's colour counts 2..256, each with
// no dither, blue noise and Floyd-Steinberg error diffusion, the reduction whose perceived
// difference (quality/PerceivedDifference.h) is at most a target and whose file in a given format
// is smallest. Every front end that offers a target calls this one search.
//
// How it searches. For one dither, more colours look better, so the candidates that meet the
// target are a count and everything above it; within one dither, fewer colours also make the
// smaller file. The search therefore finds, per dither, the fewest colours that meet the target,
// then sizes those three reductions and keeps the smallest. On a larger picture the same search
// first runs on a copy shrunk to about 65,000 pixels, or less far when that would view it closer
// than 5 pixels per degree (viewed from proportionally farther, so that a shrunk pixel spans the
// same angle): it estimates each dither's count and file size,
// and the full-size search then takes the dithers in order of estimated size, starting at the
// estimated count and walking from there, and leaves out a dither whose estimated file is more
// than 15 % larger than the smallest once one has met the target. The judge is always the
// full-size result, whose figures the choice carries.
//
// Ties in size go to the lower perceived difference, then to fewer colours, then to the dither
// first in the order none, blue noise, Floyd-Steinberg. Everything the search reads is its
// arguments, and every stage gives the same figures on any thread count, so the choice is the
// same on every run.

#include <cstdint>
#include <optional>

#include "imaging/Status.h"
#include "imaging/cDIB.h"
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
};

struct SmallestWithinChoice {
    // Whether any candidate met the target. When not, `reduction` is the 256-colour candidate
    // with the lowest perceived difference (what came closest) and `bytes` is 0.
    bool met = false;
    ReductionSettings settings;  // refined, the chosen colour count and dither; measured
    Reduction reduction;         // full size, its quality figures filled
    int64_t bytes = 0;           // EncodedLength of the reduction in the request's format
    int32_t fullSizeReductions = 0, estimateReductions = 0;  // the work the search did
};

// Fails on a source that is not 32 bpp, a target that is not a finite number of 0 or more, a
// viewing condition out of range, or a failure of the reduction or a writer.
Result<SmallestWithinChoice> SmallestWithin(const cDIB& source,
                                            const SmallestWithinRequest& request);

// The candidates' colour counts and dithers, for callers that name them.
inline constexpr int32_t kSmallestWithinMinColors = 2, kSmallestWithinMaxColors = 256;
inline constexpr DitherMethod kSmallestWithinDithers[] = {
    DitherMethod::None, DitherMethod::BlueNoise, DitherMethod::FloydSteinberg};
