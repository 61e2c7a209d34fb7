#pragma once
// Reads PNG files into 32-bpp bitmaps (blue, green, red, 0xFF), strictly: a file that ends
// early, a chunk whose checksum does not match (critical or not), a compressed stream that
// fails its own check or holds too few rows, and a file without its end chunk are errors, never
// a picture with made-up rows. Every colour type and depth is read: palettes, grey, 16-bit
// samples (rounded to 8 bits) and interlaced files. Alpha, from an alpha channel or a
// transparency chunk, is applied over black, so transparent areas come out black. Gamma and
// colour profiles are not applied: the samples are taken as they are stored.
//
// The size in the header is checked against Bitmap::MemoryLimit() before the pixels are
// allocated. libpng's errors never leave this module: they come back as a Status.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"

namespace PngReader {

// Whether the bytes start with the PNG signature.
bool IsPng(std::span<const uint8_t> data);

// Decodes a whole PNG file held in memory. Failures: Truncated ("file is truncated"), Corrupt
// ("damaged PNG file: ..."), TooLarge ("picture too large: W × H"), Unsupported ("not a picture
// file", for bytes without the signature) and OutOfMemory.
//
// With keepAlpha, a file that declares transparency (an alpha channel, or a tRNS chunk for any
// colour type) keeps it: each pixel's fourth byte is its straight alpha (a tRNS colour is clear,
// a palette entry takes its tRNS alpha) and the bitmap says hasAlpha(); laid over black by
// FlattenBitmap (imaging/AlphaPicture.h) it is the very picture read without keepAlpha.
DecodedPicture Decode(std::span<const uint8_t> data, bool keepAlpha = false);

}  // namespace PngReader
