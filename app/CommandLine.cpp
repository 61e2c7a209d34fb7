#include "app/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/DitherWorkspace.h"
#include "app/ErrorText.h"
#include "app/HostServices.h"
#include "app/PictureFile.h"
#include "app/SaveCommands.h"
#include "gif/mGIFSave.h"

namespace CommandLine {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the input cannot be read or an output cannot be written
constexpr int kExitUsage = 2;    // a usage error or an invalid option value

const char kUsage[] =
    "Usage:\n"
    "  palettelab                          open the window\n"
    "  palettelab dither INPUT [options]   reduce INPUT and write the files asked for\n"
    "  palettelab --help | dither --help   this text\n"
    "  palettelab --version                the program's version\n"
    "\n"
    "Options of dither:\n"
    "  --palette halftone|optimal        default halftone\n"
    "  --levels N                        halftone levels per channel, 2..6, default 6\n"
    "  --colors TEXT                     optimal colour count, 8..256, default 256 (read as the\n"
    "                                    window's colours box reads it: 8.5 is 8)\n"
    "  --weight-channels                 weight the channels when building the optimal palette\n"
    "  --ordered-dither                  8x8 ordered dithering\n"
    "  --preserve-exact-colors           keep the pixels the palette holds exactly\n"
    "  --bmp FILE                        write the 8-bpp DIB\n"
    "  --gif FILE                        write the GIF (after the DIB when both are given)\n"
    "  --optimize-gif-palette            drop unused palette entries before the GIF is written\n"
    "  --interlaced                      GIF rows in interlaced order\n"
    "  --comment TEXT                    GIF comment (at most 255 characters are kept)\n"
    "  --transparent INDEX               GIF transparent palette index, 0..255\n"
    "  --timings                         time each stage, on standard error\n"
    "\n"
    "Prints the palette extraction and remap times and the sizes of the files written.\n"
    "Exit status: 0 success, 1 input unreadable or output unwritable, 2 usage error.\n";

void Out(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
void Err(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}
int Fail(int status, const QString& reason) {
    Err(QStringLiteral("palettelab: ") + reason);
    return status;
}

struct Request {
    QString input;
    DitherSettings settings;
    QString bmpPath, gifPath;
    SaveCommands::GifOptions gif;
    bool timings = false;
};

// The outcome of reading the arguments: run the request, or stop with a status (0 after the
// usage or version text).
struct Parsed {
    std::optional<int> stop;
    Request request;
};

// A whole decimal number in [lo, hi], nothing else around it.
std::optional<int> WholeNumber(const QString& text, int lo, int hi) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < lo || v > hi || text.trimmed() != text) return std::nullopt;
    return v;
}

