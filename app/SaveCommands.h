#pragma once
// The two save commands, shared by the window and the command line so both write the same
// bytes: write the file, then read its length for the size label.

#include <QString>
#include <cstdint>
#include <optional>

#include "app/DitherWorkspace.h"
#include "imaging/Status.h"

namespace SaveCommands {

struct Outcome {
    Status status;                  // why not, on failure
    QString path;                   // the file asked for
    std::optional<int64_t> length;  // of the file written, when ok
    QString sizeText;               // "Last saved DIB size: 1,078 bytes" when ok

    bool ok() const { return status.ok(); }
    // One line naming the file and the reason ("cannot write a.gif: No space left on device").
    QString ErrorLine() const;
};

// Where a save spent its time, in milliseconds; filled only when asked for (measuring costs a
// clock reading per write).
struct Stages {
    double compactionMs = 0;  // GIF only, when the palette is optimized
    double encodeMs = 0;      // GIF only: building the bytes, writes excluded
    double writeMs = 0;       // handing the bytes to the file, closing and renaming it
};

// Save 8-bpp DIB: the result surface as a DIB file.
Outcome SaveDIB(DitherWorkspace& ws, const QString& path, Stages* stages = nullptr);

struct GifOptions {
    bool optimizePalette = false;  // compact the palette (in place) before writing
    int16_t transparentIndex = -1;
    bool interlaced = false;
    QString comment;
};
// Save GIF: optional compaction, then the GIF writer. A 1-entry palette is widened to 2 entries
// (entry 1 black) first, since the writer needs two. A transparent index follows its colour
// through the compaction; when compaction dropped that entry (no pixel uses it), nothing is
// transparent.
Outcome SaveGIF(DitherWorkspace& ws, const QString& path, const GifOptions& options,
                Stages* stages = nullptr);

}  // namespace SaveCommands
