#pragma once
// Reads the first frame of a GIF file with giflib. It is drawn on the logical screen, as any
// viewer shows it, the screen widened where the frame reaches past it (some writers leave the
// screen size 0); the screen's background colour (black without a global table) fills what the
// frame leaves uncovered and shows through transparent pixels, and indices past the colour table
// are black. A frame that covers the screen without transparency keeps its 8-bpp indices and
// table unless 32 bpp is asked for; otherwise the picture is 32 bpp. Later frames are not read,
// so damage after the first frame goes unnoticed.
//
// With keepAlpha, a frame with a transparent index is read with straight alpha instead
// (Bitmap::hasAlpha): its transparent pixels, and the screen it leaves uncovered, are clear
// (0,0,0,0), as a web page shows them; every other pixel is opaque. The bitmap's backdrop is the
// screen's background colour, so that FlattenBitmap without a matte gives the very picture read
// without keepAlpha. A frame without a transparent index reads the same either way.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"

namespace GifReader {

// Failures: Truncated ("file is truncated"), Unsupported ("not a picture file"), Corrupt
// ("damaged GIF file: ...", "GIF file holds no picture"), TooLarge and OutOfMemory.
DecodedPicture Decode(std::span<const uint8_t> data, bool to32bpp, bool keepAlpha = false);

}  // namespace GifReader