Parsed ParseDither(const QStringList& args) {
    Parsed p;
    Request& r = p.request;
    auto usage = [&p](const QString& reason) {
        p.stop = Fail(kExitUsage, reason + QStringLiteral(" (see palettelab --help)"));
        return p;
    };
    bool positionalOnly = false;
    bool haveInput = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        if (positionalOnly || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            if (haveInput) return usage(QStringLiteral("more than one INPUT: '%1'").arg(arg));
            r.input = arg;
            haveInput = true;
            continue;
        }
        if (arg == QLatin1String("--")) {
            positionalOnly = true;
            continue;
        }
        // "--name value" or "--name=value".
        std::optional<QString> attached;
        if (const qsizetype eq = arg.indexOf(QLatin1Char('='));
            arg.startsWith(QLatin1String("--")) && eq > 0) {
            attached = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        auto flag = [&](bool& target) {
            if (attached) return false;
            target = true;
            return true;
        };
        auto value = [&]() -> std::optional<QString> {
            if (attached) return attached;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };

        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            p.stop = kExitOk;
            return p;
        }
        const bool takesNoValue =
            arg == QLatin1String("--weight-channels") || arg == QLatin1String("--ordered-dither") ||
            arg == QLatin1String("--preserve-exact-colors") ||
            arg == QLatin1String("--optimize-gif-palette") ||
            arg == QLatin1String("--interlaced") || arg == QLatin1String("--timings");
        if (takesNoValue) {
            bool* target = arg == QLatin1String("--weight-channels")  ? &r.settings.weightChannels
                           : arg == QLatin1String("--ordered-dither") ? &r.settings.orderedDither
                           : arg == QLatin1String("--preserve-exact-colors")
                               ? &r.settings.preserveExactColors
                           : arg == QLatin1String("--optimize-gif-palette") ? &r.gif.optimizePalette
                           : arg == QLatin1String("--interlaced")           ? &r.gif.interlaced
                                                                            : &r.timings;
            if (!flag(*target)) return usage(QStringLiteral("%1 takes no value").arg(arg));
            continue;
        }
        const bool takesValue =
            arg == QLatin1String("--palette") || arg == QLatin1String("--levels") ||
            arg == QLatin1String("--colors") || arg == QLatin1String("--bmp") ||
            arg == QLatin1String("--gif") || arg == QLatin1String("--comment") ||
            arg == QLatin1String("--transparent");
        if (!takesValue) return usage(QStringLiteral("unknown option '%1'").arg(args[i]));
        const std::optional<QString> v = value();
        if (!v) return usage(QStringLiteral("%1 needs a value").arg(arg));

        if (arg == QLatin1String("--palette")) {
            if (*v == QLatin1String("halftone")) {
                r.settings.optimal = false;
            } else if (*v == QLatin1String("optimal")) {
                r.settings.optimal = true;
            } else {
                return usage(
                    QStringLiteral("--palette must be halftone or optimal, not '%1'").arg(*v));
            }
        } else if (arg == QLatin1String("--levels")) {
            const std::optional<int> n = WholeNumber(*v, 2, 6);
            if (!n)
                return usage(QStringLiteral("--levels must be a whole number from 2 to 6, not '%1'")
                                 .arg(*v));
            r.settings.halftoneLevelsPosition = *n - 2;
        } else if (arg == QLatin1String("--colors")) {
            // The window's test; its three-character box also keeps every accepted text within
            // 8..256 once converted, which a free argument has to be checked for ("8e1" is 80,
            // but "256.4e0" would round to 256 and "2.565e2" to 257).
            const std::optional<int32_t> n = HostServices::ToInt32(*v);
            if (!DitherWorkspace::ValidColorCount(*v) || !n || *n < DitherWorkspace::kMinColors ||
                *n > DitherWorkspace::kMaxColors) {
                Err(DitherWorkspace::kInvalidColors);
                p.stop = kExitUsage;
                return p;
            }
            r.settings.colorsText = *v;
        } else if (arg == QLatin1String("--bmp")) {
            if (v->isEmpty()) return usage(QStringLiteral("--bmp needs a file name"));
            r.bmpPath = *v;
        } else if (arg == QLatin1String("--gif")) {
            if (v->isEmpty()) return usage(QStringLiteral("--gif needs a file name"));
            r.gifPath = *v;
        } else if (arg == QLatin1String("--comment")) {
            r.gif.comment = *v;
        } else {
            const std::optional<int> n = WholeNumber(*v, 0, 255);
            if (!n)
                return usage(
                    QStringLiteral("--transparent must be a whole number from 0 to 255, not '%1'")
                        .arg(*v));
            r.gif.transparentIndex = int16_t(*n);
        }
    }
    if (!haveInput || r.input.isEmpty())
        return usage(QStringLiteral("dither needs an INPUT picture"));
    return p;
}

