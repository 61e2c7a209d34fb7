#pragma once
// Pictures whose 32-bpp pixels carry straight alpha in their fourth byte (Bitmap::hasAlpha):
// what the opaque paths see of them, and how their transparency is spread.
//
// The opaque paths (the classic settings, the 8-bpp BMP, every reduction of a picture read
// without alpha) see the picture laid over a matte colour, black unless told otherwise:
// c' = (c * a + m * (255 - a) + 127) / 255 on each channel, rounded halves up, and the fourth
// byte set to 0xFF. Over black that is c * a / 255 rounded, the very bytes the readers made
// before they kept alpha, so a flattened picture reduces to exactly what it reduced to then.

#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"

// How a picture's alpha is spread: whether some pixel is fully clear (alpha 0) and whether some
// is partly transparent (1..254). Neither: the picture is opaque even if it carries alpha.
struct AlphaSpread {
    bool clear = false;
    bool partial = false;

    bool opaque() const { return !clear && !partial; }
};

AlphaSpread SpreadOfAlpha(const PixelView32& picture);

// Lays every pixel of the picture over the matte (whose fourth byte is ignored), in place, and
// makes it opaque (fourth byte 0xFF).
void FlattenOverMatte(const PixelView32& picture, RgbQuad matte);

// The bitmap laid over the matte and marked as without alpha; a bitmap without alpha is left as
// it is (its fourth byte untouched), so that a picture without alpha keeps its bytes. Without a
// matte, over the bitmap's backdrop (Bitmap::backdrop): the very picture its reader makes when
// asked for no alpha.
void FlattenBitmap(Bitmap& bitmap, RgbQuad matte);
void FlattenBitmap(Bitmap& bitmap);

// The view of a bitmap's whole pixel memory (32 bpp only; an empty view otherwise).
PixelView32 ViewOf32(Bitmap& bitmap);

// What a GIF (one transparent index, no partial alpha) shows of a picture with alpha, in place:
// a pixel whose alpha is below `threshold` (0..255) becomes clear, (0,0,0,0); every other pixel
// becomes opaque, in its own colour, or laid over `matte` (as FlattenOverMatte) when one is
// given. A palette built for the result then spends no entry on partial alpha.
void ThresholdAlpha(const PixelView32& picture, int32_t threshold, const RgbQuad* matte);
