#pragma once
// The refined palette of a picture with straight alpha (imaging/AlphaPicture.h), made for the
// distance of imaging/AlphaDistance.h: every colour laid over black and over white.
//
// - Every fully clear pixel is one colour: the palette gets one entry (0,0,0,0), first, when
//   such pixels exist, and none otherwise.
// - The opaque pixels and the partly transparent ones share the other entries. How many each
//   gets comes from one greedy split of both sets into boxes (never mixing the two) by their
//   error, taken where it is largest; the opaque share is then built by the refined palette
//   itself (quantize/RefinedPalette.h, all its parts: flat colours, k-means, the fine cells)
//   over the opaque pixels alone, and the partial share by k-means under the alpha distance on
//   a histogram of the premultiplied colours. The opaque pixels always get an entry (so that
//   they can stay opaque): with a single entry to share, it is theirs.
// - On a picture of up to a megapixel (an icon) the split runs over the opaque pixels' exact
//   colours, and the opaque share comes from them instead of the refined palette: the split's
//   boxes start a k-means in RGB, and an entry whose pixels are at least half one colour takes
//   that colour exactly, so that an icon's flat areas keep their colours.
// - A picture of no more distinct colours (every clear one counted as one) than asked gets
//   exactly them: the clear entry first, then in order of first appearance.
// - A picture with neither clear nor partial pixels gets the refined palette, made opaque.
//
// Entries carry alpha in their fourth byte. Deterministic for any number of threads.

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/Status.h"
#include "quantize/RefinedPalette.h"

Result<std::vector<RgbQuad>> BuildRefinedAlphaPalette(const PixelView32& picture,
                                                      const RefinedOptions& options);
