/*
 * Turns the program's arguments into an exit status. Run picks the command; for dither,
 * ParseDither walks the option table, whose rows write into one Request. A request with an output
 * folder is copied into a Batch::Request and handed over; one without runs here in Dither, which
 * decodes, checks memory, reduces, measures if asked, then saves DIB, GIF and PNG in that order.
 * Both reduction routes, the workspace's own and Reduce, leave source, result and palette in one
 * DitherWorkspace, which measuring and saving then read. The save order matters, since writing the
 * GIF can rearrange the palette the PNG is made from.
 */
#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/Batch.h"
#include "app/CommandSupport.h"
#include "app/CompareCommand.h"
#include "app/DitherWorkspace.h"
#include "app/ErrorText.h"
#include "app/HostServices.h"
#include "app/PictureFile.h"
#include "app/SaveCommands.h"
#include "gif/mGIFSave.h"
#include "quality/QualityFigures.h"
#include "reduce/Reduction.h"

namespace CommandLine {

namespace {

using namespace CommandSupport;

// What ParseDither has read so far. Options write here one by one in command-line order, so
// combinations that exclude each other are judged only once the last argument is in.
struct Request {
    // The first of `inputs`; the single-picture path reads this one, the batch reads the list.
    QString input;
    QStringList inputs;  // every INPUT, in order (several only with --out-dir)
    DitherSettings settings;
    // An empty path means that the file was not asked for.
    QString bmpPath, gifPath, pngPath;
    // Its transparent index also serves the PNG, in both the single and the batch path.
    SaveCommands::GifOptions gif;
    PngCompression pngCompression = PngCompression::Default;
    bool timings = false;
    // The methods beyond the window's: another palette, another dither, a palette file.
    bool refined = false;
    // Not empty means that this palette replaces the computed ones, whatever `settings.optimal`
    // says.
    QString paletteFile;
    // Needed because `--palette halftone` leaves the same settings as no option at all, yet must
    // still be refused beside `--palette-file`.
    bool paletteGiven = false;  // --palette was given
    // Has to agree with `settings.orderedDither`: IsClassic and SettingsOf read this field, while
    // the workspace's Dither is given `settings`.
    DitherMethod dither = DitherMethod::None;
    float ditherStrength = 1.0f;
    bool measure = false;
    // Many pictures at once (app/Batch.h).
    QString outDir;
    // Holds no format twice. Empty when `--format` was not given; Batch::Run then writes GIF.
    std::vector<Batch::Format> formats;
    // 0 means not given, and Batch::Run then chooses from the number of cores.
    int jobs = 0;
    bool force = false;
    // Remembered apart from the values so that a batch option without `--out-dir` is refused
    // rather than ignored.
    bool batchOnly = false;  // --format, --jobs or --force was given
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
    // toInt skips blanks around the digits, so " 5" would pass as 5; comparing with the trimmed
    // text refuses it.
    if (!ok || v < lo || v > hi || text.trimmed() != text) return std::nullopt;
    return v;
}

// What applying an option's value found wrong: nothing, a usage error (with its reason), or the
// colours box's own message.
struct Refusal {
    // ParseDither adds the pointer to `--help` to this text, except when `colorsMessage` is set:
    // then it is printed as it stands.
    QString reason;
    bool colorsMessage = false;
};
using Apply = std::optional<Refusal> (*)(Request&, const QString& value);

// One row per option of `dither`: its name, the placeholder of its value (none for a flag), the
// help text, and what it does. The parser and --help both read this table.
struct Option {
    const char* name;
    // Null marks a flag: the parser then refuses "--name=value", does not consume the next
    // argument, and calls `apply` with an empty string.
    const char* value;
    const char* help;
    Apply apply;
};

std::optional<Refusal> Usage(const QString& reason) {
    return Refusal{reason, false};
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// `Apply`. A row sees only its own value and the request so far, so a check that involves two
// options belongs at the end of ParseDither. Row order is the order of the help text.
const Option kOptions[] = {
    {"--palette", "halftone|optimal|refined",
     "default halftone; refined: the whole picture's\n"
     "palette refined by k-means (uses --colors, default 256)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         r.paletteGiven = true;
         // Assigned rather than only set, so the last `--palette` wins: "refined" followed by
         // "optimal" ends as optimal. Refined also turns `optimal` on below, but SettingsOf tests
         // `refined` first.
         r.refined = v == QLatin1String("refined");
         if (v == QLatin1String("halftone"))
             r.settings.optimal = false;
         else if (v == QLatin1String("optimal") || r.refined)
             r.settings.optimal = true;
         else
             return Usage(
                 QStringLiteral("--palette must be halftone, optimal or refined, not '%1'").arg(v));
         return std::nullopt;
     }},
    {"--palette-file", "FILE",
     "the palette of FILE: a GIMP palette (.gpl) or a picture of at\n"
     "most 256 colours (in order of first appearance); not with --palette",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         if (v.isEmpty()) return Usage(QStringLiteral("--palette-file needs a file name"));
         r.paletteFile = v;
         return std::nullopt;
     }},
    {"--levels", "N", "halftone levels per channel, 2..6, default 6",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         const std::optional<int> n = WholeNumber(v, 2, 6);
         if (!n)
             return Usage(
                 QStringLiteral("--levels must be a whole number from 2 to 6, not '%1'").arg(v));
         // Stored as a position counted from 0: 2 levels become 0 and 6 become 4. SettingsOf adds
         // the 2 back.
         r.settings.halftoneLevelsPosition = *n - 2;
         return std::nullopt;
     }},
    {"--colors", "TEXT",
     "colour count of the optimal (8..256) and refined (2..256) palettes,\n"
     "default 256 (read as the window's colours box reads it: 8.5 is 8)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // The window's test; its three-character box also keeps every accepted text within
         // 8..256 once converted, which a free argument has to be checked for ("8e1" is 80,
         // but "256.4e0" would round to 256 and "2.565e2" to 257).
         const std::optional<int32_t> n = HostServices::ToInt32(v);
         if (!DitherWorkspace::ValidColorCount(v) || !n || *n < DitherWorkspace::kMinColors ||
             *n > DitherWorkspace::kMaxColors)
             return Refusal{DitherWorkspace::kInvalidColors, true};
         // Kept as text, the form the settings hold it in; SettingsOf converts it again with the
         // same ToInt32 that was used for the check.
         r.settings.colorsText = v;
         return std::nullopt;
     }},
    {"--weight-channels", nullptr, "weight the channels when building the optimal palette",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.settings.weightChannels = true;
         return std::nullopt;
     }},
    {"--dither", "none|ordered|blue-noise|floyd-steinberg", "default none",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         if (v == QLatin1String("none"))
             r.dither = DitherMethod::None;
         else if (v == QLatin1String("ordered"))
             r.dither = DitherMethod::Ordered;
         else if (v == QLatin1String("blue-noise"))
             r.dither = DitherMethod::BlueNoise;
         else if (v == QLatin1String("floyd-steinberg"))
             r.dither = DitherMethod::FloydSteinberg;
         else
             return Usage(
                 QStringLiteral(
                     "--dither must be none, ordered, blue-noise or floyd-steinberg, not '%1'")
                     .arg(v));
         // Also clears the flag when a later `--dither` replaces "ordered", so that the two fields
         // do not disagree.
         r.settings.orderedDither = r.dither == DitherMethod::Ordered;
         return std::nullopt;
     }},
    {"--ordered-dither", nullptr, "8x8 ordered dithering (= --dither ordered)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.dither = DitherMethod::Ordered;
         r.settings.orderedDither = true;
         return std::nullopt;
     }},
    {"--dither-strength", "X", "0..1, default 1; error diffusion only",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         bool ok = false;
         const double x = v.toDouble(&ok);
         // Written as a negated range so that a NaN is refused too: it fails both comparisons,
         // whereas `x < 0 || x > 1` would let it through.
         if (!ok || !(x >= 0.0 && x <= 1.0))
             return Usage(
                 QStringLiteral("--dither-strength must be a number from 0 to 1, not '%1'").arg(v));
         r.ditherStrength = float(x);
         return std::nullopt;
     }},
    {"--preserve-exact-colors", nullptr, "keep the pixels the palette holds exactly",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.settings.preserveExactColors = true;
         return std::nullopt;
     }},
    {"--measure", nullptr, "also print the PSNR and the mean colour difference (CIEDE2000)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.measure = true;
         return std::nullopt;
     }},
    {"--bmp", "FILE", "write the 8-bpp DIB",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // An empty path stands for "not asked for" in the request, so an empty FILE has to be
         // refused here; otherwise the option would be silently dropped. The GIF and PNG rows do
         // the same.
         if (v.isEmpty()) return Usage(QStringLiteral("--bmp needs a file name"));
         r.bmpPath = v;
         return std::nullopt;
     }},
    {"--gif", "FILE", "write the GIF (after the DIB when both are given)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         if (v.isEmpty()) return Usage(QStringLiteral("--gif needs a file name"));
         r.gifPath = v;
         return std::nullopt;
     }},
    {"--png", "FILE",
     "write the PNG (after the DIB and the GIF), with the palette\n"
     "entries in use only",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         if (v.isEmpty()) return Usage(QStringLiteral("--png needs a file name"));
         r.pngPath = v;
         return std::nullopt;
     }},
    {"--png-compression", "default|max",
     "default: fast, no larger than the usual strongest deflate;\n"
     "max: the smallest PNG, at several times the time",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         const std::optional<PngCompression> c = PngCompressionNamed(v.toStdString());
         if (!c)
             return Usage(
                 QStringLiteral("--png-compression must be default or max, not '%1'").arg(v));
         r.pngCompression = *c;
         return std::nullopt;
     }},
    {"--optimize-gif-palette", nullptr, "drop unused palette entries before the GIF is written",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.gif.optimizePalette = true;
         return std::nullopt;
     }},
    {"--interlaced", nullptr, "GIF rows in interlaced order",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.gif.interlaced = true;
         return std::nullopt;
     }},
    {"--comment", "TEXT", "GIF comment (at most 255 characters are kept)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         r.gif.comment = v;
         return std::nullopt;
     }},
    {"--transparent", "INDEX", "GIF and PNG transparent palette index, 0..255",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         const std::optional<int> n = WholeNumber(v, 0, 255);
         if (!n)
             return Usage(
                 QStringLiteral("--transparent must be a whole number from 0 to 255, not '%1'")
                     .arg(v));
         // The range check above keeps the value within 0..255, so the narrowing loses nothing.
         r.gif.transparentIndex = int16_t(*n);
         return std::nullopt;
     }},
    {"--out-dir", "DIR",
     "many pictures: each INPUT becomes DIR/<name>.<format> (<name>:\n"
     "the file name without its last extension; '-' as the only INPUT\n"
     "reads standard input, named stdin). DIR is created if missing;\n"
     "'-' writes the one picture's one format to standard output.\n"
     "Progress on standard error. Memory: at most --jobs pictures at\n"
     "once (about 5 bytes a pixel each), within half the machine's\n"
     "memory",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // ParseDither and Run tell a batch from a single picture by `outDir` being empty, so an
         // empty value must not get that far.
         if (v.isEmpty()) return Usage(QStringLiteral("--out-dir needs a folder name"));
         r.outDir = v;
         return std::nullopt;
     }},
    {"--format", "LIST", "with --out-dir: bmp, gif, png or several (gif,png); default gif",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         r.batchOnly = true;
         // A second `--format` replaces the first list instead of adding to it.
         r.formats.clear();
         // An empty item is kept by the split and then refused: "gif," gives "gif" and "", and no
         // format has an empty name.
         for (const QString& name : v.split(QLatin1Char(','))) {
             const std::optional<Batch::Format> f = Batch::FormatNamed(name);
             if (!f)
                 return Usage(
                     QStringLiteral("--format must list bmp, gif or png, not '%1'").arg(v));
             // Repeats are dropped: "gif,png,gif" leaves gif and png. This also lets "png,png"
             // count as the one format that `--out-dir -` accepts.
             if (std::find(r.formats.begin(), r.formats.end(), *f) == r.formats.end())
                 r.formats.push_back(*f);
         }
         return std::nullopt;
     }},
    {"--jobs", "N",
     "with --out-dir: pictures reduced at once, 1..64; default the\n"
     "number of cores, at most 16",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         r.batchOnly = true;
         const std::optional<int> n = WholeNumber(v, 1, Batch::kMaxJobs);
         if (!n)
             return Usage(QStringLiteral("--jobs must be a whole number from 1 to %1, not '%2'")
                              .arg(Batch::kMaxJobs)
                              .arg(v));
         r.jobs = *n;
         return std::nullopt;
     }},
    {"--force", nullptr, "with --out-dir: replace outputs that exist (else kept, skipped)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.batchOnly = true;
         r.force = true;
         return std::nullopt;
     }},
    {"--timings", nullptr, "time each stage, on standard error",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.timings = true;
         return std::nullopt;
     }},
};

