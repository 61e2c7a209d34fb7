#include "app/SaveCommands.h"

#include <QFile>

#include "app/HostServices.h"
#include "gif/mGIFSave.h"
#include "remap/mRemap8bpp.h"

namespace SaveCommands {

namespace {

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

Outcome Failed(const QString& path, const std::string& reason, const char* fallback) {
    Outcome out;
    out.error = QStringLiteral("cannot write %1: %2")
                    .arg(path, reason.empty() ? QString::fromLatin1(fallback)
                                              : QString::fromLocal8Bit(reason));
    return out;
}

// The size label comes from the file found on disk, not from what we think we wrote.
Outcome Written(const QString& path, const QString& label) {
    Outcome out;
    out.length = HostServices::FileLength(path);
    if (!out.length) {
        out.error = QStringLiteral("cannot read the length of %1").arg(path);
        return out;
    }
    out.ok = true;
    out.sizeText = label + HostServices::FormatBytes(*out.length);
    return out;
}

}  // namespace

Outcome SaveDIB(DitherWorkspace& ws, const QString& path) {
    std::string reason;
    if (!ws.Result().Save(LocalPath(path), &reason))
        return Failed(path, reason, "the picture could not be written");
    return Written(path, QStringLiteral("Last saved DIB size: "));
}

Outcome SaveGIF(DitherWorkspace& ws, const QString& path, const GifOptions& options) {
    cDIB& result = ws.Result();
    cPal8bpp& palette = ws.Palette();
    if (options.optimizePalette) mRemap8bpp::CompactPalette(result, palette);
    // The Optimal palette of a one-colour picture has a single entry, and a GIF colour table
    // needs two: add a black second entry that no pixel uses.
    if (palette.Entries() == 1) {
        palette.rgbR(1, 0);
        palette.rgbG(1, 0);
        palette.rgbB(1, 0);
        palette.Entries(2);
    }
    std::string reason;
    if (!mGIFSave::SaveGIF(LocalPath(path), result, palette, options.transparentIndex,
                           options.interlaced, options.comment.toStdString(), &reason))
        return Failed(path, reason, "the picture could not be written as GIF");
    return Written(path, QStringLiteral("Last saved GIF size: "));
}

}  // namespace SaveCommands