// Why a file cannot be written there, found before any work is done, so that an unwritable
// output fails at once and leaves the other output unwritten too. The save itself still reports
// what this cannot foresee.
std::optional<QString> CannotWrite(const QString& path) {
    const QFileInfo target(path);
    if (target.isDir()) return QString::fromLocal8Bit(std::strerror(EISDIR));
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists()) return QString::fromLocal8Bit(std::strerror(ENOENT));
    if (!folder.isDir()) return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    if (!folder.isWritable()) return QString::fromLocal8Bit(std::strerror(EACCES));
    return std::nullopt;
}

// The canvas the workspace draws on, with no window behind it.
class OffscreenCanvas final : public CanvasLink {
  public:
    cDIB& DIB() override { return dib_; }
    void Resize() override {}
    void Repaint() override {}

  private:
    cDIB dib_;
};

// Keeps the workspace's warning; there is nobody to show it to.
class RecordingView final : public WorkspaceView {
  public:
    void SetBusy(bool) override {}
    void ShowWarning(const QString& text) override { warning = text; }
    void FocusColorsSelectAll() override {}
    QString warning;
};

// Some decoder libraries print their complaints straight to the error stream ("libpng error:
// Read Error"); while a picture is read they go nowhere, and our own one-line message says why
// the picture was refused.
class DecoderNoiseSilenced {
  public:
    DecoderNoiseSilenced() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) (void)::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~DecoderNoiseSilenced() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            (void)::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    DecoderNoiseSilenced(const DecoderNoiseSilenced&) = delete;
    DecoderNoiseSilenced& operator=(const DecoderNoiseSilenced&) = delete;

  private:
    int saved_ = -1;
};

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void Timing(bool on, const char* stage, double ms) {
    if (on) std::fprintf(stderr, "%-14s %10.3f ms\n", stage, ms);
}

// Bytes a reduction of a w x h picture holds at once: the canvas surface and the source (both
// 32 bpp), the 8-bpp result, and during an Optimal palette the full-size copy that is shrunk
// for extraction (more than the decoded picture and the canvas while importing).
uint64_t WorkingBytes(uint64_t w, uint64_t h) {
    const uint64_t row32 = w * 4;
    const uint64_t row8 = (w + 3) / 4 * 4;
    return h * (row32 * 3 + row8);
}

// Physical memory; 0 when the system does not say.
uint64_t MachineMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