// The usage text, its option lines made from the table.
std::string UsageText() {
    // The fixed text and the table's rows share one column layout: option names on the left, help
    // from column 36 on.
    std::string text =
        "Usage:\n"
        "  palettelab                          open the window\n"
        "  palettelab dither INPUT [options]   reduce INPUT and write the files asked for\n"
        "  palettelab dither FILE... --out-dir DIR [options]\n"
        "                                      reduce many pictures on all cores (see --out-dir)\n"
        "  palettelab compare INPUT [options]  reduce INPUT in several ways and compare them\n"
        "                                      (see palettelab compare --help)\n"
        "  palettelab --help | dither --help   this text\n"
        "  palettelab --version                the program's version\n"
        "\n"
        "Options of dither:\n";
    for (const Option& o : kOptions) {
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        std::string help = o.help;
        const std::string indent(36, ' ');
        // Indents the continuation lines of a help text. After each replacement `nl` moves past
        // the blanks just inserted, so the search goes on in the text that follows them.
        for (size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1))
            help.replace(nl, 1, "\n" + indent), nl += indent.size();
        // A head needs two blanks before the help column, or the help goes on the next line. "
        // --levels N" has 12 characters and is padded to 36; "  --palette
        // halftone|optimal|refined" has 36 already and stands on its own line.
        if (head.size() + 2 > indent.size()) {
            text += head + "\n" + indent + help + "\n";
        } else {
            head.resize(indent.size(), ' ');
            text += head + help + "\n";
        }
    }
    text +=
        "\n"
        "Prints the palette extraction and remap times and the sizes of the files written.\n"
        "Exit status: 0 success, 1 input unreadable or output unwritable (with --out-dir: any\n"
        "picture failed; the others are still written), 2 usage error.\n";
    return text;
}

