/*
 * Writes the workspace's result surface to disk as a DIB or a GIF and reports the outcome with a
 * size label. Both commands end in the same two helpers, one building the error line, the other
 * reading the length of the finished file. The GIF command may also change the workspace's palette
 * and pixels before it writes, and these changes stay even when the save fails. Its file goes
 * through three steps in order: open, encode, commit.
 */
#include "app/SaveCommands.h"

#include <QFile>
#include <chrono>

#include "app/HostServices.h"
#include "gif/mGIFSave.h"
#include "imaging/FileOutput.h"
#include "remap/mRemap8bpp.h"

namespace SaveCommands {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The reason is decoded as local 8-bit text; the fallback is used only when the reason is empty,
// so the error line never ends in nothing.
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
    // Tests whether a length was obtained, not whether it is zero. A file that was written but
    // can't be measured counts as a failed save.
    if (!out.length) {
        out.error = QStringLiteral("cannot read the length of %1").arg(path);
        return out;
    }
    out.ok = true;
    out.sizeText = label + HostServices::FormatBytes(*out.length);
    return out;
}

// Passes every write on and adds up the time spent below it, so that the encoder's own time is
// the rest.
class TimedSink final : public ByteSink {
  public:
    explicit TimedSink(ByteSink& inner) : inner_(inner) {}
    [[nodiscard]] bool Write(const void* data, size_t size) override {
        const Clock::time_point t0 = Clock::now();
        const bool ok = inner_.Write(data, size);
        // Added for a failed write too, and kept in clock ticks so that rounding to milliseconds
        // happens once, on reading.
        spent_ += Clock::now() - t0;
        return ok;
    }
    double SpentMs() const { return std::chrono::duration<double, std::milli>(spent_).count(); }

  private:
    // Borrowed: the wrapped sink has to outlive this object.
    ByteSink& inner_;
    Clock::duration spent_{};
};

}  // namespace

Outcome SaveDIB(DitherWorkspace& ws, const QString& path, Stages* stages) {
    const Clock::time_point t0 = Clock::now();
    std::string reason;
    const bool saved = ws.Result().Save(LocalPath(path), &reason);
    // Taken before the result is checked, so a failed save reports its time as well.
    if (stages) stages->writeMs = MsSince(t0);
    if (!saved) return Failed(path, reason, "the picture could not be written");
    return Written(path, QStringLiteral("Last saved DIB size: "));
}

Outcome SaveGIF(DitherWorkspace& ws, const QString& path, const GifOptions& options,
                Stages* stages) {
    cDIB& result = ws.Result();
    cPal8bpp& palette = ws.Palette();
    if (options.optimizePalette) {
        const Clock::time_point t0 = Clock::now();
        mRemap8bpp::CompactPalette(result, palette);
        if (stages) stages->compactionMs = MsSince(t0);
    }
    // The Optimal palette of a one-colour picture has a single entry, and a GIF colour table
    // needs two: add a black second entry that no pixel uses.
    if (palette.Entries() == 1) {
        palette.rgbR(1, 0);
        palette.rgbG(1, 0);
        palette.rgbB(1, 0);
        palette.Entries(2);
    }
    // Refused before the folder is touched.
    if (result.bpp() != 8 || palette.Entries() < 2)
        return Failed(path, {}, "there is no reduced picture to write");

    const Clock::time_point t0 = Clock::now();
    AtomicFile file;
    // When opening fails, both branches below are skipped and the file's own error is reported.
    bool saved = file.Open(LocalPath(path));
    const std::string comment = options.comment.toStdString();
    if (saved && stages) {
        const double openMs = MsSince(t0);
        TimedSink timed(file);
        const Clock::time_point e0 = Clock::now();
        saved = mGIFSave::EncodeGIF(timed, result, palette, options.transparentIndex,
                                    options.interlaced, comment);
        const double encodeAndWritesMs = MsSince(e0);
        const Clock::time_point c0 = Clock::now();
        // A failed encode short-circuits past the commit, so a partly encoded GIF is never
        // committed.
        saved = saved && file.Commit();
        // With 1 ms to open, 50 ms in the encoder call of which 12 ms in writes, and 3 ms to
        // commit, encoding gets 50 - 12 = 38 and writing 1 + 12 + 3 = 16.
        stages->encodeMs = encodeAndWritesMs - timed.SpentMs();
        stages->writeMs = openMs + timed.SpentMs() + MsSince(c0);
    } else if (saved) {
        saved = mGIFSave::EncodeGIF(file, result, palette, options.transparentIndex,
                                    options.interlaced, comment) &&
                file.Commit();
    }
    if (!saved) return Failed(path, file.Error(), "the picture could not be written as GIF");
    return Written(path, QStringLiteral("Last saved GIF size: "));
}

}  // namespace SaveCommands
