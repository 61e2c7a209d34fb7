#include "app/workspace/SaveCommands.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <optional>
#include <span>

#include "app/HostServices.h"
#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "imaging/PixelView.h"
#include "io/FileOutput.h"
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

// The size label comes from the file found on disk, not from what we think we wrote.
Outcome Written(const QString& path, const QString& label) {
    const std::optional<int64_t> length = HostServices::FileLength(path);
    if (!length) return Status(ErrorCode::Io, "the file written cannot be measured");
    Saved saved;
    saved.length = *length;
    saved.sizeText = label + HostServices::FormatBytes(*length);
    return saved;
}

// Passes every write on and adds up the time spent below it, so that the encoder's own time is
// the rest.
class TimedSink final : public ByteSink {
  public:
    explicit TimedSink(ByteSink& inner) : inner_(inner) {}
    [[nodiscard]] bool Write(const void* data, size_t size) override {
        const Clock::time_point t0 = Clock::now();
        const bool ok = inner_.Write(data, size);
        spent_ += Clock::now() - t0;
        return ok;
    }
    double SpentMs() const { return std::chrono::duration<double, std::milli>(spent_).count(); }

  private:
    ByteSink& inner_;
    Clock::duration spent_{};
};

Status NothingToWrite() {
    return {ErrorCode::InvalidArgument, "there is no reduced picture to write"};
}

mGIFSave::ImageDataLayout LayoutOf(const GifOptions& options) {
    mGIFSave::ImageDataLayout layout;
    layout.segmented = options.segmented;
    layout.threads = options.threads;
    return layout;
}

// What the GIF writer is given: the compacted palette when asked for, the transparent index
// following its colour, and at least two entries.
Status PrepareGif(cDIB& result, cPal8bpp& palette, const GifOptions& options, int16_t& transparent,
                  Stages* stages) {
    transparent = options.transparentIndex;
    if (options.optimizePalette) {
        const Clock::time_point t0 = Clock::now();
        const mRemap8bpp::CompactionMap moved = mRemap8bpp::CompactPalette(result, palette);
        if (stages) stages->compactionMs = MsSince(t0);
        if (transparent >= 0 && transparent < int16_t(moved.size()))
            transparent = moved[size_t(transparent)];
    }
    // The Optimal palette of a one-colour picture has a single entry, and a GIF colour table
    // needs two: add a black second entry that no pixel uses.
    if (palette.Entries() == 1) {
        palette.rgbR(1, 0);
        palette.rgbG(1, 0);
        palette.rgbB(1, 0);
        palette.Entries(2);
    }
    if (result.bpp() != 8 || palette.Entries() < 2) return NothingToWrite();
    return {};
}

// The PNG writer's view of a result and its palette; false when there is nothing to write.
bool PngInput(const cDIB& result, const cPal8bpp& palette, PixelView8& indices,
              std::span<const RgbQuad>& colours) {
    if (result.bpp() != 8 || !result.lpBits() || !palette.lpPalette() || palette.Entries() < 1)
        return false;
    indices = {result.lpBits(), result.BytesPerScanline(), result.Width(), result.Height()};
    colours = {reinterpret_cast<const RgbQuad*>(palette.lpPalette()),
               size_t(std::min<int16_t>(palette.Entries(), 256))};
    return true;
}

PngOptions PngOptionsOf(const PngSaveOptions& options) {
    PngOptions png;
    png.transparentIndex = options.transparentIndex;
    png.threads = options.threads;
    png.compression = options.compression;
    return png;
}

}  // namespace

Outcome SaveDIB(DitherWorkspace& ws, const QString& path, Stages* stages) {
    return SaveDIB(ws.Result(), path, stages);
}

Outcome SaveDIB(const cDIB& result, const QString& path, Stages* stages) {
    const Clock::time_point t0 = Clock::now();
    Status why;
    const bool saved = result.Save(LocalPath(path), &why);
    if (stages) stages->writeMs = MsSince(t0);
    if (!saved) return why;
    return Written(path, QStringLiteral("Last saved DIB size: "));
}

Outcome SaveGIF(DitherWorkspace& ws, const QString& path, const GifOptions& options,
                Stages* stages) {
    // A result that kept alpha: its palette is laid over black, and its clear entry is the
    // GIF's transparent one unless the caller names another.
    GifOptions gif = options;
    if (gif.transparentIndex < 0)
        for (size_t i = 0; i < ws.ResultAlpha().size(); ++i)
            if (ws.ResultAlpha()[i].reserved == 0) {
                gif.transparentIndex = int16_t(i);
                break;
            }
    return SaveGIF(ws.Result(), ws.Palette(), path, gif, stages);
}