// Goes through the arguments once, applying each option as it is met, then checks the
// combinations. The first error sets `stop` and ends the reading, so a caller must test `stop`
// before it uses the request.
Parsed ParseDither(const QStringList& args) {
    Parsed p;
    Request& r = p.request;
    // Reports the error, stores the exit status in `p` and returns a copy of it, so a caller can
    // refuse with a single `return usage(...)`.
    auto usage = [&p](const QString& reason) {
        p.stop = Fail(kExitUsage, reason + QStringLiteral(" (see palettelab --help)"));
        return p;
    };
    bool positionalOnly = false;
    bool haveInput = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        // A lone "-" is an INPUT, not an option. After "--" everything is, so a file named
        // "-x.png" can be given as "-- -x.png".
        if (positionalOnly || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            if (!haveInput) r.input = arg;
            r.inputs << arg;
            haveInput = true;
            continue;
        }
        if (arg == QLatin1String("--")) {
            positionalOnly = true;
            continue;
        }
        // Met in command-line order: an error in an earlier argument is reported instead of the
        // help, and a "--help" taken as the value of the option before it does not count.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(UsageText().c_str(), stdout);
            p.stop = kExitOk;
            return p;
        }
        // "--name value" or "--name=value".
        std::optional<QString> attached;
        // Splits at the first '=', so "--comment=a=b" gives the value "a=b". Only names with two
        // dashes are split. "--gif=" attaches an empty value, which differs from no value: the
        // next argument is not taken.
        if (const qsizetype eq = arg.indexOf(QLatin1Char('='));
            arg.startsWith(QLatin1String("--")) && eq > 0) {
            attached = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        const Option* option = nullptr;
        // Names must match in full; abbreviations are not recognised.
        for (const Option& o : kOptions)
            if (arg == QLatin1String(o.name)) option = &o;
        if (!option) return usage(QStringLiteral("unknown option '%1'").arg(args[i]));
        QString value;
        if (!option->value) {
            if (attached) return usage(QStringLiteral("%1 takes no value").arg(arg));
        } else if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: "--transparent -1" hands "-1" to
            // the row, whose range check refuses it. The increment keeps the loop from reading the
            // value again as an argument.
            value = args[++i];
        } else {
            return usage(QStringLiteral("%1 needs a value").arg(arg));
        }
        if (const std::optional<Refusal> refused = option->apply(r, value)) {
            // The colours message goes out without the pointer to `--help`, though the exit status
            // is the same.
            if (!refused->colorsMessage) return usage(refused->reason);
            p.stop = Fail(kExitUsage, refused->reason);
            return p;
        }
    }
    // A null QString equals an empty one, so this also refuses an INPUT given as "".
    if (!haveInput || r.inputs.contains(QString()))
        return usage(QStringLiteral("dither needs an INPUT picture"));
    // From here on the checks depend on several options together, so they give the same answer in
    // whatever order the options came.
    if (r.outDir.isEmpty()) {
        if (r.inputs.size() > 1)
            return usage(QStringLiteral("more than one INPUT: '%1' (several need --out-dir)")
                             .arg(r.inputs[1]));
        if (r.batchOnly)
            return usage(QStringLiteral("--format, --jobs and --force need --out-dir"));
    } else {
        // Batch::Request has no place for these paths, nor for the timings and measure flags
        // below; without the checks they would be ignored.
        if (!r.bmpPath.isEmpty() || !r.gifPath.isEmpty() || !r.pngPath.isEmpty())
            return usage(
                QStringLiteral("--out-dir names the files itself: use --format, not "
                               "--bmp, --gif or --png"));
        if (r.timings || r.measure)
            return usage(QStringLiteral("--timings and --measure apply to a single INPUT"));
    }
    if (r.paletteGiven && !r.paletteFile.isEmpty())
        return usage(QStringLiteral("--palette-file and --palette exclude each other"));
    // Compared with the default, not with whether the option was given: a strength of 1 passes
    // with any method, 0.5 only with floyd-steinberg. The comparison is exact because 1 converts
    // to float without rounding.
    if (r.dither != DitherMethod::FloydSteinberg && r.ditherStrength != 1.0f)
        return usage(QStringLiteral("--dither-strength applies to --dither floyd-steinberg only"));
    // IsClassic is false for a refined palette or a palette file, so without this check ordered
    // dithering would reach Reduce with one of them.
    if (r.dither == DitherMethod::Ordered && (r.refined || !r.paletteFile.isEmpty()))
        return usage(QStringLiteral(
            "--dither ordered works with the halftone and optimal palettes (use blue-noise)"));
    return p;
}

