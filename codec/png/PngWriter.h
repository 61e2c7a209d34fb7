#pragma once
// Writes palette indices and their colours as a palettized PNG.
//
// The file holds only the palette entries that some pixel uses, renumbered in their order, with
// the transparent entry (when it is used) moved to the front so that its tRNS chunk is one byte
// long; or, for a palette with alpha, every entry that is not opaque moved to the front. The pixels
// go out at the smallest depth that holds the used entries (1, 2, 4 or 8 bits). Rows go out
// unfiltered, or each with the filter that suits it when a sample of the rows compresses smaller
// that way (see ChooseEncoding; bench/png_compare.sh shows what each choice makes of real
// photographs). The caller's pixels and palette are only read.
//
// The deflate stream is ours (PngDeflate: slices on two threads); libpng writes the file
// structure around it. A libpng error never leaves these functions: it comes back as a Status.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imaging/Bitmap.h"
#include "imaging/PixelView.h"
#include "io/FileOutput.h"
#include "io/Status.h"

// How hard the writer works at the file's size.
enum class PngCompression {
    // Fast, and no larger than the classic deflate at its strongest: a quick level where a
    // sample says a deeper search would not pay, the block-wide parse where it would.
    Default,
    // The smallest file the writer can make, at several times the default's time: for files
    // that are written once and served many times.
    Max,
    // The quick level on every picture, with no trial of deeper ones: the default's bytes on
    // dithered pictures, 10-20 % larger on flat ones and many times faster there. For sizes
    // that are measured rather than kept, such as a comparison's PNG column.
    Fast,
};

// "default", "max" and "fast", as the command line names them; nothing for any other name.
const char* PngCompressionName(PngCompression compression);
std::optional<PngCompression> PngCompressionNamed(std::string_view name);

struct PngOptions {
    // The palette entry drawn transparent, -1 for none. When no pixel uses it, nothing is
    // transparent and no tRNS chunk is written.
    int32_t transparentIndex = -1;
    // The palette's fourth bytes are straight alpha (quantize/AlphaPalette.h): the used entries
    // that are not opaque go first, in their order, and a tRNS chunk holds their alphas, as
    // short as it can be (none when every used entry is opaque). transparentIndex is then -1.
    // The default compression then stays at its fast level on pictures of a megapixel or more.
    bool paletteAlpha = false;
    PngCompression compression = PngCompression::Default;
    // Threads for the compression: 0 for up to two. The bytes do not depend on it.
    int32_t threads = 0;
};

// The PNG of the indices (width x height, stride bytes from row to row) and the palette into
// the sink. Refuses (writing nothing) an empty or negative side, a palette of 0 or more than
// 256 entries, a pixel whose index is past the palette, a transparent index outside -1..255 and
// an unknown compression setting. A failing sink stops the encoder; the sink's bytes are then
// partial.
Status EncodePNG(ByteSink& sink, const PixelView8& indices, std::span<const RgbQuad> palette,
                 const PngOptions& options = {});

// EncodePNG into a temporary file beside path, renamed over path only when every write and the
// close succeeded: a failed save leaves an existing file as it was and no partial one.
Status SavePNG(const std::string& path, const PixelView8& indices, std::span<const RgbQuad> palette,
               const PngOptions& options = {});

// A 32-bpp picture as a true-colour PNG (8 bits per channel; the fourth byte left out, or kept
// as straight alpha withAlpha), for pictures shown as they are rather than reduced, such as the
// original beside its reductions on a comparison page. Small pictures are its use: the rows go
// through libpng and zlib as they are. Refuses an empty view (writing nothing); a failing sink
// stops the encoder.
Status EncodeRgbPNG(ByteSink& sink, const PixelView32& picture, bool withAlpha = false);
