/*
 * Turns one 32-bpp picture into the PNG, GIF and 8-bpp BMP bytes a request asks for, all in
 * memory. PNG and GIF each run their own reduction with alpha, the GIF on a thresholded copy; the
 * BMP flattens the picture itself and takes the opaque reduction. The first step that fails ends
 * the whole request with its status, and outputs already made are dropped.
 */
#include "app/cli/AlphaFiles.h"

#include <algorithm>
#include <cstring>

#include "imaging/AlphaPicture.h"
#include "imaging/StdPicture.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/FileOutput.h"

namespace AlphaFiles {

// A refined palette qualifies with or without given alpha, a given one only with it. Distance and
// dither must pass as well, since the alpha reduction is handed neither a distance nor any dither
// beyond these three.
bool HasWay(const ReductionSettings& s, bool givenAlpha) {
    const bool palette =
        s.palette == PaletteMethod::Refined || (s.palette == PaletteMethod::Given && givenAlpha);
    return palette && s.distance == ColorDistance::Rgb &&
           (s.dither == DitherMethod::None || s.dither == DitherMethod::FloydSteinberg ||
            s.dither == DitherMethod::BlueNoise);
}

// A dither with no counterpart here silently becomes None, so settings that HasWay turns down
// would lose their dither without an error.
AlphaReductionSettings ReductionOf(const ReductionSettings& s, std::vector<RgbQuad> givenAlpha) {
    AlphaReductionSettings a;
    a.colors = s.colors;
    a.dither = s.dither == DitherMethod::FloydSteinberg ? AlphaDither::FloydSteinberg
               : s.dither == DitherMethod::BlueNoise    ? AlphaDither::BlueNoise
                                                        : AlphaDither::None;
    a.strength = s.ditherStrength;
    a.preserveExactColors = s.preserveExactColors;
    a.measure = s.measure;
    a.viewingPpd = s.viewingPpd;
    a.given = std::move(givenAlpha);
    return a;
}

namespace {

// The GIF: what one transparent index shows of the picture (and of a given palette), reduced,
// into an 8-bpp result and palette for the save commands' GIF writer.
Status MakeGif(const Bitmap& picture, const Request& r, std::vector<uint8_t>& bytes) {
    const size_t rowBytes = size_t(picture.width()) * 4;
    // A tightly packed copy, because thresholding changes pixels in place and the BMP step still
    // needs the picture's own alpha afterwards. Rows are copied singly, so the bitmap's stride
    // doesn't matter.
    std::vector<uint8_t> shown(rowBytes * size_t(picture.height()));
    for (int32_t y = 0; y < picture.height(); ++y)
        std::memcpy(shown.data() + rowBytes * size_t(y), picture.row(y), rowBytes);
    const PixelView32 view{shown.data(), ptrdiff_t(rowBytes), picture.width(), picture.height()};
    const RgbQuad* matte = r.matte ? &*r.matte : nullptr;
    ThresholdAlpha(view, r.alphaThreshold, matte);
    AlphaReductionSettings settings = r.reduction;
    // Only bytes leave this function, so a quality measurement would be lost.
    settings.measure = false;
    // The palette is passed off as a picture one row high: 16 entries make a view 16 pixels wide
    // with a stride of 64 bytes. This rewrites the local copy of the settings, not the request.
    if (!settings.given.empty()) {
        // A given palette's entries become what the GIF can show of them, as the pixels do.
        const PixelView32 entries{reinterpret_cast<uint8_t*>(settings.given.data()),
                                  ptrdiff_t(settings.given.size() * 4),
                                  int32_t(settings.given.size()), 1};
        ThresholdAlpha(entries, r.alphaThreshold, matte);
    }
    Result<AlphaReduction> reduced = ReduceWithAlpha(view, settings);
    if (!reduced.ok()) return reduced.status;
    const AlphaReduction& red = reduced.value;
    cDIB result;
    if (!result.Create(red.width, red.height, 8))
        return Status(ErrorCode::OutOfMemory, "out of memory");
    // Indices are packed at the picture's width while DIB rows are padded to 4 bytes: at width 5,
    // row 2 is read from offset 10 but written at offset 16.
    for (int32_t y = 0; y < red.height; ++y)
        std::memcpy(result.lpBits() + ptrdiff_t(y) * result.BytesPerScanline(),
                    red.indices.data() + size_t(y) * size_t(red.width), size_t(red.width));
    // The GIF writer needs two entries at least.
    cPal8bpp palette;
    palette.Initialize(int16_t(std::max<size_t>(2, red.palette.size())));
    // Clears all 256 entries of 4 bytes, so the spare entry of a one-colour palette is black.
    std::memset(palette.lpPalette(), 0, 1024);
    for (size_t i = 0; i < red.palette.size(); ++i) {
        RgbQuad e = red.palette[i];
        // GIF transparency goes by index, so the fourth byte is dropped from the copy; the
        // reduction's own palette keeps it.
        e.reserved = 0;
        std::memcpy(palette.lpPalette() + 4 * i, &e, 4);
    }
    SaveCommands::GifOptions gif = r.gif;
    gif.segmented = true;
    // Replaces whatever index the request's GIF options held, since the index belongs to the
    // palette just built.
    gif.transparentIndex = int16_t(red.ClearIndex());
    MemorySink sink;
    if (Status made = SaveCommands::WriteGIF(sink, result, palette, gif); !made.ok()) return made;
    bytes = std::move(sink.bytes);
    return Status::Ok();
}

}  // namespace

// The picture is altered when a BMP is asked for, so a caller that needs its alpha later must keep
// a copy.
Result<Made> Make(StdPicture& picture, const Request& r) {
    Bitmap* bitmap = picture.Handle();
    if (!bitmap || bitmap->bpp() != 32)
        return Status(ErrorCode::InvalidArgument, "not a 32-bpp picture");
    Made made;
    if (r.png) {
        Result<AlphaReduction> reduced = ReduceWithAlpha(ViewOf32(*bitmap), r.reduction);
        if (!reduced.ok()) return reduced.status;
        // Timings and quality describe the PNG's reduction only; a request without a PNG leaves
        // them as they start.
        made.paletteMs = reduced.value.paletteMs;
        made.remapMs = reduced.value.remapMs;
        made.quality = reduced.value.quality;
        PngOptions o;
        o.paletteAlpha = true;
        o.compression = r.pngCompression;
        o.threads = r.pngThreads;
        MemorySink sink;
        if (Status s = EncodePNG(sink, reduced.value.view(), reduced.value.palette, o); !s.ok())
            return s;
        made.png = std::move(sink.bytes);
    }
    if (r.gifFile) {
        std::vector<uint8_t> bytes;
        if (Status s = MakeGif(*bitmap, r, bytes); !s.ok()) return s;
        made.gif = std::move(bytes);
    }
    // Has to stay last: flattening works on the picture itself, and the two formats above need its
    // alpha.
    if (r.bmp) {
        // No alpha in an 8-bpp BMP: the picture over the matte, or over what its reader shows
        // without alpha, reduced as any opaque picture.
        if (r.matte)
            FlattenBitmap(*bitmap, *r.matte);
        else
            FlattenBitmap(*bitmap);
        cDIB source;
        if (!source.AdoptStdPicture(picture, true))
            return Status(ErrorCode::OutOfMemory, "out of memory");
        // Runs on separate settings from the alpha outputs, so the BMP's palette may differ from
        // theirs.
        Result<Reduction> reduced = Reduce(source, r.opaque);
        if (!reduced.ok()) return reduced.status;
        MemorySink sink;
        if (Status s = SaveCommands::WriteDIB(sink, *reduced.value.result); !s.ok()) return s;
        made.bmp = std::move(sink.bytes);
    }
    return made;
}

}  // namespace AlphaFiles