// The canvas the workspace draws on, with no window behind it.
class OffscreenCanvas final : public CanvasLink {
  public:
    // The surface first receives the decoded picture, then gives it up to the workspace or is
    // passed to the workspace's Dither.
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
    // Dither prints this text as the error when the workspace refuses the settings.
    void ShowWarning(const QString& text) override { warning = text; }
    void FocusColorsSelectAll() override {}
    QString warning;
};

// The window's own settings (Halftone or Optimal, plain or ordered) run the window's Dither;
// everything else runs through Reduce.
bool IsClassic(const Request& r) {
    // Dither asks this for the set-up, the memory check, the reduction and the GIF's layout; the
    // answers have to agree, since the workspace's own result surface is required only on this
    // route.
    return !r.refined && r.paletteFile.isEmpty() &&
           (r.dither == DitherMethod::None || r.dither == DitherMethod::Ordered);
}

// Translates the options for Reduce and for the batch. The palette choice goes by precedence: a
// palette file, then refined, then optimal, else halftone. The colours of a palette file are not
// filled in here: Dither moves them into `given`, and Batch::Run reads the file itself.
ReductionSettings SettingsOf(const Request& r) {
    ReductionSettings s;
    s.palette = !r.paletteFile.isEmpty() ? PaletteMethod::Given
                : r.refined              ? PaletteMethod::Refined
                : r.settings.optimal     ? PaletteMethod::Optimal
                                         : PaletteMethod::Halftone;
    s.halftoneLevels = r.settings.halftoneLevelsPosition + 2;
    // Falls back to 256 if the text does not convert.
    s.colors = HostServices::ToInt32(r.settings.colorsText).value_or(256);
    s.weightChannels = r.settings.weightChannels;
    s.dither = r.dither;
    s.ditherStrength = r.ditherStrength;
    s.preserveExactColors = r.settings.preserveExactColors;
    return s;
}

