#pragma once
// Reads JPEG files with libjpeg-turbo into 32-bpp bitmaps (blue, green, red, 0xFF). Every
// corrupt-data warning and a premature end are failures: libjpeg itself would pad the missing
// rows with grey. CMYK and YCCK files are converted (Adobe's inverted inks included). The Exif
// orientation tag is applied, so the picture stands as the camera held it. A progressive file
// with more scans than any encoder writes is refused, since each scan is a full pass.
//
// The size is checked against Bitmap::MemoryLimit() before the pixels are allocated, and
// libjpeg's jumps never leave this module.

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"

namespace JpegReader {

// Failures: Truncated ("file is truncated"), Corrupt ("damaged JPEG file: ..."), TooLarge
// ("picture too large: W × H", or too many scans) and OutOfMemory.
DecodedPicture Decode(std::span<const uint8_t> data);

}  // namespace JpegReader
