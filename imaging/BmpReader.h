#pragma once
// Reads BMP files into bitmaps. Every size in the headers is checked against the data before
// anything is allocated: a truncated or inconsistent file is an error, never a picture with
// made-up rows.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/Bitmap.h"
#include "io/Status.h"

namespace BmpReader {

// A decoded file: the bitmap, and the depth the file declares (which the bitmap's own depth
// differs from when 32 bpp was asked for, or for 16-bit layouts other than 5-5-5).
struct DecodedBmp {
    std::unique_ptr<Bitmap> bitmap;
    int32_t fileBpp = 0;
};

// Decodes a whole BMP file held in memory into a top-down bitmap of the file's own depth, or of
// 32 bpp when to32bpp is set (straight into the final layout, no intermediate copy).
// With keepAlpha, a 32-bpp file of bit fields (compression 3, or 6 with four masks after a 40-byte
// header) whose header declares an alpha mask is read as 32 bpp with straight alpha
// (Bitmap::hasAlpha), unless every pixel's alpha is 0: such a file is meant opaque and reads so.
// Without keepAlpha, and for every other file, the alpha bits are ignored.
Result<DecodedBmp> Decode(std::span<const uint8_t> data, bool to32bpp = false,
                          bool keepAlpha = false);

// Reads and decodes a file; a file that does not exist fails with ErrorCode::NotFound.
Result<DecodedBmp> DecodeFile(const std::string& path, bool to32bpp = false,
                              bool keepAlpha = false);

}  // namespace BmpReader
