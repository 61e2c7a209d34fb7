#pragma once
// Floyd-Steinberg onto a palette with alpha (dither/AlphaNearestMap.h), in whole integers.
//
// The error is that of the premultiplied colour, colour and alpha together: what the pixel shows
// over black, and how much of the background shows through. Each pixel's wanted colour is its
// own premultiplied colour (c * a, and 255 * a, in 1/255 of a level) plus the error carried to
// it, each channel's carried error first limited to kCarryLimitPerSpacing times the palette's
// spacing (as the opaque dither limits it), then alpha clamped to 0..255 levels and each
// channel to 0..alpha. The pixel takes the entry nearest to that under the alpha distance, by the
// map's rules, and strength x (wanted - entry) goes on with the weights 7, 3, 5 and 1 sixteenths,
// serpentine or left to right. Besides:
// - a fully clear pixel takes the clear entry, and no error flows into it or out of it: clear
//   areas get no noise and their edges no halo;
// - a fully opaque pixel stays opaque (it takes an opaque entry, and the alpha part of the error
//   that reaches it is dropped), so a pixel changes between clear, partial and opaque only where
//   it was partial;
// - with preserveExact, a pixel whose colour is exactly an entry keeps it, drops the error that
//   reached it and passes none on; with quiet >= 0 so does a pixel whose colour is within quiet
//   squared levels (the alpha distance / 255^2) of its nearest entry, so that flat areas whose
//   colour the palette holds, or nearly, come out flat instead of taking the noise of the
//   dithered areas around them.
// One pass over the picture on one thread; the same bytes everywhere. The token is given the rows
// done and looked at every kCancelCheckRows / 8 rows (a partly clear pixel searches every
// entry); once it is cancelled the result is Cancelled, dst then partly written.

#include <cstdint>
#include <span>

#include "dither/AlphaNearestMap.h"
#include "dither/ErrorDiffusion.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

// Why a dither cannot map src onto `palette` into dst with `map`, or success.
Status CheckAlphaDitherArguments(const PixelView32& src, const PixelView8& dst,
                                 std::span<const RgbQuad> palette, const AlphaNearestMap& map);

// strength 0..1: 0 is the plain nearest mapping.
Status FloydSteinbergAlpha(const PixelView32& src, const PixelView8& dst,
                           std::span<const RgbQuad> palette, const AlphaNearestMap& map,
                           float strength, bool preserveExact,
                           DiffusionScan scan = kDefaultDiffusionScan,
                           const CancelToken& cancel = {}, int32_t quiet = -1);