Outcome SaveGIF(cDIB& result, cPal8bpp& palette, const QString& path, const GifOptions& options,
                Stages* stages) {
    int16_t transparent = -1;
    // Refused before the folder is touched.
    if (Status ready = PrepareGif(result, palette, options, transparent, stages); !ready.ok())
        return ready;

    const std::string comment = options.comment.toStdString();
    double encodeAndWritesMs = 0, writesMs = 0;
    const Clock::time_point t0 = Clock::now();
    Status saved = SaveToFile(LocalPath(path), [&](ByteSink& file) {
        TimedSink timed(file);
        const Clock::time_point e0 = Clock::now();
        Status encoded =
            mGIFSave::EncodeGIF(stages ? static_cast<ByteSink&>(timed) : file, result, palette,
                                transparent, options.interlaced, comment, LayoutOf(options));
        encodeAndWritesMs = MsSince(e0);
        writesMs = timed.SpentMs();
        return encoded;
    });
    if (stages) {
        stages->encodeMs = encodeAndWritesMs - writesMs;
        stages->writeMs = MsSince(t0) - stages->encodeMs;
    }
    if (!saved.ok()) return saved;
    Outcome out = Written(path, QStringLiteral("Last saved GIF size: "));
    out.value.transparentIndex = transparent;
    return out;
}

Outcome SavePNG(DitherWorkspace& ws, const QString& path, const PngSaveOptions& options,
                Stages* stages) {
    const std::vector<RgbQuad>& alpha = ws.ResultAlpha();
    if (alpha.empty() || ws.Result().bpp() != 8 || !ws.Result().lpBits())
        return SavePNG(ws.Result(), ws.Palette(), path, options, stages);
    // A result that kept alpha: its entries with their alpha, a PNG with tRNS.
    const PixelView8 indices{ws.Result().lpBits(), ws.Result().BytesPerScanline(),
                             ws.Result().Width(), ws.Result().Height()};
    PngOptions png = PngOptionsOf(options);
    png.transparentIndex = -1;
    png.paletteAlpha = true;
    const Clock::time_point t0 = Clock::now();
    Status saved = ::SavePNG(LocalPath(path), indices, alpha, png);
    if (stages) stages->writeMs = MsSince(t0);
    if (!saved.ok()) return saved;
    return Written(path, QStringLiteral("Last saved PNG size: "));
}

Outcome SavePNG(const cDIB& result, const cPal8bpp& palette, const QString& path,
                const PngSaveOptions& options, Stages* stages) {
    // Refused before the folder is touched (the writer checks the rest, also before it).
    PixelView8 indices;
    std::span<const RgbQuad> colours;
    if (!PngInput(result, palette, indices, colours)) return NothingToWrite();
    const Clock::time_point t0 = Clock::now();
    Status saved = ::SavePNG(LocalPath(path), indices, colours, PngOptionsOf(options));
    if (stages) stages->writeMs = MsSince(t0);
    if (!saved.ok()) return saved;
    return Written(path, QStringLiteral("Last saved PNG size: "));
}

Status WriteDIB(ByteSink& sink, const cDIB& result) {
    return result.EncodeDIB(sink);
}

Status WriteGIF(ByteSink& sink, cDIB& result, cPal8bpp& palette, const GifOptions& options,
                int16_t* transparentWritten) {
    int16_t transparent = -1;
    if (Status ready = PrepareGif(result, palette, options, transparent, nullptr); !ready.ok())
        return ready;
    if (transparentWritten) *transparentWritten = transparent;
    return mGIFSave::EncodeGIF(sink, result, palette, transparent, options.interlaced,
                               options.comment.toStdString(), LayoutOf(options));
}

Status WritePNG(ByteSink& sink, const cDIB& result, const cPal8bpp& palette,
                const PngSaveOptions& options) {
    PixelView8 indices;
    std::span<const RgbQuad> colours;
    if (!PngInput(result, palette, indices, colours)) return NothingToWrite();
    return ::EncodePNG(sink, indices, colours, PngOptionsOf(options));
}

Outcome SaveBytes(const std::vector<uint8_t>& bytes, const QString& path, const QString& kind) {
    Status saved = SaveToFile(LocalPath(path), [&](ByteSink& file) -> Status {
        return file.Write(bytes.data(), bytes.size()) ? Status{} : SinkFailed();
    });
    if (!saved.ok()) return saved;
    return Written(path, QStringLiteral("Last saved %1 size: ").arg(kind));
}

}  // namespace SaveCommands
