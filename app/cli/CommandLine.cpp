/*
 * Turns the program's arguments into one reduction, a batch or a comparison, and returns the exit
 * status. Run picks the command; for `dither`, ParseDither fills a Request through the option
 * table, settles the defaults that depend on several options, and refuses combinations that do not
 * go together before a picture is opened. A request with --out-dir or --suffix is copied into a
 * Batch::Request; otherwise Dither decodes the one picture, reduces it by one of three routes, and
 * leaves result and palette in a DitherWorkspace that the measuring and saving steps read. The
 * picture's memory is handed from stage to stage, so the order of those steps matters.
 */
#include "app/cli/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/ErrorText.h"
#include "app/HostServices.h"
#include "app/cli/AlphaFiles.h"
#include "app/cli/Batch.h"
#include "app/cli/CommandSupport.h"
#include "app/cli/CompareCommand.h"
#include "app/cli/OptionTable.h"
#include "app/files/PaletteOfFile.h"
#include "app/files/PictureFile.h"
#include "app/workspace/DitherWorkspace.h"
#include "app/workspace/SaveCommands.h"
#include "codec/gif/mGIFSave.h"
#include "codec/png/PngWriter.h"
#include "imaging/AlphaPicture.h"
#include "quality/QualityFigures.h"
#include "quantize/NeuQuant.h"
#include "reduce/AlphaReduction.h"
#include "reduce/Reduction.h"
#include "reduce/SmallestWithin.h"

