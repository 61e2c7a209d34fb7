#pragma once
// Writes an 8-bpp surface and its palette as a single-image GIF file (GIF87a, or GIF89a with a
// transparent colour or a comment), with the LZW encoder of this module's layers below it.
// Each save keeps its encoder state to itself, so nothing carries over from one to the next.

#include <cstdint>
#include <string>

#include "codec/gif/SegmentedLzw.h"
#include "imaging/PixelView.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/FileOutput.h"

namespace mGIFSave {

// The screen and image sizes are 16-bit fields: the widest and tallest picture a GIF holds.
inline constexpr int32_t kMaxSide = 65535;

// The GIF for the surface, the first Entries colours of the palette and the options, into a
// sink. Fails for a surface that is not 8 bpp, a palette of fewer than 2 (or more than 256)
// entries, a surface wider or taller than 65535 pixels (nothing is written then) or a failed
// write. TransparentIndex -1 is none. Interlacing applies to pictures of more than 4 rows.
// Comment is UTF-8; its first 255 characters are stored as Latin-1, "?" for characters
// Latin-1 cannot hold.
//
// Layout: by default the image data is one LZW run, the bytes this writer has always made.
// Segmented, the rows are encoded in segments on `threads` threads (see SegmentedLzw): other
// bytes for a picture of more than one segment, the same for any number of threads.
struct ImageDataLayout {
    bool segmented = false;
    int32_t threads = 1;
    int64_t segmentPixels = SegmentedLzw::kSegmentPixels;
};
Status EncodeGIF(ByteSink& sink, const cDIB& oDIB, const cPal8bpp& Palette,
                 int16_t TransparentIndex = -1, bool Interlaced = false,
                 const std::string& Comment = {}, ImageDataLayout Layout = {});

// EncodeGIF into a temporary file renamed over Filename once complete: a failed save leaves an
// existing file as it was and no partial file. Refusals touch nothing. *why says why.
[[nodiscard]] bool SaveGIF(const std::string& Filename, const cDIB& oDIB, const cPal8bpp& Palette,
                           int16_t TransparentIndex = -1, bool Interlaced = false,
                           const std::string& Comment = {}, Status* why = nullptr);

// The 8-bpp view over a surface: Height rows of BytesPerScanline bytes apart, Width pixels
// each, row 0 on top.
PixelView8 MapPixelView8(const cDIB& oDIB);

}  // namespace mGIFSave
