#pragma once
// The two save commands, shared by the window and the command line so both write the same
// bytes: write the file, then read its length for the size label.

#include <QString>
#include <cstdint>
#include <optional>

#include "app/DitherWorkspace.h"

namespace SaveCommands {

struct Outcome {
    bool ok = false;
    std::optional<int64_t> length;  // of the file written, when ok
    QString sizeText;               // "Last saved DIB size: 1,078 bytes" when ok
    QString error;                  // one line naming the file and the reason, when not ok
};

// Save 8-bpp DIB: the result surface as a DIB file.
Outcome SaveDIB(DitherWorkspace& ws, const QString& path);

struct GifOptions {
    bool optimizePalette = false;  // compact the palette (in place) before writing
    int16_t transparentIndex = -1;
    bool interlaced = false;
    QString comment;
};
// Save GIF: optional compaction, then the GIF writer. A 1-entry palette is widened to 2 entries
// (entry 1 black) first, since the writer needs two.
Outcome SaveGIF(DitherWorkspace& ws, const QString& path, const GifOptions& options);

}  // namespace SaveCommands
