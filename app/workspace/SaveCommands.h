#pragma once
// The save commands, shared by the window, the command line and the batch so that all of them
// write the same bytes: write the file, then read its length for the size label. Each comes in
// two forms: on the window's workspace, and on a result and palette the caller owns (the batch's
// workers, each with its own reduction); the first calls the second.

#include <QString>
#include <cstdint>
#include <vector>

#include "app/workspace/DitherWorkspace.h"
#include "codec/png/PngWriter.h"
#include "imaging/cDIB.h"
#include "imaging/cPal8bpp.h"
#include "io/FileOutput.h"
#include "io/Status.h"

namespace SaveCommands {

// A file written. A failed save is a Status alone; the caller, which knows the file it asked
// for, makes the line (ErrorText::CannotWrite: "cannot write a.gif: No space left on device").
struct Saved {
    int64_t length = 0;  // of the file written, as found on disk
    QString sizeText;    // "Last saved DIB size: 1,078 bytes"
    // GIF: the entry marked transparent as written, after any compaction (-1 for none), so that
    // a PNG written next from the compacted palette marks the same colour.
    int16_t transparentIndex = -1;
};
using Outcome = Result<Saved>;

// Where a save spent its time, in milliseconds; filled only when asked for (measuring costs a
// clock reading per write).
struct Stages {
    double compactionMs = 0;  // GIF only, when the palette is optimized
    double encodeMs = 0;      // GIF only: building the bytes, writes excluded
    double writeMs = 0;       // handing the bytes to the file, closing and renaming it (PNG:
                              // the whole save, its encoder writing as it compresses)
};

// Save 8-bpp DIB: the result surface (with its own colour table) as a DIB file.
Outcome SaveDIB(DitherWorkspace& ws, const QString& path, Stages* stages = nullptr);
Outcome SaveDIB(const cDIB& result, const QString& path, Stages* stages = nullptr);

struct GifOptions {
    bool optimizePalette = false;  // compact the palette (in place) before writing
    int16_t transparentIndex = -1;
    bool interlaced = false;
    QString comment;
    // The image data in segments encoded side by side (see SegmentedLzw): for results of the
    // methods beyond the classic paths, whose GIF bytes stay those of one run.
    bool segmented = false;
    int32_t threads = 2;
};
// Save GIF: optional compaction, then the GIF writer. A 1-entry palette is widened to 2 entries
// (entry 1 black) first, since the writer needs two. A transparent index follows its colour
// through the compaction; when compaction dropped that entry (no pixel uses it), nothing is
// transparent. On the workspace, a result that kept alpha has its clear entry transparent
// unless the options name one.
Outcome SaveGIF(DitherWorkspace& ws, const QString& path, const GifOptions& options,
                Stages* stages = nullptr);
// The same on the caller's result and palette, which the compaction and the widening change.
Outcome SaveGIF(cDIB& result, cPal8bpp& palette, const QString& path, const GifOptions& options,
                Stages* stages = nullptr);

struct PngSaveOptions {
    // The entry drawn transparent (a tRNS chunk), -1 for none; nothing is transparent when no
    // pixel uses it.
    int16_t transparentIndex = -1;
    // Threads for the compression, 0 for up to two; the bytes do not depend on it.
    int32_t threads = 0;
    PngCompression compression = PngCompression::Default;
};
// Save PNG: the result's indices and the palette's first Entries() colours through the PNG
// writer (on the workspace, a result that kept alpha: its entries with their alpha, with tRNS),
// which keeps only the entries in use, in their order. There is no "optimize palette" choice for
// it: compacting first would drop and renumber exactly as the writer does, so the
// bytes would be the same.
Outcome SavePNG(DitherWorkspace& ws, const QString& path, const PngSaveOptions& options,
                Stages* stages = nullptr);
Outcome SavePNG(const cDIB& result, const cPal8bpp& palette, const QString& path,
                const PngSaveOptions& options, Stages* stages = nullptr);

// The same bytes into a sink instead of a file (standard output). WriteGIF compacts and widens
// as SaveGIF does and tells the index it marked transparent.
Status WriteDIB(ByteSink& sink, const cDIB& result);
Status WriteGIF(ByteSink& sink, cDIB& result, cPal8bpp& palette, const GifOptions& options,
                int16_t* transparentWritten = nullptr);
Status WritePNG(ByteSink& sink, const cDIB& result, const cPal8bpp& palette,
                const PngSaveOptions& options);

// Bytes made beforehand by the functions above, saved as the Save functions save theirs (whole
// or not at all) with the size label of `kind` ("DIB", "GIF", "PNG"): for callers that look at
// a file's size before deciding to write it.
Outcome SaveBytes(const std::vector<uint8_t>& bytes, const QString& path, const QString& kind);

}  // namespace SaveCommands