namespace CommandLine {

namespace {

using namespace CommandSupport;

// Filled by the rows of kOptions in the order the options are given, then completed by
// ParseDither. The fields ending in Given tell an option that was typed from a default of the same
// value, which the later checks need.
struct Request {
    // The first INPUT, the one Dither reads; a batch reads `inputs` instead.
    QString input;
    QStringList inputs;  // every INPUT, in order (several only with --out-dir)
    DitherSettings settings;
    // An empty path means the file was not asked for, which is why the option rows refuse an empty
    // name.
    QString bmpPath, gifPath, pngPath;
    SaveCommands::GifOptions gif;
    PngCompression pngCompression = PngCompression::Default;
    bool timings = false;
    // The methods beyond the window's: another palette, another dither, a palette file.
    bool refined = false;  // a palette Reduce builds: `built`
    // Read only while `refined` is true; otherwise the palette comes from settings.optimal or from
    // the palette file.
    PaletteMethod built = PaletteMethod::Refined;
    bool errorLimit = true;
    int32_t neuquantSample = kNeuQuantDefaultSample;
    // Kept apart from the value so that an explicit 10, equal to the default, is still refused
    // with a palette other than neuquant.
    bool neuquantSampleGiven = false;
    QString paletteFile;
    bool paletteGiven = false;  // --palette was given
    // An option of the window's own reduction was given (--levels, --palette halftone|optimal,
    // --ordered-dither, --preserve-exact-colors, --weight-channels): the window's defaults
    // apply to the rest, and its bytes.
    bool classicGiven = false;
    // Tells `--dither none` from no --dither at all: both leave `dither` at None, but only the
    // second gets the default error diffusion.
    bool ditherGiven = false;  // --dither was given
    DitherMethod dither = DitherMethod::None;
    float ditherStrength = 1.0f;
    ColorDistance distance = ColorDistance::Rgb;
    bool measure = false;
    // Many pictures at once (app/Batch.h).
    QString outDir;
    // In the order given and without duplicates; empty when --format was not given, and the batch
    // then falls back to its own default.
    std::vector<Batch::Format> formats;
    int jobs = 0;
    bool force = false;
    // Lets ParseDither refuse these options for a single picture instead of ignoring them.
    bool batchOnly = false;         // --format, --jobs or --force was given
    // Optional rather than plain text because an empty suffix is still a choice: `--suffix ""`
    // asks for a batch beside the inputs with the names unchanged.
    std::optional<QString> suffix;  // --suffix: a batch beside the inputs
    bool skipIfLarger = false;
    // The perceived difference: its viewing condition, and the target of the search for the
    // smallest file within it (reduce/SmallestWithin.h).
    double viewingPpd = kDefaultViewingPpd;
    bool viewingGiven = false;
    std::optional<double> maxDifference;
    // Holds each such name once, in the order typed, so that the refusal can name the first one.
    QStringList waysGiven;  // the options that name a palette or a dither, which the search sets
    // For a single picture, this is the format whose file size --max-difference makes small.
    std::optional<FileFormat> firstOutput;  // the first of --bmp, --gif and --png given
    // Pictures with alpha: below this alpha a GIF's pixel is transparent; the colour the GIF's
    // other pixels and the BMP are laid over (none: the GIF keeps each pixel's own colour, the
    // BMP is laid over black).
    int alphaThreshold = 128;
    std::optional<RgbQuad> matte;
};

// The outcome of reading the arguments: run the request, or stop with a status (0 after the
// usage or version text).
struct Parsed {
    std::optional<int> stop;
    Request request;
};

using OptionTable::Refusal;
using OptionTable::Usage;
using OptionTable::WholeNumber;
using Option = OptionTable::Option<Request>;

// One row per option of `dither`: its name, the placeholder of its value (none for a flag), the
// help text, and what it does. The parser and --help both read this table.
const Option kOptions[] = {
    {"--palette", "halftone|optimal|refined|median-cut|wu|neuquant",
     "refined: the whole picture's palette refined by\n"
     "k-means; median-cut: Heckbert's; wu: Wu's cuts alone;\n"
     "neuquant: a self-organising network (all use --colors,\n"
     "default 256).\n"
     "Default: refined 256 with --dither floyd-steinberg;\n"
     "the window's own options (--levels,\n"
     "--ordered-dither, --palette halftone|optimal,\n"
     "--weight-channels, --preserve-exact-colors) bring back\n"
     "its defaults instead: halftone, 6 levels, no dither",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // Stays true whichever palette is named, so that ParseDither does not put its own default
         // over the choice.
         r.paletteGiven = true;
         // Cleared first so that the last --palette wins: after `--palette wu --palette halftone`
         // nothing of the first choice is left in use.
         r.refined = false;
         if (v == QLatin1String("halftone")) {
             r.classicGiven = true;
             r.settings.optimal = false;
             return std::nullopt;
         }
         for (const NamedPalette& n : BuiltPaletteNames())
             if (v == QLatin1String(n.name)) {
                 // Set for every palette built from the picture, not for `optimal` alone;
                 // `refined` then tells the two kinds apart. `--palette wu` gives optimal and
                 // refined both true, `--palette optimal` gives optimal true and refined false.
                 r.settings.optimal = true;
                 r.refined = n.palette != PaletteMethod::Optimal;
                 // Only adds to the flag: an earlier option such as --levels may have set it
                 // already, and naming a built palette must not take that back.
                 r.classicGiven = r.classicGiven || !r.refined;
                 r.built = n.palette;
                 return std::nullopt;
             }
         return Usage(QStringLiteral("--palette must be halftone, optimal, refined, median-cut, "
                                     "wu or neuquant, not '%1'")
                          .arg(v));
     }},
    {"--neuquant-sample", "N",
     "the neuquant palette learns from every Nth pixel, 1..30;\n"
     "default 10 (1: slowest, best)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         const std::optional<int> n = WholeNumber(v, 1, kNeuQuantMaxSample);
         // The limit comes from the constant, but the 30 in the message and in the help is plain
         // text and has to be changed along with it.
         if (!n)
             return Usage(
                 QStringLiteral("--neuquant-sample must be a whole number from 1 to 30, not '%1'")
                     .arg(v));
         r.neuquantSample = *n;
         r.neuquantSampleGiven = true;
         return std::nullopt;
     }},
    {"--palette-file", "FILE",
     "the palette of FILE: a GIMP palette (.gpl) or a picture of at\n"
     "most 256 colours (in order of first appearance); not with --palette",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // An empty name would later read as "no palette file" and silently give another palette.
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
         // Stored as a position counted from 0, as the window's control holds it; SettingsOf adds
         // the 2 back. `--levels 4` is stored as 2 and reduced with 4 levels.
         r.settings.halftoneLevelsPosition = *n - 2;
         r.classicGiven = true;
         return std::nullopt;
     }},
    {"--colors", "TEXT",
     "colour count of the optimal (8..256) and the other adaptive\n"
     "palettes (2..256),\n"
     "default 256 (read as the window's colours box reads it: 8.5 is 8)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // Checked by CheckColors once every option is read: the range depends on --palette.
         r.settings.colorsText = v;
         return std::nullopt;
     }},
    {"--weight-channels", nullptr, "weight the channels when building the optimal palette",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.settings.weightChannels = true;
         r.classicGiven = true;
         return std::nullopt;
     }},
    {"--dither", "METHOD",
     "default floyd-steinberg with the default palette, none\n"
     "with any other. none; ordered (8x8, halftone and optimal\n"
     "palettes); pattern (8x8 ordered onto any palette); blue-noise;\n"
     "error diffusion: floyd-steinberg, atkinson, burkes,\n"
     "jarvis-judice-ninke, stucki, sierra-3, sierra-2, sierra-lite,\n"
     "riemersma (along a Hilbert curve)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // Set before the name is looked up, which does no harm: an unknown name ends the run
         // anyway.
         r.ditherGiven = true;
         const auto names = DitherNames();
         const auto it = std::find_if(names.begin(), names.end(), [&](const NamedDither& n) {
             return v == QLatin1String(n.name);
         });
         if (it == names.end())
             return Usage(QStringLiteral("--dither must be one of none, ordered, pattern, "
                                         "blue-noise or an error diffusion (see --help), not '%1'")
                              .arg(v));
         r.dither = it->dither;
         // Assigned both ways, so a later --dither with another method takes an earlier `ordered`
         // back.
         r.settings.orderedDither = r.dither == DitherMethod::Ordered;
         // Ordered dithering belongs to the window's own reduction, so without a --palette it
         // keeps the halftone default instead of switching to the refined palette.
         r.classicGiven = r.classicGiven || r.settings.orderedDither;
         return std::nullopt;
     }},
    {"--no-error-limit", nullptr,
     "error diffusion as published, without the limit on the\n"
     "carried error (for comparing with other tools)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.errorLimit = false;
         return std::nullopt;
     }},
    {"--ordered-dither", nullptr, "8x8 ordered dithering (= --dither ordered)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.dither = DitherMethod::Ordered;
         r.settings.orderedDither = true;
         // This row does not set ditherGiven. It need not: classicGiven alone keeps ParseDither
         // out of the block that would replace the dither with Floyd-Steinberg.
         r.classicGiven = true;
         return std::nullopt;
     }},
    {"--dither-strength", "X", "0..1, default 1; error diffusion only",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         bool ok = false;
         const double x = v.toDouble(&ok);
         // Written as the negation of the accepted range so that NaN, which QString reads as a
         // valid number, is refused: both comparisons with it are false. The test `x < 0 || x > 1`
         // would let it through.
         if (!ok || !(x >= 0.0 && x <= 1.0))
             return Usage(
                 QStringLiteral("--dither-strength must be a number from 0 to 1, not '%1'").arg(v));
         r.ditherStrength = float(x);
         return std::nullopt;
     }},
    {"--distance", "rgb|perceptual",
     "how a pixel's nearest palette entry is chosen, default rgb;\n"
     "perceptual weighs the channels as the eye does (and builds\n"
     "the refined palette for it); the classic palettes under it\n"
     "leave the window's own reduction",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // The call writes r.distance itself when it knows the name, so there is nothing left to
         // assign here.
         if (!DistanceOfName(v.toLatin1().constData(), r.distance))
             return Usage(QStringLiteral("--distance must be rgb or perceptual, not '%1'").arg(v));
         return std::nullopt;
     }},
    {"--preserve-exact-colors", nullptr, "keep the pixels the palette holds exactly",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.settings.preserveExactColors = true;
         r.classicGiven = true;
         return std::nullopt;
     }},
    {"--measure", nullptr,
     "also print the PSNR, the mean colour difference (CIEDE2000)\n"
     "and the perceived color difference (S-CIELAB, see --viewing)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.measure = true;
         return std::nullopt;
     }},
    {"--viewing", "PPD",
     "the viewing condition of the perceived difference, in pixels per\n"
     "degree of visual angle, 5..200; default 40 (a desktop screen at\n"
     "arm's length, the picture at 1:1); with --measure or --max-difference",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         bool ok = false;
         const double x = v.toDouble(&ok);
         // The negated form refuses NaN too. The limits are constants, while the 5 and 200 in the
         // message and the help are text to be kept in step with them.
         if (!ok || !(x >= kMinViewingPpd && x <= kMaxViewingPpd))
             return Usage(
                 QStringLiteral("--viewing must be a number from 5 to 200, not '%1'").arg(v));
         r.viewingPpd = x;
         // Remembered so that a viewing condition nothing would use is refused, even when it
         // equals the default.
         r.viewingGiven = true;
         return std::nullopt;
     }},
    {"--max-difference", "D",
     "the smallest file whose perceived difference is at most D: the\n"
     "refined palette's colour count (2..256) and the dither (none,\n"
     "blue-noise, floyd-steinberg) are chosen for the format of the first\n"
     "of --png, --gif and --bmp (with --out-dir, the first --format) and\n"
     "printed; exit 99, nothing written, when 256 colours cannot meet D",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         bool ok = false;
         const double x = v.toDouble(&ok);
         // Zero is allowed and asks for no perceived difference at all. The test against infinity
         // is needed because "inf" reads as a number and passes the first comparison.
         if (!ok || !(x >= 0.0) || !std::isfinite(x))
             return Usage(
                 QStringLiteral("--max-difference must be a number of 0 or more, not '%1'").arg(v));
         r.maxDifference = x;
         return std::nullopt;
     }},
    {"--bmp", "FILE", "write the 8-bpp DIB",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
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
    {"--png-compression", "default|max|fast",
     "default: fast, no larger than the usual strongest deflate;\n"
     "max: the smallest PNG, at several times the time;\n"
     "fast: the quick level throughout, larger on flat pictures",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         const std::optional<PngCompression> c = PngCompressionNamed(v.toStdString());
         if (!c)
             return Usage(
                 QStringLiteral("--png-compression must be default, max or fast, not '%1'").arg(v));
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
         // Fits without loss, as the value is already known to lie in 0..255.
         r.gif.transparentIndex = int16_t(*n);
         return std::nullopt;
     }},
    {"--alpha-threshold", "T",
     "pictures with alpha: GIF pixels of alpha below T (0..255,\n"
     "default 128) are transparent, the others opaque",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         const std::optional<int> n = WholeNumber(v, 0, 255);
         if (!n)
             return Usage(
                 QStringLiteral("--alpha-threshold must be a whole number from 0 to 255, not '%1'")
                     .arg(v));
         // The comparison is strict: with 128, an alpha of 127 is transparent and 128 is opaque.
         // With 0 no pixel is transparent, and with 255 only fully opaque pixels stay.
         r.alphaThreshold = *n;
         return std::nullopt;
     }},
    {"--matte", "#RRGGBB",
     "pictures with alpha: the colour the GIF's opaque pixels and the\n"
     "BMP are laid over (default: the GIF keeps each pixel's colour,\n"
     "the BMP is laid over black)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // The length is tested first, so short forms such as #fff are refused rather than read as
         // a small number; toUInt then clears `ok` when a character is not a hexadecimal digit.
         bool ok = v.size() == 7 && v.startsWith(QLatin1Char('#'));
         const uint32_t rgb = ok ? v.mid(1).toUInt(&ok, 16) : 0;
         if (!ok)
             return Usage(QStringLiteral("--matte must be a colour as #rrggbb, not '%1'").arg(v));
         // The lowest byte of the number is blue and goes first. For #FF8000 the number is
         // 0xFF8000, and the fields become 0x00, 0x80, 0xFF and 0.
         r.matte = RgbQuad{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0};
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
         // An empty folder name has a meaning of its own further on, outputs beside their inputs,
         // and must not be reached by way of this option.
         if (v.isEmpty()) return Usage(QStringLiteral("--out-dir needs a folder name"));
         r.outDir = v;
         return std::nullopt;
     }},
    {"--format", "LIST", "with --out-dir: bmp, gif, png or several (gif,png); default gif",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         r.batchOnly = true;
         // A second --format replaces the first list instead of adding to it.
         r.formats.clear();
         for (const QString& name : v.split(QLatin1Char(','))) {
             const std::optional<Batch::Format> f = Batch::FormatNamed(name);
             if (!f)
                 return Usage(
                     QStringLiteral("--format must list bmp, gif or png, not '%1'").arg(v));
             // Repeated names are dropped so that no output is listed twice: `gif,png,gif` becomes
             // GIF, PNG. The order of first mention is kept, because --max-difference searches for
             // the first format.
             if (std::find(r.formats.begin(), r.formats.end(), *f) == r.formats.end())
                 r.formats.push_back(*f);
         }
         return std::nullopt;
     }},
    {"--jobs", "N",
     "with --out-dir: pictures reduced at once, 1..64; default the\n"
     "number of cores, at most 16",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // Set even though `jobs` could show it, so that one test in ParseDither covers all three
         // options that need a batch.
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
    {"--suffix", "TEXT",
     "many pictures without --out-dir: each output beside its input,\n"
     "as <name>TEXT.<format> (for example -8bit)",
     [](Request& r, const QString& v) -> std::optional<Refusal> {
         // Every text is accepted here, the empty one included. The option does not set batchOnly,
         // since it opens a batch by itself.
         r.suffix = v;
         return std::nullopt;
     }},
    {"--skip-if-larger", nullptr,
     "write nothing for a picture whose file would be larger than\n"
     "the input's (exit 98; in a batch the picture is skipped)",
     [](Request& r, const QString&) -> std::optional<Refusal> {
         r.skipIfLarger = true;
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
    // Built anew on each call, and handed to the option parser as a function, so the text is made
    // only when help is asked for.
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
    text += OptionTable::Table<Request>(kOptions).Help(36);
    // The exit numbers are written out in this text; they have to agree with the kExit constants
    // that the code below returns.
    text +=
        "\n"
        "Prints the palette extraction and remap times and the sizes of the files written;\n"
        "writes only the files --bmp, --gif, --png or --out-dir ask for. The picture's\n"
        "metadata (EXIF, ICC profile, text chunks) is not copied to them.\n"
        "Exit status: 0 success, 1 input unreadable or output unwritable (in a batch: any\n"
        "picture failed, or missed --max-difference; the others are still written), 2 usage\n"
        "error, 98 a file would have been larger than the input (--skip-if-larger; nothing\n"
        "written), 99 --max-difference cannot be met (nothing is written).\n";
    return text;
}

// The colour count against the palette's range. The window's test for its palettes; its
// three-character box also keeps every accepted text within 8..256 once converted, which a free
// argument has to be checked for ("8e1" is 80, but "256.4e0" would round to 256 and "2.565e2" to
// 257). The refined palette is read the same way, within 2..256.
std::optional<Refusal> CheckColors(const Request& r) {
    const QString& v = r.settings.colorsText;
    // Empty when the text cannot be converted; both branches below test that before they read the
    // number.
    const std::optional<int32_t> n = HostServices::ToInt32(v);
    // Depends on the default palette being settled already: with no palette option at all,
    // `refined` is true by now and the lower limit is kMinBuiltColors.
    if (r.refined) {
        // Two readings of the text have to be in range, the value before conversion and the whole
        // number after it. Testing only the second would accept a value just outside the range
        // that rounds into it.
        const bool valid = HostServices::IsNumeric(v) &&
                           HostServices::LeadingValue(v) >= double(kMinBuiltColors) &&
                           HostServices::LeadingValue(v) <= double(kMaxColors) && n &&
                           *n >= kMinBuiltColors && *n <= kMaxColors;
        if (valid) return std::nullopt;
        return Usage(
            QStringLiteral("--colors must be 2 to 256 for the refined palette, not '%1'").arg(v));
    }
    // Also covers the halftone palette and a palette file. They do not build a palette of that
    // many colours, but the text is still held to the window's rule.
    if (!DitherWorkspace::ValidColorCount(v) || !n || *n < kMinOptimalColors || *n > kMaxColors)
        return Refusal{DitherWorkspace::kInvalidColors, true};
    return std::nullopt;
}

const QString kSeeHelp = QStringLiteral(" (see palettelab --help)");

// Works in a fixed order: parse every option, derive the facts that depend on their order, fill in
// the default palette and dither, and only then check combinations. The checks read the settled
// palette and dither, so moving them above the defaults would refuse valid commands. `p.stop` is
// set when the run must end; otherwise the request is complete.
Parsed ParseDither(const QStringList& args) {
    Parsed p;
    Request& r = p.request;
    // Records the refusal in `p` and returns a copy of it, so that each check can be a single
    // return statement.
    auto usage = [&p](const QString& reason) {
        p.stop = OptionTable::Refuse(Refusal{reason, false}, kSeeHelp);
        return p;
    };
    bool haveInput = false;
    OptionTable::Command command;
    command.seeHelp = kSeeHelp;
    command.help = UsageText;
    command.input = [&](const QString& input) -> OptionTable::Verdict {
        // Only the first INPUT is kept here, whatever number follows; whether several are allowed
        // is decided once all options are known.
        if (!haveInput) r.input = input;
        r.inputs << input;
        haveInput = true;
        return std::nullopt;
    };
    // The option names as typed, in order. The rows above see one option at a time and do not
    // record their relative order.
    QStringList given;
    p.stop = OptionTable::Table<Request>(kOptions).Parse(args, r, command, &given);
    // Set after a refusal, and also with status 0 once the help text was printed, so this is not
    // always a failure.
    if (p.stop) return p;
    // Options that --max-difference would overrule. A new option that chooses a palette or a way
    // of dithering belongs here as well, or it would be silently ignored together with the search.
    static const char* const kWays[] = {
        "--palette",        "--palette-file",    "--levels",
        "--colors",         "--weight-channels", "--dither",
        "--ordered-dither", "--dither-strength", "--preserve-exact-colors",
        "--no-error-limit", "--neuquant-sample", "--distance"};
    for (const QString& name : given) {
        for (const char* way : kWays)
            if (name == QLatin1String(way) && !r.waysGiven.contains(name)) r.waysGiven << name;
        // Only the first match counts: `--gif a.gif --png a.png` makes the search aim at the GIF,
        // and the PNG is written from the same reduction.
        if (!r.firstOutput) {
            if (name == QLatin1String("--bmp")) r.firstOutput = FileFormat::Bmp;
            if (name == QLatin1String("--gif")) r.firstOutput = FileFormat::Gif;
            if (name == QLatin1String("--png")) r.firstOutput = FileFormat::Png;
        }
    }
    // No palette and none of the window's options: the refined palette with error diffusion,
    // which serves a photograph far better than the window's 216-colour cube without dither.
    if (!r.paletteGiven && r.paletteFile.isEmpty() && !r.classicGiven) {
        // `--colors 64` alone ends here: a refined palette of 64 colours with Floyd-Steinberg.
        // `--levels 4` alone does not, because it set classicGiven, and keeps the halftone palette
        // without dither.
        r.refined = true;
        r.settings.optimal = true;
        // An explicit `--dither none` is respected. The default set here also makes
        // --dither-strength usable without a --dither, as the check further down then sees an
        // error diffusion.
        if (!r.ditherGiven) r.dither = DitherMethod::FloydSteinberg;
    }
    if (const std::optional<Refusal> refused = CheckColors(r)) {
        p.stop = OptionTable::Refuse(*refused, kSeeHelp);
        return p;
    }
    // Comparing with a null QString also matches an empty one, so an INPUT of "" is refused even
    // among valid ones.
    if (!haveInput || r.inputs.contains(QString()))
        return usage(QStringLiteral("dither needs an INPUT picture"));
    // Splits single pictures from batches by the same test Run uses to choose between Dither and
    // Batch::Run; the two have to stay the same.
    if (r.outDir.isEmpty() && !r.suffix) {
        if (r.inputs.size() > 1)
            return usage(
                QStringLiteral("more than one INPUT: '%1' (several need --out-dir or --suffix)")
                    .arg(r.inputs[1]));
        if (r.batchOnly)
            return usage(QStringLiteral("--format, --jobs and --force need --out-dir or --suffix"));
    } else {
        // A batch would have one path for many pictures, so the three file options are refused
        // rather than ignored.
        if (!r.bmpPath.isEmpty() || !r.gifPath.isEmpty() || !r.pngPath.isEmpty())
            return usage(QStringLiteral("%1 names the files itself: use --format, not --bmp, "
                                        "--gif or --png")
                             .arg(r.outDir.isEmpty() ? QStringLiteral("--suffix")
                                                     : QStringLiteral("--out-dir")));
        if (r.timings || r.measure)
            return usage(QStringLiteral("--timings and --measure apply to a single INPUT"));
        // Standard input has no folder, so there is no place "beside the input" to write to.
        if (r.outDir.isEmpty() && r.inputs.contains(QStringLiteral("-")))
            return usage(QStringLiteral("'-' (standard input) needs --out-dir"));
    }
    if (r.paletteGiven && !r.paletteFile.isEmpty())
        return usage(QStringLiteral("--palette-file and --palette exclude each other"));
    // Any value other than 1 counts as given. An explicit `--dither-strength 1` passes with every
    // method, since it changes nothing.
    if (!IsErrorDiffusion(r.dither) && r.ditherStrength != 1.0f)
        return usage(QStringLiteral("--dither-strength applies to error diffusion only"));
    if (!IsErrorDiffusion(r.dither) && !r.errorLimit)
        return usage(QStringLiteral("--no-error-limit applies to error diffusion only"));
    // Needs both parts: `built` alone may hold a value that is not in use when `refined` is false.
    if (r.neuquantSampleGiven && !(r.refined && r.built == PaletteMethod::NeuQuant))
        return usage(QStringLiteral("--neuquant-sample applies to --palette neuquant only"));
    // One of the two users of the viewing condition is enough.
    if (r.viewingGiven && !r.measure && !r.maxDifference)
        return usage(QStringLiteral("--viewing applies to --measure and --max-difference"));
    if (r.maxDifference) {
        // Tests the options typed, not the settings, because the defaults filled in above already
        // look like a chosen palette and dither.
        if (!r.waysGiven.isEmpty())
            return usage(QStringLiteral("--max-difference chooses the palette and the dither "
                                        "itself: not with %1")
                             .arg(r.waysGiven.front()));
        // A single picture has no default format, so the search would have no file size to judge.
        // A batch does have one and is let through.
        if (r.outDir.isEmpty() && !r.suffix && !r.firstOutput)
            return usage(QStringLiteral(
                "--max-difference needs --png, --gif or --bmp: the file to make small"));
        // The search's candidates are refined palettes, never the window's own reduction.
        r.refined = true;
    }
    // Reached only when ordered was asked for together with a built palette or a palette file.
    // Ordered on its own set classicGiven and left `refined` false.
    if (r.dither == DitherMethod::Ordered && (r.refined || !r.paletteFile.isEmpty()))
        return usage(QStringLiteral(
            "--dither ordered works with the halftone and optimal palettes (use pattern)"));
    if (r.dither == DitherMethod::Ordered && r.distance != ColorDistance::Rgb)
        return usage(QStringLiteral("--dither ordered maps by RGB distance only (use pattern)"));
    return p;
}

// The canvas the workspace draws on, with no window behind it.
class OffscreenCanvas final : public CanvasLink {
  public:
    cDIB& DIB() override { return dib_; }
    void Resize() override {}
    void Repaint() override {}

  private:
    // Holds the decoded picture only for a short while: Dither fills it from the decoder and then
    // passes the pixels on to the workspace's source.
    cDIB dib_;
};

// Keeps the workspace's warning; there is nobody to show it to.
class RecordingView final : public WorkspaceView {
  public:
    void SetBusy(bool) override {}
    // Keeps the last text only. Dither prints it when the workspace refuses the settings.
    void ShowWarning(const QString& text) override { warning = text; }
    void FocusColorsSelectAll() override {}
    QString warning;
};

// The one translation from options to reduction settings, used by single pictures, batches and the
// choice of route alike. It leaves out the colours of a palette file and the viewing condition;
// callers that need those set them on the copy they get.
ReductionSettings SettingsOf(const Request& r) {
    ReductionSettings s;
    // The order of the tests is the order of precedence. A palette file wins over everything, and
    // `refined` has to be asked before `optimal`, because both are true for a built palette.
    s.palette = !r.paletteFile.isEmpty() ? PaletteMethod::Given
                : r.refined              ? r.built
                : r.settings.optimal     ? PaletteMethod::Optimal
                                         : PaletteMethod::Halftone;
    // Undoes the shift made by --levels.
    s.halftoneLevels = r.settings.halftoneLevelsPosition + 2;
    // The fallback is not expected after ParseDither, which refuses a colour text that does not
    // convert.
    s.colors = HostServices::ToInt32(r.settings.colorsText).value_or(256);
    s.weightChannels = r.settings.weightChannels;
    s.dither = r.dither;
    s.ditherStrength = r.ditherStrength;
    s.errorLimit = r.errorLimit;
    s.distance = r.distance;
    s.neuquantSample = r.neuquantSample;
    s.preserveExactColors = r.settings.preserveExactColors;
    return s;
}

// The window's own settings (Halftone or Optimal, plain or ordered) run the window's Dither and
// print its texts; everything else runs through Reduce. Both are the core's same two stages.
bool IsClassic(const Request& r) {
    return IsClassicPath(SettingsOf(r));
}

// Identical pictures have no error to divide by, so their PSNR is infinite and gets a fixed text
// instead of a formatted number. The others are rounded: 34.567 is printed as 34.57 dB.
void PrintFigures(const QualityFigures& q) {
    Out(std::isinf(q.psnr) ? QStringLiteral("PSNR: inf dB")
                           : QStringLiteral("PSNR: %1 dB").arg(q.psnr, 0, 'f', 2));
    Out(QStringLiteral("Mean color difference (CIEDE2000): %1").arg(q.meanDeltaE00, 0, 'f', 3));
    Out(QStringLiteral("Perceived color difference (S-CIELAB): %1")
            .arg(q.perceivedDeltaE, 0, 'f', 3));
}

// "nothing written: the GIF would be 2,345 bytes, larger than a.png (1,234 bytes;
// --skip-if-larger)"
int SkippedLarger(const QString& kind, qint64 bytes, const QString& input, qint64 inputBytes) {
    // One arg() for all: a '%4' in the input's name stays as it is.
    return Fail(kExitSkippedLarger,
                QStringLiteral("nothing written: the %1 would be %2 bytes, larger than "
                               "%3 (%4 bytes; --skip-if-larger)")
                    .arg(kind, QLocale().toString(bytes), input, QLocale().toString(inputBytes)));
}

// The files of a picture with alpha whose settings have a way with it (AlphaFiles): the PNG keeps
// its alpha, the GIF one transparent index, the BMP sees the picture over the matte. All are
// made before any is written, so --skip-if-larger writes none when one is larger.
int WriteWithAlpha(const Request& r, StdPicture& picture, std::vector<RgbQuad> given,
                   std::vector<RgbQuad> givenAlpha) {
    AlphaFiles::Request a;
    a.opaque = SettingsOf(r);
    // Has to come before the next statement, which derives the alpha reduction from these settings
    // and may need the given colours in them. Both vectors are moved, so the caller's are not to
    // be used again.
    a.opaque.given = std::move(given);
    a.reduction = AlphaFiles::ReductionOf(a.opaque, std::move(givenAlpha));
    a.reduction.measure = r.measure;
    // SettingsOf does not carry the viewing condition, so it is passed on here for the figures.
    a.reduction.viewingPpd = r.viewingPpd;
    a.alphaThreshold = r.alphaThreshold;
    a.matte = r.matte;
    a.gif = r.gif;
    a.pngCompression = r.pngCompression;
    // These flags tell Make which files to produce; a format not asked for leaves its bytes unset
    // in the result, and the loops below skip it.
    a.bmp = !r.bmpPath.isEmpty();
    a.gifFile = !r.gifPath.isEmpty();
    a.png = !r.pngPath.isEmpty();
    // Makes every requested file in memory. A failure here is reported against the input, since no
    // output has been opened yet.
    Result<AlphaFiles::Made> made = AlphaFiles::Make(picture, a);
    if (!made.ok())
        return Fail(made.status, ExitStatus::Stage::Work,
                    ErrorText::CannotRead(r.input, made.status));
    const AlphaFiles::Made& m = made.value;
    // Times and figures are printed only when a PNG was made; a run for the GIF alone prints the
    // size of its file.
    if (m.png) {
        Timing(r.timings, "palette", m.paletteMs);
        Timing(r.timings, "remap", m.remapMs);
        Out(QStringLiteral("Palette extraction time: ") +
            HostServices::FormatMs(uint32_t(m.paletteMs)));
        Out(QStringLiteral("Remap time: ") + HostServices::FormatMs(uint32_t(m.remapMs)));
        if (m.quality) PrintFigures(*m.quality);
    }
    // Refers to the paths in the request and the bytes in `made` without copying them, so the
    // array must not outlive either.
    struct File {
        const QString& path;
        QString kind;
        const std::optional<std::vector<uint8_t>>& bytes;
    };
    const File files[] = {{r.bmpPath, QStringLiteral("DIB"), m.bmp},
                          {r.gifPath, QStringLiteral("GIF"), m.gif},
                          {r.pngPath, QStringLiteral("PNG"), m.png}};
    // A separate pass ahead of the writing loop: checking and writing in one loop could leave a
    // DIB on disk before the GIF turns out too large. Only strictly larger files count, so for an
    // input of 1,000 bytes a file of 1,000 is written and one of 1,001 is not.
    if (r.skipIfLarger) {
        const qint64 inputBytes = QFileInfo(r.input).size();
        for (const File& f : files)
            if (f.bytes && qint64(f.bytes->size()) > inputBytes)
                return SkippedLarger(f.kind, qint64(f.bytes->size()), r.input, inputBytes);
    }
    // Stops at the first file that cannot be written; those before it in the order DIB, GIF, PNG
    // stay on disk.
    for (const File& f : files) {
        if (!f.bytes) continue;
        const SaveCommands::Outcome out = SaveCommands::SaveBytes(*f.bytes, f.path, f.kind);
        if (!out.ok())
            return Fail(out.status, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(f.path, out.status));
        Out(out.value.sizeText);
    }
    return kExitOk;
}

// --skip-if-larger: every file asked for is made in memory first, in the order and with the
// options of the ordinary saves (so the same bytes), and written only when none of them is
// larger than the input file.
int SaveUnlessLarger(const Request& r, DitherWorkspace& ws) {
    const qint64 inputBytes = QFileInfo(r.input).size();
    // Owns the encoded bytes of one format from the first loop to the second, where they are
    // written.
    struct File {
        const QString* path;
        QString kind;
        MemorySink bytes;
    };
    // The position in this array decides the format: the loop compares addresses with the first
    // two elements and treats what is left as the PNG. Reordering the rows means changing those
    // tests too.
    File files[] = {{&r.bmpPath, QStringLiteral("DIB"), {}},
                    {&r.gifPath, QStringLiteral("GIF"), {}},
                    {&r.pngPath, QStringLiteral("PNG"), {}}};
    SaveCommands::PngSaveOptions png;
    png.transparentIndex = r.gif.transparentIndex;
    // Has to be a reference: the tests below identify the format by the element's address, and a
    // copy would match none of them.
    for (File& f : files) {
        if (f.path->isEmpty()) continue;
        Status made;
        if (&f == &files[0]) {
            made = SaveCommands::WriteDIB(f.bytes, ws.Result());
        } else if (&f == &files[1]) {
            SaveCommands::GifOptions gif = r.gif;
            // Set for everything but the window's own reduction, by the same rule as the direct
            // save in Dither, so the two ways of saving agree on it.
            gif.segmented = !IsClassic(r);
            made = SaveCommands::WriteGIF(f.bytes, ws.Result(), ws.Palette(), gif,
                                          &png.transparentIndex);
        } else {
            made = SaveCommands::WritePNG(f.bytes, ws.Result(), ws.Palette(), png);
        }
        if (!made.ok())
            return Fail(made, ExitStatus::Stage::Work, ErrorText::CannotWrite(*f.path, made));
        // Returns from the middle of the loop with nothing written, as the files exist only in
        // memory so far. Later formats are not even encoded.
        if (qint64(f.bytes.bytes.size()) > inputBytes)
            return SkippedLarger(f.kind, qint64(f.bytes.bytes.size()), r.input, inputBytes);
    }
    // Entered only when every file made is no larger than the input. The sizes are printed as each
    // file is written.
    for (const File& f : files) {
        if (f.path->isEmpty()) continue;
        const SaveCommands::Outcome out = SaveCommands::SaveBytes(f.bytes.bytes, *f.path, f.kind);
        if (!out.ok())
            return Fail(out.status, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(*f.path, out.status));
        Out(out.value.sizeText);
    }
    return kExitOk;
}

// Runs one picture from decoding to the last file. Checks that can fail cheaply come first, and
// each stage takes over the memory of the one before it. Whichever route reduces the picture, its
// result and palette end up in the workspace, so that measuring and saving need only one version
// of the code.
int Dither(const Request& asked) {
    Request r = asked;  // an alpha run hands the BMP on to the opaque run below
    // Done before decoding, so that a path that cannot be written is reported at once and not
    // after a long reduction.
    for (const QString* path : {&r.bmpPath, &r.gifPath, &r.pngPath}) {
        if (path->isEmpty()) continue;
        if (const std::optional<QString> reason = CannotWrite(*path))
            return Fail(ErrorCode::Io, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(*path, *reason));
    }

    // Comes before the palette file is read as well, because that file may itself be a picture
    // that has to be decoded.
    PictureFile::SetLimitFromMachineMemory();
    const auto cannotRead = [&r](const Status& why) {
        return Fail(why, ExitStatus::Stage::Work, ErrorText::CannotRead(r.input, why));
    };
    std::vector<RgbQuad> given;
    if (!r.paletteFile.isEmpty()) {
        // The lambda exists to limit the silence: the guard ends when it returns, before an error
        // is printed.
        Result<std::vector<RgbQuad>> colours = [&] {
            const DecoderNoiseSilenced quiet;
            return PaletteOfFile(r.paletteFile);
        }();
        if (!colours.ok())
            return Fail(colours.status, ExitStatus::Stage::Work,
                        ErrorText::CannotRead(r.paletteFile, colours.status));
        given = std::move(colours.value);
    }
    // Alpha is read only where it is used: by settings with a way with it (a palette file only
    // when it has alpha itself), or to be laid over --matte. Every other way reads the picture
    // exactly as before alpha was kept.
    const bool alphaFiles = !(r.pngPath.isEmpty() && r.gifPath.isEmpty());
    std::vector<RgbQuad> givenAlpha;
    // Asks the question as if the palette had alpha, since that is not known before the file is
    // read. The answer for what was really found follows below.
    if (!r.paletteFile.isEmpty() && alphaFiles && AlphaFiles::HasWay(SettingsOf(r), true)) {
        Result<std::vector<RgbQuad>> colours = [&] {
            const DecoderNoiseSilenced quiet;
            return AlphaPaletteOfFile(r.paletteFile);
        }();
        if (!colours.ok())
            return Fail(colours.status, ExitStatus::Stage::Work,
                        ErrorText::CannotRead(r.paletteFile, colours.status));
        givenAlpha = std::move(colours.value);
    }
    // Asked again with the facts: a palette file that yielded no alpha values counts as one
    // without alpha, and the picture may then have to be flattened.
    const bool alphaWay = alphaFiles && AlphaFiles::HasWay(SettingsOf(r), !givenAlpha.empty());

    // The total starts here, so it leaves out the output checks and the reading of the palette
    // file.
    const Clock::time_point start = Clock::now();
    Clock::time_point t0 = start;
    PictureFile::Loaded loaded;
    {
        const DecoderNoiseSilenced quiet;
        // The last argument asks for alpha to be kept. The search for the smallest file needs it
        // only to find and refuse a picture with transparency, which would otherwise be judged as
        // if it were opaque.
        loaded = PictureFile::Load(r.input, true,
                                   !IsClassic(r) && (alphaWay || r.matte || r.maxDifference));
    }
    Timing(r.timings, "decode", MsSince(t0));
    if (!loaded.value)
        return Fail(loaded.status, ExitStatus::Stage::Work,
                    ErrorText::CannotRead(r.input, loaded.status));

    // The decoder kept the picture itself within the machine's limit; the copies the reduction
    // makes of it are checked here, before any of them is allocated.
    Bitmap* bitmap = loaded.value->Handle();
    if (!bitmap) return cannotRead({ErrorCode::Unsupported, "not a bitmap picture"});
    const int32_t width = bitmap->width(), height = bitmap->height();
    // Refused here, before the sides are used to work out sizes or to allocate surfaces.
    if (width <= 0 || height <= 0)
        return cannotRead({ErrorCode::InvalidArgument, "the picture has a side of 0 pixels"});
    // Made now because later messages need it after the decoded picture is gone.
    const QString size = QStringLiteral("%1 x %2").arg(width).arg(height);
    const uint64_t need = WorkingBytes(uint64_t(width), uint64_t(height));
    const uint64_t machine = MachineMemoryBytes();
    const uint64_t budget = machine / 2;
    // A budget of 0 means the machine's memory is not known, and the test is then left out instead
    // of refusing every picture. The shift by 20 turns bytes into MB: on a machine of 8,192 MB, a
    // picture that needs more than 4,096 MB is refused.
    if (budget && need > budget)
        return cannotRead({ErrorCode::TooLarge,
                           QStringLiteral("a %1 picture needs %2 MB to reduce, more than half of "
                                          "this machine's memory (%3 MB)")
                               .arg(size)
                               .arg(need >> 20)
                               .arg(machine >> 20)
                               .toStdString()});

    // A picture with alpha: its files made with alpha where the settings have a way with it; the
    // other settings see it laid over the matte, or over what its reader shows without alpha.
    if (bitmap->hasAlpha() && !SpreadOfAlpha(ViewOf32(*bitmap)).opaque()) {
        // Comes before the alpha route, which would otherwise write files that were never held
        // against the requested difference.
        if (r.maxDifference)
            return Fail(ErrorCode::Unsupported, ExitStatus::Stage::Work,
                        QStringLiteral("--max-difference does not judge pictures with "
                                       "transparency, and %1 has some")
                            .arg(r.input));
        if (alphaWay) {
            const int status =
                WriteWithAlpha(r, *loaded.value, std::move(given), std::move(givenAlpha));
            // On failure a message has been printed already and the total is left out.
            if (status == kExitOk) Timing(r.timings, "total", MsSince(start));
            return status;
        }
        // Reached when the settings have no way with alpha; after this the picture is treated as
        // an opaque one for the rest of the run.
        if (r.matte)
            FlattenBitmap(*bitmap, *r.matte);
        else
            FlattenBitmap(*bitmap);
    }
    FlattenBitmap(*bitmap);  // opaque throughout: the fourth bytes are 0xFF already

    OffscreenCanvas canvas;
    t0 = Clock::now();
    // The decoded picture is already 32 bpp: the canvas takes over its memory, no copy.
    const uint8_t imported = canvas.DIB().AdoptStdPicture(*loaded.value, true);
    // Releases what is left of the decoded picture. `bitmap` pointed into it and must not be used
    // from here on; width, height and the size text were copied earlier.
    loaded.value.reset();
    Timing(r.timings, "import", MsSince(t0));
    if (!imported)
        return cannotRead(
            {ErrorCode::OutOfMemory,
             QStringLiteral("not enough memory for a %1 picture").arg(size).toStdString()});

    DitherWorkspace ws;
    std::optional<QualityFigures> searched;  // the chosen reduction's figures, when searched
    t0 = Clock::now();
    // Nobody sees the canvas: the source takes the picture's memory instead of a copy. Only the
    // window's own reduction fills the workspace's result; the others make theirs, which moves
    // in afterwards, so a second surface of the picture's size is not allocated for nothing.
    if (IsClassic(r))
        ws.AfterLoadSetup(canvas, false);
    else
        canvas.DIB().MoveTo(ws.Source());
    Timing(r.timings, "source", MsSince(t0));
    // Catches a failed allocation before the pixels are used. The result is tested only on the
    // window's route, because the other routes have none yet and bring their own later.
    if (!ws.Source().hDIB() || (IsClassic(r) && !ws.Result().hDIB()))
        return cannotRead(
            {ErrorCode::OutOfMemory,
             QStringLiteral("not enough memory for a %1 picture").arg(size).toStdString()});

    if (IsClassic(r)) {
        RecordingView view;
        t0 = Clock::now();
        const bool dithered = ws.Dither(r.settings, canvas, view);
        // Measured around the whole call, while the two times it is compared with are counted by
        // the workspace. Their sum can exceed it slightly, for instance 5 + 8 against 12.4, so the
        // difference printed below is cut off at 0.
        const double ditherMs = MsSince(t0);
        // The window's one refusal is a colour count outside its range, which the options were
        // checked against already: a usage error, should it ever come.
        if (!dithered)
            return Fail(ErrorCode::InvalidArgument, ExitStatus::Stage::Request, view.warning);
        // A second kind of failure: the settings were accepted, but no result came out that could
        // be saved.
        if (!ws.saveEnabled)
            return cannotRead({ErrorCode::Internal, "the picture could not be reduced"});
        Timing(r.timings, "palette", ws.lastExtractionMs);
        Timing(r.timings, "remap", ws.lastRemapMs);
        // The rest of the command: the extraction copy and the settings (nothing is shown).
        Timing(r.timings, "rest of Dither",
               std::max(0.0, ditherMs - double(ws.lastExtractionMs) - double(ws.lastRemapMs)));
        Out(ws.paletteExtractionTimeText);
        Out(ws.remapTimeText);
    } else if (r.maxDifference) {
        SmallestWithinRequest request;
        request.maxDifference = *r.maxDifference;
        // For a single picture ParseDither has made sure that a format is set; the PNG is only a
        // fallback.
        request.format = r.firstOutput.value_or(FileFormat::Png);
        request.viewingPpd = r.viewingPpd;
        // Follows --measure because the same figures are printed below without measuring again;
        // asking for the perceived one alone would leave the other two out.
        request.allFigures = r.measure;  // the search needs only the perceived figure
        t0 = Clock::now();
        Result<SmallestWithinChoice> chosen = SmallestWithin(ws.Source(), request);
        Timing(r.timings, "search", MsSince(t0));
        if (!chosen.ok()) return cannotRead(chosen.status);
        SmallestWithinChoice& c = chosen.value;
        if (r.timings)
            Err(QStringLiteral("search: %1 full-size and %2 estimate reductions")
                    .arg(c.fullSizeReductions)
                    .arg(c.estimateReductions));
        // A search that ran properly but found nothing good enough, as opposed to the failure
        // above. It has its own exit status so that scripts can tell the two apart.
        if (!c.met)
            return Fail(kExitTargetMissed,
                        MissedText(*r.maxDifference, c) + QStringLiteral(" (nothing written)"));
        Out(ChosenText(c));
        // Saved for --measure, so that the chosen reduction is not measured a second time.
        searched = c.reduction.quality;
        // Moves the winning pixels into the workspace instead of copying them; the choice's own
        // surface is not used after this.
        c.reduction.result->MoveTo(ws.Result());
        c.reduction.colors.WriteTo(ws.Palette());
    } else {
        ReductionSettings settings = SettingsOf(r);
        // Filled only with a palette file; for the other palettes the vector is empty. It is
        // moved, so `given` is not to be read again.
        settings.given = std::move(given);
        Result<Reduction> reduced = Reduce(ws.Source(), settings);
        if (!reduced.ok()) return cannotRead(reduced.status);
        Timing(r.timings, "palette", reduced.value.paletteMs);
        Timing(r.timings, "remap", reduced.value.remapMs);
        // The window's texts, whole milliseconds as its clock gives them.
        Out(QStringLiteral("Palette extraction time: ") +
            HostServices::FormatMs(uint32_t(reduced.value.paletteMs)));
        Out(QStringLiteral("Remap time: ") +
            HostServices::FormatMs(uint32_t(reduced.value.remapMs)));
        // From here on this route looks like the window's own: the steps below read only the
        // workspace.
        reduced.value.result->MoveTo(ws.Result());
        reduced.value.colors.WriteTo(ws.Palette());
    }
    // Comes before any saving, so the figures describe the reduction as it was made, before the
    // GIF's compaction can touch the palette.
    if (r.measure) {
        t0 = Clock::now();
        Result<QualityFigures> q =
            searched ? Result<QualityFigures>(*searched)
                     : MeasureReduction(ws.Source(), ws.Result(), ws.Palette(), 2, r.viewingPpd);
        if (!q.ok()) return cannotRead(q.status);
        Timing(r.timings, "measure", MsSince(t0));
        PrintFigures(q.value);
    }

    // The joined text is empty only when all three paths are. A run without outputs goes on to the
    // note at the end instead.
    if (r.skipIfLarger && !(r.bmpPath + r.gifPath + r.pngPath).isEmpty())
        return SaveUnlessLarger(r, ws);
    // The three saves keep the order DIB, GIF, PNG, the same as when the files are made in memory.
    // A failure ends the run, and files already written stay.
    if (!r.bmpPath.isEmpty()) {
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SaveDIB(ws, r.bmpPath, r.timings ? &stages : nullptr);
        if (!out.ok())
            return Fail(out.status, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(r.bmpPath, out.status));
        Timing(r.timings, "DIB write", stages.writeMs);
        Out(out.value.sizeText);
    }
    // The PNG marks the colour the user's index named, wherever the GIF's compaction moved it.
    SaveCommands::PngSaveOptions png;
    // Starts as the index the user typed and is replaced below when a GIF is saved first.
    png.transparentIndex = r.gif.transparentIndex;
    png.compression = r.pngCompression;
    if (!r.gifPath.isEmpty()) {
        SaveCommands::GifOptions gif = r.gif;
        gif.segmented = !IsClassic(r);
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SaveGIF(ws, r.gifPath, gif, r.timings ? &stages : nullptr);
        if (!out.ok())
            return Fail(out.status, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(r.gifPath, out.status));
        // Printed only when the option was on, as there is no compaction to time otherwise.
        if (r.gif.optimizePalette) Timing(r.timings, "compaction", stages.compactionMs);
        Timing(r.timings, "GIF encode", stages.encodeMs);
        Timing(r.timings, "GIF write", stages.writeMs);
        Out(out.value.sizeText);
        // The reason the PNG has to come after the GIF: dropping unused entries can renumber the
        // palette, and the PNG would mark a wrong colour with the old index.
        png.transparentIndex = out.value.transparentIndex;
    }
    if (!r.pngPath.isEmpty()) {
        SaveCommands::Stages stages;
        const SaveCommands::Outcome out =
            SaveCommands::SavePNG(ws, r.pngPath, png, r.timings ? &stages : nullptr);
        if (!out.ok())
            return Fail(out.status, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(r.pngPath, out.status));
        Timing(r.timings, "PNG write", stages.writeMs);
        Out(out.value.sizeText);
    }
    Timing(r.timings, "total", MsSince(start));
    // A run for its times or figures alone is legitimate, but a user who forgot the output
    // would otherwise look for a file that was never written.
    if (r.bmpPath.isEmpty() && r.gifPath.isEmpty() && r.pngPath.isEmpty())
        Err(
            QStringLiteral("palettelab: nothing written (--bmp FILE, --gif FILE, --png FILE or "
                           "--out-dir DIR write the result)"));
    // Also the status of a run that wrote nothing because no file was asked for.
    return kExitOk;
}

// Lets only fatal messages through, since the program ends after one and the reason would be lost.
// Warnings and the rest are dropped.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) Err(text);
}

}  // namespace

