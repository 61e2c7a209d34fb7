#pragma once
// Blue-noise dithering onto a palette with alpha, by the rules of the alpha diffusion
// (dither/AlphaDiffusion.h): a fully clear pixel takes the clear entry with no noise; a fully
// opaque one gets the opaque dither's offsets (dither/BlueNoise.h: the same matrix, shifts and
// amplitude) and takes an opaque entry; a partly transparent one gets the offsets on its
// premultiplied colour scaled by its alpha (the noise is as visible as the pixel), and a fourth
// offset, read shifted again, on its alpha, clamped to 0..255 with each channel to 0..alpha,
// and takes the nearest of all entries. With preserveExact a pixel whose colour is exactly an
// entry keeps it. Rows are independent: a large picture runs in two bands of rows, each in runs of
// kCancelCheckRows / 8 rows (a partly clear pixel searches every entry) with a look at the token
// before each (the rows count as done); once it is cancelled the result is Cancelled, dst then
// partly written.

#include <cstdint>
#include <span>

#include "dither/AlphaNearestMap.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/CancelToken.h"
#include "io/Status.h"

Status BlueNoiseAlpha(const PixelView32& src, const PixelView8& dst,
                      std::span<const RgbQuad> palette, const AlphaNearestMap& map,
                      bool preserveExact, const CancelToken& cancel = {});
