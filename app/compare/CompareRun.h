#pragma once
// Compare: the methods of a list run on the same picture, each one Reduce of the same settings
// that `palettelab dither` would use, measured the same way and sized as the files `dither`
// would write. The rows come back in the list's order whatever order the workers finish in, so
// the output never depends on timing.
//
// Ways whose palettes are the same (refined plainly and with blue noise, Wu with any dither, the
// octree plainly, ordered and diffused) share one: it is built once, by the first way that needs
// it, and every way remaps onto that value. A palette made for error diffusion starts from the
// shared plain one. The bytes are those of each way's own Reduce.
//
// A picture with alpha (a 32-bpp surface whose HasAlpha is set, not every pixel opaque) is
// compared as `dither` reduces it: the ways that keep alpha (KeepsAlpha of
// reduce/AlphaReduction.h) reduce it with its alpha, are measured over black and over white
// (the worse counts) and sized as a PNG with tRNS and a GIF with one transparent index (by the
// threshold and the matte); every other way sees it laid over the matte, black by default.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "codec/png/PngWriter.h"
#include "imaging/cDIB.h"
#include "io/CancelToken.h"
#include "io/Status.h"
#include "quality/QualityFigures.h"
#include "reduce/Reduction.h"

namespace Compare {

struct Method {
    QString name;                // as written in a list, e.g. "optimal-weighted+ordered+preserve"
    ReductionSettings settings;  // for file:PATH, `given` is filled when the run reads the file
    QString paletteFile;         // the PATH of file:PATH, empty otherwise
};

// A --methods list: names separated by commas, or "all" (AllMethods). Fails (InvalidArgument, one
// line naming the offending entry) on an empty list or entry, an unknown name or suffix, a halftone
// level out of 2..6, or a combination the reduction refuses.
Result<std::vector<Method>> ParseMethods(const QString& list, int32_t colors);
// Every palette with no dither and with each dither that suits it (the octree's palettes only
// when `colors` is 8 or more).
std::vector<Method> DefaultMethods(int32_t colors);
// Every palette (halftone at 6 levels) with no dither and with every dither it takes.
std::vector<Method> AllMethods(int32_t colors);

// Reads the palette of every file:PATH method whose `given` is still empty, each file once, on
// the calling thread. Stops at the first file that cannot be read: its status, and its path in
// *failedPath. Run does the same for the methods left unread, failing only their rows.
Status ReadPaletteFiles(std::vector<Method>& methods, QString* failedPath = nullptr);

// What the GIF column shows for a picture wider or taller than a GIF can be.
inline constexpr char kTooLargeForGif[] = "too large for GIF";

struct Row {
    QString method;
    Status status;  // why this method gave no result (an unreadable palette file, Cancelled...)
    int32_t colorsUsed = 0;
    // paletteMs: what building this way's palette took, also when it was shared with other
    // ways (each row states its palette's cost; the run paid it once).
    double paletteMs = 0, remapMs = 0;
    QualityFigures quality;
    // The lengths of the files `dither --bmp/--gif/--png` writes for the same settings;
    // pngBytes is -1 when RunOptions::pngSizes is off, gifBytes -1 for a picture too large for
    // a GIF (kTooLargeForGif), whose other figures still stand.
    int64_t bmpBytes = 0, gifBytes = 0, pngBytes = 0;
    std::shared_ptr<const Reduction> reduction;       // kept when RunOptions::keepResults
    std::shared_ptr<const std::vector<uint8_t>> png;  // the PNG's bytes, when RunOptions::keepPng
};

struct RunOptions {
    int32_t jobs = 2;  // threads the run uses: methods reduced at once, or a method's own stages
    bool keepResults = false;
    bool keepPng = false;  // keep the bytes the PNG length was counted from
    // The PNG length needs the whole deflate, a good part of the time on a large picture; off,
    // the PNG is not encoded.
    bool pngSizes = true;
    PngCompression pngCompression = PngCompression::Default;
    // Checked before each method starts (the methods not started get status Cancelled) and
    // inside the stages of those running, which then stop within about 100 ms.
    CancelToken cancel;
    // Called on a worker thread as each row is finished (its index in the list); may be empty.
    std::function<void(size_t index, const Row& row)> rowDone;
    // Called on a worker thread as a method starts (not for one cancelled or refused before
    // it starts); may be empty.
    std::function<void(size_t index)> rowStarted;
    // A picture with alpha, as `dither --alpha-threshold/--matte` take it: below this alpha a
    // GIF's pixel is transparent; the colour the GIF's other pixels and every way without alpha
    // see it laid over (black when none is given).
    int32_t alphaThreshold = 128;
    std::optional<RgbQuad> matte;
};

// `picture` is 32 bpp and is only read. One row per method, in the list's order. A row of a
// way that kept the picture's alpha has a reduction whose alphaEntries are filled.
std::vector<Row> Run(const cDIB& picture, const std::vector<Method>& methods,
                     const RunOptions& options);

}  // namespace Compare