// Sets the entry count first, then copies the whole table of 256 four-byte entries, however many
// are in use. Both tables must therefore hold 1024 bytes.
void CopyPalette(const cPal8bpp& from, cPal8bpp& to) {
    to.Initialize(from.Entries());
    std::memcpy(to.lpPalette(), from.lpPalette(), 1024);
}

int Dither(const Request& r) {
    // Every output is tried before any decoding, so a path that cannot be written fails at once
    // instead of after the reduction.
    for (const QString* path : {&r.bmpPath, &r.gifPath, &r.pngPath}) {
        if (path->isEmpty()) continue;
        if (const std::optional<QString> reason = CannotWrite(*path))
            return Fail(kExitFailure, QStringLiteral("cannot write %1: %2").arg(*path, *reason));
    }

    // Has to come before the input is decoded for the limit to apply to it.
    PictureFile::SetLimitFromMachineMemory();
    mGIFSave::InitGIFWriter();
    const auto cannotRead = [&r](const QString& reason) {
        return Fail(kExitFailure, QStringLiteral("cannot read %1: %2").arg(r.input, reason));
    };
    // Read before the picture, so a bad palette file costs no decoding, and its message names that
    // file rather than the input.
    std::vector<RgbQuad> given;
    if (!r.paletteFile.isEmpty()) {
        Result<std::vector<RgbQuad>> colours = PaletteOfFile(r.paletteFile);
        if (!colours.ok())
            return Fail(kExitFailure, ErrorText::CannotRead(r.paletteFile, colours.status));
        given = std::move(colours.value);
    }

    // `start` stays fixed for the total, while `t0` is reset for each stage. The output checks and
    // the palette file come earlier and are not in the total.
    const Clock::time_point start = Clock::now();
    Clock::time_point t0 = start;
    PictureFile::Loaded loaded;
    {
        // The silence covers the decoding alone and ends with this block, before Timing or Fail
        // have anything to print.
        const DecoderNoiseSilenced quiet;
        loaded = PictureFile::Load(r.input, true);
    }
    Timing(r.timings, "decode", MsSince(t0));
    if (!loaded.picture) return Fail(kExitFailure, ErrorText::CannotRead(r.input, loaded.status));

    // The decoder kept the picture itself within the machine's limit; the copies the reduction
    // makes of it are checked here, before any of them is allocated.
    const Bitmap* bitmap = loaded.picture->Handle();
    if (!bitmap) return cannotRead(QStringLiteral("not a bitmap picture"));
    const int32_t width = bitmap->width(), height = bitmap->height();
    // Must come before the casts below: a negative side would turn into a huge unsigned number.
    if (width <= 0 || height <= 0)
        return cannotRead(QStringLiteral("the picture has a side of 0 pixels"));
    const QString size = QStringLiteral("%1 x %2").arg(width).arg(height);
    const uint64_t need = WorkingBytes(uint64_t(width), uint64_t(height));
    const uint64_t machine = MachineMemoryBytes();
    const uint64_t budget = machine / 2;
    // A budget of 0 means that there is no figure to compare with, and the check is skipped. The
    // shift by 20 gives whole megabytes, rounded down: 3221225472 bytes print as 3072 MB.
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
    // `bitmap` came from this picture and must not be used after this line; the sides and the
    // `size` text were copied earlier for the messages below.
    loaded.picture.reset();
    Timing(r.timings, "import", MsSince(t0));
    if (!imported)
        return cannotRead(QStringLiteral("not enough memory for a %1 picture").arg(size));

    DitherWorkspace ws;
    t0 = Clock::now();
    // Nobody sees the canvas: the source takes the picture's memory instead of a copy. Only the
    // window's own reduction fills the workspace's result; the others make theirs, which moves
    // in afterwards, so a second surface of the picture's size is not allocated for nothing.
    if (IsClassic(r))
        ws.AfterLoadSetup(canvas, false);
    else
        canvas.DIB().MoveTo(ws.Source());
    Timing(r.timings, "source", MsSince(t0));
    // The result surface is checked only on the classic route; on the other it is still empty here
    // and is filled after Reduce.
    if (!ws.Source().hDIB() || (IsClassic(r) && !ws.Result().hDIB()))
        return cannotRead(QStringLiteral("not enough memory for a %1 picture").arg(size));

    if (IsClassic(r)) {
        RecordingView view;
        t0 = Clock::now();
        const bool dithered = ws.Dither(r.settings, canvas, view);
        // Covers the whole call. The two stage times are subtracted from it below and the
        // remainder is held at 0: 12.4 ms with stages of 8 and 5 would otherwise show -0.6.
        const double ditherMs = MsSince(t0);
        // Refused settings end with the usage status and the workspace's own warning; a reduction
        // that did not enable saving, tested next, counts as a failure of the input.
        if (!dithered) return Fail(kExitUsage, view.warning);
        if (!ws.saveEnabled) return cannotRead(QStringLiteral("the picture could not be reduced"));
        Timing(r.timings, "palette", ws.lastExtractionMs);
        Timing(r.timings, "remap", ws.lastRemapMs);
        // The rest of the command: the extraction copy and the settings (nothing is shown).
        Timing(r.timings, "rest of Dither",
               std::max(0.0, ditherMs - double(ws.lastExtractionMs) - double(ws.lastRemapMs)));
        Out(ws.paletteExtractionTimeText);
        Out(ws.remapTimeText);
    } else {
        ReductionSettings settings = SettingsOf(r);
        // Empty unless a palette file was read, and not used again after the move.
        settings.given = std::move(given);
        Result<Reduction> reduced = Reduce(ws.Source(), settings);
        if (!reduced.ok()) return cannotRead(ErrorText::Reason(reduced.status));
        Timing(r.timings, "palette", reduced.value.paletteMs);
        Timing(r.timings, "remap", reduced.value.remapMs);
        // The window's texts, whole milliseconds as its clock gives them.
        Out(QStringLiteral("Palette extraction time: ") +
            HostServices::FormatMs(uint32_t(reduced.value.paletteMs)));
        Out(QStringLiteral("Remap time: ") +
            HostServices::FormatMs(uint32_t(reduced.value.remapMs)));
        // Puts the outcome where the classic route leaves its own, so that measuring and saving
        // below need not know which route ran. The surface moves; the palette is copied.
        reduced.value.result->MoveTo(ws.Result());
        CopyPalette(*reduced.value.palette, ws.Palette());
    }
    // Done before the saves, because the GIF's compaction may renumber the result and its palette.
    if (r.measure) {
        t0 = Clock::now();
        Result<QualityFigures> q = MeasureReduction(ws.Source(), ws.Result(), ws.Palette());
        if (!q.ok()) return cannotRead(ErrorText::Reason(q.status));
        Timing(r.timings, "measure", MsSince(t0));
        // An infinite PSNR means that there is no error at all, as when the palette holds every
        // colour of the picture.
        Out(std::isinf(q.value.psnr) ? QStringLiteral("PSNR: inf dB")
                                     : QStringLiteral("PSNR: %1 dB").arg(q.value.psnr, 0, 'f', 2));
        Out(QStringLiteral("Mean color difference (CIEDE2000): %1")
                .arg(q.value.meanDeltaE00, 0, 'f', 3));
    }

    // The DIB comes first so that it is written before the GIF's compaction. Stage times are
    // collected only with `--timings`; otherwise the save gets a null pointer. A failed save ends
    // the command, and files already written stay.
    if (!r.bmpPath.isEmpty()) {
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SaveDIB(ws, r.bmpPath, r.timings ? &stages : nullptr);
        if (!out.ok()) return Fail(kExitFailure, out.ErrorLine());
        Timing(r.timings, "DIB write", stages.writeMs);
        Out(out.sizeText);
    }
    // The PNG marks the colour the user's index named, wherever the GIF's compaction moved it.
    SaveCommands::PngSaveOptions png;
    png.transparentIndex = r.gif.transparentIndex;
    png.compression = r.pngCompression;
    if (!r.gifPath.isEmpty()) {
        SaveCommands::GifOptions gif = r.gif;
        // The same rule as in the batch: the GIF is segmented for the reductions that go beyond
        // the window's.
        gif.segmented = !IsClassic(r);
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SaveGIF(ws, r.gifPath, gif, r.timings ? &stages : nullptr);
        if (!out.ok()) return Fail(kExitFailure, out.ErrorLine());
        if (r.gif.optimizePalette) Timing(r.timings, "compaction", stages.compactionMs);
        Timing(r.timings, "GIF encode", stages.encodeMs);
        Timing(r.timings, "GIF write", stages.writeMs);
        Out(out.sizeText);
        // If the user's index 200 became 40 when the palette was compacted, the PNG has to mark
        // 40, since it is written from the same, already changed, result.
        png.transparentIndex = out.transparentIndex;
    }
    if (!r.pngPath.isEmpty()) {
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SavePNG(ws, r.pngPath, png, r.timings ? &stages : nullptr);
        if (!out.ok()) return Fail(kExitFailure, out.ErrorLine());
        Timing(r.timings, "PNG write", stages.writeMs);
        Out(out.sizeText);
    }
    Timing(r.timings, "total", MsSince(start));
    return kExitOk;
}