// Read from the same table the parser uses, so the list cannot fall behind it.
QStringList OptionNames() {
    QStringList names;
    for (const Option& o : kOptions) names << QLatin1String(o.name);
    return names;
}

// Names the words that Run hands on to a command; a new command has to be added in both places.
// --help and --version are not among them, although Run answers them too.
bool IsCommand(const QString& word) {
    return word == QLatin1String("dither") || word == QLatin1String("compare");
}

// The entry for everything but the window. It prepares Qt, answers the simple requests itself and
// passes the rest on; the value returned is the exit status.
int Run(int argc, char* argv[]) {
    // No display is needed or opened; the core application still sets the process locale from
    // the environment, as the window's does, so numbers read the same in both.
    QCoreApplication app(argc, argv);
    // The decoders' own complaints ("libpng error: ...") would break the one-line messages that
    // scripts read; the failure is reported by our message instead.
    qInstallMessageHandler(QuietMessages);
    QStringList args;
    // Starts at 1 to leave out the program's name. The arguments are decoded in the local
    // encoding, so this comes after the application object, which sets the locale.
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    if (args.isEmpty())
        return Fail(ErrorCode::InvalidArgument, ExitStatus::Stage::Request,
                    QStringLiteral("no command (see palettelab --help)"));
    // Refers into `args`, so the list must not change while the word is in use.
    const QString& command = args.front();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        Out(QStringLiteral("palettelab " PALETTELAB_VERSION));
        return kExitOk;
    }
    // Gets the words after the command; it reads its own options, and none of the checks in
    // ParseDither apply to it.
    if (command == QLatin1String("compare")) return CompareCommand::Run(args.mid(1));
    if (command != QLatin1String("dither"))
        return Fail(ErrorCode::InvalidArgument, ExitStatus::Stage::Request,
                    (command.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option '%1'")
                                                          : QStringLiteral("unknown command '%1'"))
                            .arg(command) +
                        QStringLiteral(" (see palettelab --help)"));

    const Parsed parsed = ParseDither(args.mid(1));
    if (parsed.stop) return *parsed.stop;
    const Request& r = parsed.request;
    // A suffix counts as a batch even for one INPUT and even when it is empty, since the output's
    // name is then made from the input's.
    if (r.outDir.isEmpty() && !r.suffix) return Dither(r);
    Batch::Request batch;
    batch.inputs = r.inputs;
    batch.outDir = r.outDir;
    batch.formats = r.formats;
    batch.jobs = r.jobs;
    batch.force = r.force;
    // Batch knows no difference between a missing and an empty suffix; both add nothing to the
    // name.
    batch.suffix = r.suffix.value_or(QString());
    batch.skipIfLarger = r.skipIfLarger;
    // Carries the palette choice but not the colours of a palette file; the batch gets the file's
    // name separately, in the next statement.
    batch.settings = SettingsOf(r);
    batch.paletteFile = r.paletteFile;
    batch.gif = r.gif;
    batch.maxDifference = r.maxDifference;
    // Has to follow the assignment of the settings above, which would overwrite it with the
    // default.
    batch.settings.viewingPpd = r.viewingPpd;
    batch.pngCompression = r.pngCompression;
    batch.alphaThreshold = r.alphaThreshold;
    batch.matte = r.matte;
    return Batch::Run(batch);
}

}  // namespace CommandLine