int Dither(const Request& r) {
    for (const QString* path : {&r.bmpPath, &r.gifPath}) {
        if (path->isEmpty()) continue;
        if (const std::optional<QString> reason = CannotWrite(*path))
            return Fail(kExitFailure, QStringLiteral("cannot write %1: %2").arg(*path, *reason));
    }

    PictureFile::SetLimitFromMachineMemory();
    mGIFSave::InitGIFWriter();
    const auto cannotRead = [&r](const QString& reason) {
        return Fail(kExitFailure, QStringLiteral("cannot read %1: %2").arg(r.input, reason));
    };

    const Clock::time_point start = Clock::now();
    Clock::time_point t0 = start;
    PictureFile::Loaded loaded;
    {
        const DecoderNoiseSilenced quiet;
        loaded = PictureFile::Load(r.input, true);
    }
    Timing(r.timings, "decode", MsSince(t0));
    if (!loaded.picture)
        return Fail(kExitFailure, ErrorText::CannotRead(r.input, loaded.status));

    // The decoder kept the picture itself within the machine's limit; the copies the reduction
    // makes of it are checked here, before any of them is allocated.
    const Bitmap* bitmap = loaded.picture->Handle();
    if (!bitmap) return cannotRead(QStringLiteral("not a bitmap picture"));
    const int32_t width = bitmap->width(), height = bitmap->height();
    if (width <= 0 || height <= 0)
        return cannotRead(QStringLiteral("the picture has a side of 0 pixels"));
    const QString size = QStringLiteral("%1 x %2").arg(width).arg(height);
    const uint64_t need = WorkingBytes(uint64_t(width), uint64_t(height));
    const uint64_t machine = MachineMemoryBytes();
    const uint64_t budget = machine / 2;
    if (budget && need > budget)
        return cannotRead(
            QStringLiteral("a %1 picture needs %2 MB to reduce, more than half of this "
                           "machine's memory (%3 MB)")
                .arg(size)
                .arg(need >> 20)
                .arg(machine >> 20));

    OffscreenCanvas canvas;
    t0 = Clock::now();
    // The decoded picture is already 32 bpp: the canvas takes over its memory, no copy.
    const uint8_t imported = canvas.DIB().AdoptStdPicture(*loaded.picture, true);
    loaded.picture.reset();
    Timing(r.timings, "import", MsSince(t0));
    if (!imported)
        return cannotRead(QStringLiteral("not enough memory for a %1 picture").arg(size));

    DitherWorkspace ws;
    t0 = Clock::now();
    // Nobody sees the canvas: the source takes the picture's memory instead of a copy.
    ws.AfterLoadSetup(canvas, false);
    Timing(r.timings, "source", MsSince(t0));
    if (!ws.Source().hDIB() || !ws.Result().hDIB())
        return cannotRead(QStringLiteral("not enough memory for a %1 picture").arg(size));

    RecordingView view;
    t0 = Clock::now();
    const bool dithered = ws.Dither(r.settings, canvas, view);
    const double ditherMs = MsSince(t0);
    if (!dithered) return Fail(kExitUsage, view.warning);
    if (!ws.saveEnabled) return cannotRead(QStringLiteral("the picture could not be reduced"));
    Timing(r.timings, "palette", ws.lastExtractionMs);
    Timing(r.timings, "remap", ws.lastRemapMs);
    // The rest of the command: the extraction copy and the settings (nothing is shown).
    Timing(r.timings, "rest of Dither",
           std::max(0.0, ditherMs - double(ws.lastExtractionMs) - double(ws.lastRemapMs)));
    Out(ws.paletteExtractionTimeText);
    Out(ws.remapTimeText);

    if (!r.bmpPath.isEmpty()) {
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SaveDIB(ws, r.bmpPath, r.timings ? &stages : nullptr);
        if (!out.ok()) return Fail(kExitFailure, out.ErrorLine());
        Timing(r.timings, "DIB write", stages.writeMs);
        Out(out.sizeText);
    }
    if (!r.gifPath.isEmpty()) {
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SaveGIF(ws, r.gifPath, r.gif, r.timings ? &stages : nullptr);
        if (!out.ok()) return Fail(kExitFailure, out.ErrorLine());
        if (r.gif.optimizePalette) Timing(r.timings, "compaction", stages.compactionMs);
        Timing(r.timings, "GIF encode", stages.encodeMs);
        Timing(r.timings, "GIF write", stages.writeMs);
        Out(out.sizeText);
    }
    Timing(r.timings, "total", MsSince(start));
    return kExitOk;
}

void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) Err(text);
}

}  // namespace

int Run(int argc, char* argv[]) {
    // No display is needed or opened; the core application still sets the process locale from
    // the environment, as the window's does, so numbers read the same in both.
    QCoreApplication app(argc, argv);
    // The decoders' own complaints ("libpng error: ...") would break the one-line messages that
    // scripts read; the failure is reported by our message instead.
    qInstallMessageHandler(QuietMessages);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    if (args.isEmpty())
        return Fail(kExitUsage, QStringLiteral("no command (see palettelab --help)"));
    const QString& command = args.front();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        Out(QStringLiteral("palettelab " PALETTELAB_VERSION));
        return kExitOk;
    }
    if (command != QLatin1String("dither"))
        return Fail(kExitUsage,
                    (command.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option '%1'")
                                                          : QStringLiteral("unknown command '%1'"))
                            .arg(command) +
                        QStringLiteral(" (see palettelab --help)"));

    const Parsed parsed = ParseDither(args.mid(1));
    if (parsed.stop) return *parsed.stop;
    return Dither(parsed.request);
}

}  // namespace CommandLine