// Drops Qt's debug, info, warning and critical messages. A fatal one is still printed, because Qt
// ends the program once the handler returns.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) Err(text);
}

}  // namespace

// Has to list the same words as the tests in Run. Options such as `--help` are not commands here,
// although Run answers them.
bool IsCommand(const QString& word) {
    return word == QLatin1String("dither") || word == QLatin1String("compare");
}

int Run(int argc, char* argv[]) {
    // No display is needed or opened; the core application still sets the process locale from
    // the environment, as the window's does, so numbers read the same in both.
    QCoreApplication app(argc, argv);
    // The decoders' own complaints ("libpng error: ...") would break the one-line messages that
    // scripts read; the failure is reported by our message instead.
    qInstallMessageHandler(QuietMessages);
    QStringList args;
    // argv[0], the program's name, is left out, so the command is the first element of the list.
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    if (args.isEmpty())
        return Fail(kExitUsage, QStringLiteral("no command (see palettelab --help)"));
    const QString& command = args.front();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        Out(QStringLiteral("palettelab " PALETTELAB_VERSION));
        return kExitOk;
    }
    if (command == QLatin1String("compare")) return CompareCommand::Run(args.mid(1));
    if (command != QLatin1String("dither"))
        return Fail(kExitUsage,
                    (command.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option '%1'")
                                                          : QStringLiteral("unknown command '%1'"))
                            .arg(command) +
                        QStringLiteral(" (see palettelab --help)"));

    const Parsed parsed = ParseDither(args.mid(1));
    // Tests whether a status is present, not its value: after `--help` it holds 0 and must still
    // end the run.
    if (parsed.stop) return *parsed.stop;
    const Request& r = parsed.request;
    // The output folder alone decides between the two paths; a single INPUT with `--out-dir` also
    // goes to the batch.
    if (r.outDir.isEmpty()) return Dither(r);
    Batch::Request batch;
    batch.inputs = r.inputs;
    batch.outDir = r.outDir;
    batch.formats = r.formats;
    batch.jobs = r.jobs;
    batch.force = r.force;
    // The colours of `paletteFile` are not in these settings yet; Batch::Run reads the file once
    // and checks the settings again with them.
    batch.settings = SettingsOf(r);
    batch.paletteFile = r.paletteFile;
    batch.gif = r.gif;
    batch.pngCompression = r.pngCompression;
    return Batch::Run(batch);
}

}  // namespace CommandLine
