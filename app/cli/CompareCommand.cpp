/*
 * Measures many ways of reducing one picture to a palette and prints the figures side by side. The
 * arguments fill a Request through a table of options, each row carrying its own setter, and Run
 * turns that request into a list of methods, loads the picture and hands both to Compare::Run. The
 * rows that come back are shared, unchanged, by the table, the JSON document and the optional HTML
 * report. Cheap checks come before expensive ones: arguments, report folder, palette files,
 * picture, memory, and then the reductions. A way that fails does not stop the output; its row
 * says so, and the exit status follows afterwards.
 */
#include "app/cli/CompareCommand.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/ErrorText.h"
#include "app/cli/CommandSupport.h"
#include "app/cli/OptionTable.h"
#include "app/compare/CompareReport.h"
#include "app/compare/CompareRun.h"
#include "app/files/PictureFile.h"
#include "codec/gif/mGIFSave.h"
#include "imaging/AlphaPicture.h"
#include "imaging/cDIB.h"

namespace CompareCommand {

namespace {

using namespace CommandSupport;

// What the command line asked for. The initial values are the defaults of options that are not
// given; the setters in kOptions overwrite them one at a time, and Run reads the result once
// parsing has ended.
struct Request {
    QString input;
    int32_t colors = 256;
    QString methods;
    // Kept apart from the text, so that an empty list given on purpose goes to ParseMethods
    // instead of quietly becoming the default list.
    bool methodsGiven = false;
    bool json = false;
    QString reportDir;
    int32_t jobs = 2;
    bool noPng = false;
    double viewingPpd = kDefaultViewingPpd;
    // Empty means that no limit was asked for. 0 could not stand for that, because it is a valid
    // limit.
    std::optional<double> maxDifference;
    bool listOrder = false;
    // The PNG column is a size that is measured, not a file that is kept: the quick setting,
    // whose flat results would cost several times as long at the default.
    PngCompression pngCompression = PngCompression::Fast;
    // Pictures with alpha, as `dither` takes them.
    int32_t alphaThreshold = 128;
    std::optional<RgbQuad> matte;
};

using OptionTable::Number;
using OptionTable::Refusal;
using OptionTable::Usage;
using OptionTable::Verdict;
using OptionTable::WholeNumber;

// One row per option of `compare`, in the order of its help; the parser and --help both read
// this table.
const OptionTable::Option<Request> kOptions[] = {
    {"--colors", "N",
     "colours of the adaptive palettes: optimal 8..256, the others 2..256;\n"
     "default 256 (below 8 the default list leaves the optimal ones out)",
     [](Request& r, const QString& v) -> Verdict {
         // WholeNumber checks form and range together, so "1", "257" and "16.5" all end in the
         // same message. The upper limits on single palettes are left to the method list.
         const std::optional<int> n = WholeNumber(v, 2, 256);
         if (!n)
             return Usage(
                 QStringLiteral("--colors must be a whole number from 2 to 256, not '%1'").arg(v));
         r.colors = *n;
         return std::nullopt;
     }},
    {"--methods", "LIST",
     "ways to compare, separated by commas (default: about ten ways, the\n"
     "best of each family), or all: every palette with every dither it takes",
     [](Request& r, const QString& v) -> Verdict {
         // Kept as text and resolved in Run: the methods depend on --colors, which may come later
         // on the command line.
         r.methods = v;
         r.methodsGiven = true;
         return std::nullopt;
     }},
    {"--json", nullptr, "print one JSON document instead of the table",
     [](Request& r, const QString&) -> Verdict {
         r.json = true;
         return std::nullopt;
     }},
    {"--report", "DIR",
     "also write DIR/index.html: the table, a chart of quality against GIF\n"
     "size, and every result on the same 1:1 crop (DIR is created if needed)",
     [](Request& r, const QString& v) -> Verdict {
         // Run takes an empty reportDir to mean that no report is wanted, so an empty value has to
         // be refused here or the option would be ignored without a word.
         if (v.isEmpty()) return Usage(QStringLiteral("--report needs a folder name"));
         r.reportDir = v;
         return std::nullopt;
     }},
    {"--jobs", "N", "threads to use (ways reduced at once), 1..16, default 2",
     [](Request& r, const QString& v) -> Verdict {
         const std::optional<int> n = WholeNumber(v, 1, 16);
         if (!n)
             return Usage(
                 QStringLiteral("--jobs must be a whole number from 1 to 16, not '%1'").arg(v));
         r.jobs = *n;
         return std::nullopt;
     }},
    {"--png-compression", "fast|default|max",
     "the PNG writer's setting for the PNG sizes (see dither --help);\n"
     "default 'fast', the sizes of `dither --png-compression fast`",
     [](Request& r, const QString& v) -> Verdict {
         const std::optional<PngCompression> c = PngCompressionNamed(v.toStdString());
         if (!c)
             return Usage(
                 QStringLiteral("--png-compression must be fast, default or max, not '%1'").arg(v));
         r.pngCompression = *c;
         return std::nullopt;
     }},
    {"--no-png", nullptr,
     "leave the PNG sizes out, for speed on large pictures (kept with --report)",
     [](Request& r, const QString&) -> Verdict {
         r.noPng = true;
         return std::nullopt;
     }},
    {"--viewing", "PPD",
     "the perceived difference's viewing condition in pixels per degree of\n"
     "visual angle, 5..200; default 40 (a desktop screen at arm's length)",
     [](Request& r, const QString& v) -> Verdict {
         const std::optional<double> x = Number(v, kMinViewingPpd, kMaxViewingPpd);
         if (!x)
             return Usage(
                 QStringLiteral("--viewing must be a number from 5 to 200, not '%1'").arg(v));
         r.viewingPpd = *x;
         return std::nullopt;
     }},
    {"--max-difference", "D",
     "mark the ways whose perceived difference is at most D and name the\n"
     "smallest file among them (PNG; GIF with --no-png)",
     [](Request& r, const QString& v) -> Verdict {
         // HUGE_VAL leaves the top of the range open, yet an infinite value is still refused,
         // because Number accepts finite values alone. A refused value leaves the field empty,
         // which does no harm since the command stops.
         r.maxDifference = Number(v, 0.0, HUGE_VAL);
         if (!r.maxDifference)
             return Usage(
                 QStringLiteral("--max-difference must be a number of 0 or more, not '%1'").arg(v));
         return std::nullopt;
     }},
    {"--alpha-threshold", "T",
     "pictures with alpha: the GIF sizes with pixels of alpha below T\n"
     "(0..255, default 128) transparent (see dither --help)",
     [](Request& r, const QString& v) -> Verdict {
         const std::optional<int> n = WholeNumber(v, 0, 255);
         if (!n)
             return Usage(
                 QStringLiteral("--alpha-threshold must be a whole number from 0 to 255, not '%1'")
                     .arg(v));
         r.alphaThreshold = *n;
         return std::nullopt;
     }},
    {"--matte", "#RRGGBB",
     "pictures with alpha: the colour the ways without alpha and the\n"
     "GIF's opaque pixels see it laid over (default: black; the GIF keeps\n"
     "each pixel's colour)",
     [](Request& r, const QString& v) -> Verdict {
         // `ok` serves twice: first for the length and the leading '#', then toUInt overwrites it
         // with the outcome of the conversion. When the shape is wrong the conversion is skipped
         // and `ok` stays false.
         bool ok = v.size() == 7 && v.startsWith(QLatin1Char('#'));
         const uint32_t rgb = ok ? v.mid(1).toUInt(&ok, 16) : 0;
         if (!ok)
             return Usage(QStringLiteral("--matte must be a colour as #rrggbb, not '%1'").arg(v));
         // The quad is filled blue first, and blue is the low byte of the number. "#ff8000" reads
         // as 0xff8000 and gives 0x00, 0x80, 0xff, then 0 for the fourth byte.
         r.matte = RgbQuad{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0};
         return std::nullopt;
     }},
    {"--list-order", nullptr, "the table in the list's order, not by perceived difference",
     [](Request& r, const QString&) -> Verdict {
         r.listOrder = true;
         return std::nullopt;
     }},
    // Answered by the parser before the table; listed for the help.
    {"--help", nullptr, "this text", nullptr},
};

// Must stay below kOptions, from which it is built: constants of one source file are initialised
// in the order they are declared. Parsing, the help text and OptionNames all go through it.
const OptionTable::Table<Request> kTable(kOptions);

// Passed to the parser as a function, so the text is put together only when --help is met. The
// option lines come from the table; the method names and suffixes below them are written by hand
// and have to be kept in step with what ParseMethods accepts.
std::string HelpText() {
    return "Usage: palettelab compare INPUT [options]\n"
           "\n"
           "Reduces INPUT in each way of a list and prints one row per way: the colours used, "
           "the\n"
           "palette and remap times, the PSNR, the mean colour difference (CIEDE2000) and the "
           "perceived\n"
           "colour difference (S-CIELAB: CIEDE2000 after the eye's blur at the viewing "
           "condition)\n"
           "against INPUT, and the sizes of the GIF, BMP and PNG files `palettelab dither` "
           "writes for\n"
           "the same settings. The table lists the lowest perceived difference first.\n"
           "\n"
           "Options:\n" +
           kTable.Help(19) +
           "\n"
           "A way is a palette, then any of its suffixes:\n"
           "  halftone-L         the halftone cube, L = 2..6 levels per channel\n"
           "  optimal            the octree palette of a shrunk copy (8..256 colours)\n"
           "  optimal-weighted   the same, with the channels weighted\n"
           "  refined            the whole picture's palette refined by k-means (2..256 "
           "colours)\n"
           "  median-cut         Heckbert's median cut (1..256 colours)\n"
           "  wu                 Wu's cuts alone, without k-means (2..256 colours)\n"
           "  neuquant           a self-organising network learning from every 10th pixel\n"
           "  neuquant-N         the same from every Nth pixel, N = 1..30 (2..256 colours)\n"
           "  file:PATH          the palette of a file (.gpl, or a picture of at most 256 "
           "colours)\n"
           "  +ordered           8x8 ordered dither (halftone and optimal palettes only)\n"
           "  +pattern           8x8 ordered dither onto any palette\n"
           "  +blue-noise        blue-noise dither\n"
           "  +floyd-steinberg   error diffusion, and the other kernels: +atkinson, +burkes,\n"
           "                     +jarvis-judice-ninke, +stucki, +sierra-3, +sierra-2, "
           "+sierra-lite,\n"
           "                     +riemersma (along a Hilbert curve)\n"
           "  +no-limit          error diffusion as published, without the limit on the "
           "carried error\n"
           "  +preserve          keep the pixels the palette holds exactly\n"
           "  +perceptual        the nearest entries by the perceptual distance (see dither\n"
           "                     --distance); the refined palette is also built for it\n"
           "e.g. --methods halftone-4+ordered,optimal-weighted+ordered+preserve,refined+blue-"
           "noise\n"
           "\n"
           "A picture with alpha (a PNG that declares transparency): the refined palette with "
           "no\n"
           "dither, floyd-steinberg or blue-noise keeps it, as in `palettelab dither`; the other "
           "ways\n"
           "see it laid over the matte. Each figure is then the worse of the result and INPUT "
           "laid\n"
           "over black and over white.\n"
           "\n"
           "In the JSON, \"psnr\" is null and \"psnrInfinite\" true when a result equals INPUT; "
           "the\n"
           "rows stay in the list's order.\n"
           "Exit status: 0 success; 1 INPUT, a palette file or the report unreadable or "
           "unwritable\n"
           "(palette files are read before any work); 2 usage error.\n";
}

// Begins with a space because it is appended straight to the end of a reason.
const QString kSeeHelp = QStringLiteral(" (see palettelab compare --help)");

// Reads the arguments; a status when the command stops here (after --help, or on a usage error).
std::optional<int> Parse(const QStringList& args, Request& r) {
    // A flag of its own, since r.input may be empty after an INPUT of "" was read; a second INPUT
    // is then still noticed.
    bool haveInput = false;
    OptionTable::Command command;
    command.seeHelp = kSeeHelp;
    command.help = HelpText;
    // Called for each argument that is not an option. It refers to locals of this function, which
    // is fine as long as the parser calls it during kTable.Parse and does not keep it.
    command.input = [&](const QString& input) -> Verdict {
        if (haveInput) return Usage(QStringLiteral("more than one INPUT: '%1'").arg(input));
        r.input = input;
        haveInput = true;
        return std::nullopt;
    };
    // A status here may also mean success, after --help, so the caller returns it as it is and
    // does not treat it as an error.
    if (const std::optional<int> stop = kTable.Parse(args, r, command)) return stop;
    // Can be checked only after the whole line is read, because INPUT may stand before, between or
    // after the options. An empty INPUT counts as a missing one.
    if (!haveInput || r.input.isEmpty())
        return OptionTable::Refuse(Refusal{QStringLiteral("compare needs an INPUT picture"), false},
                                   kSeeHelp);
    return std::nullopt;
}

// Whether the ways see a picture with alpha (Compare::Run's rule).
bool HasAlpha(const cDIB& picture) {
    // The flag is asked first, so the pixels are scanned only for a picture that claims alpha. One
    // whose pixels all turn out opaque is treated as having none.
    return picture.HasAlpha() && !SpreadOfAlpha({picture.lpBits(), picture.BytesPerScanline(),
                                                 picture.Width(), picture.Height()})
                                      .opaque();
}

QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// An infinite PSNR means the result equals its source, with no error to divide by. It gets a fixed
// word here, while PrintJson has to use null and a flag.
QString PsnrText(double psnr) {
    return std::isinf(psnr) ? QStringLiteral("inf") : Fixed(psnr, 2);
}

// A negative size is the mark for a picture too large for the GIF format, not a number to print.
QString GifText(int64_t bytes) {
    return bytes < 0 ? QLatin1String(Compare::kTooLargeForGif) : QString::number(bytes);
}

// Whether a row meets --max-difference, and the one of those that makes the smallest file (PNG,
// or GIF when the PNG sizes were left out; ties to the lower perceived difference, then the
// list's order), or rows.size() when none does.
struct Within {
    // Indexed like the rows given in, not like the sorted table, so callers must look it up by the
    // original index.
    std::vector<bool> meets;
    size_t smallest;
};
// With D = 1.0 and three ways at 0.9 with 5000 bytes, 0.8 with 5000 bytes and 1.2 with 3000 bytes,
// the third is out despite its size. The first is taken, then the second replaces it: same size,
// lower difference. Without a limit nothing is marked and `smallest` stays at rows.size().
Within RowsWithin(const std::vector<Compare::Row>& rows, std::optional<double> maxDifference) {
    Within w{std::vector<bool>(rows.size(), false), rows.size()};
    if (!maxDifference) return w;
    const auto bytes = [](const Compare::Row& row) {
        return row.pngBytes >= 0 ? row.pngBytes : row.gifBytes;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Compare::Row& row = rows[i];
        // Written as "not at most" and not as "greater than", so that a figure that is not a
        // number fails the test instead of passing it. Failed rows are dropped before their
        // figures are looked at.
        if (!row.status.ok() || !(row.quality.perceivedDeltaE <= *maxDifference)) continue;
        w.meets[i] = true;
        // The first test takes the first row that qualifies and also keeps the others from
        // indexing past the end. The comparisons are strict, so on a full tie the earlier row
        // stays.
        if (w.smallest == rows.size() || bytes(row) < bytes(rows[w.smallest]) ||
            (bytes(row) == bytes(rows[w.smallest]) &&
             row.quality.perceivedDeltaE < rows[w.smallest].quality.perceivedDeltaE))
            w.smallest = i;
    }
    return w;
}

// All cells are made as text first, because the column widths are known only once each full row
// has been formatted. Then the lines go out one by one, followed by the verdict on the limit if
// one was given.
void PrintTable(const Request& r, const QString& input, const cDIB& picture,
                const std::vector<Compare::Row>& rows) {
    // The name goes in by concatenation: a '%' in it is not a placeholder.
    Out(input +
        QStringLiteral(": %1 x %2, adaptive palettes of up to %3 colours, viewed at %4 pixels per "
                       "degree")
            .arg(picture.Width())
            .arg(picture.Height())
            .arg(r.colors)
            .arg(r.viewingPpd, 0, 'g', 6) +
        (r.noPng ? QString()
                 : QStringLiteral(", PNG sizes at --png-compression %1")
                       .arg(QLatin1String(PngCompressionName(r.pngCompression)))) +
        (HasAlpha(picture) ? QStringLiteral(", with alpha (figures: the worse of over black and "
                                            "over white)")
                           : QString()));
    // The length of this heading is also the test for a complete row further down. A new column
    // therefore needs a heading here and a cell in each successful row, or those rows would be
    // printed as failures.
    QStringList head = {QStringLiteral("method"),       QStringLiteral("colours"),
                        QStringLiteral("palette ms"),   QStringLiteral("remap ms"),
                        QStringLiteral("PSNR dB"),      QStringLiteral("mean dE00"),
                        QStringLiteral("perceived dE"), QStringLiteral("GIF bytes"),
                        QStringLiteral("BMP bytes"),    QStringLiteral("PNG bytes")};
    const Within within = RowsWithin(rows, r.maxDifference);
    if (r.maxDifference) head << QStringLiteral("within D");
    // The lowest perceived difference first (failed rows last), unless the list's order is
    // asked for.
    std::vector<size_t> order(rows.size());
    // The indices are sorted and the rows stay where they are, so `within`, which goes by row
    // index, remains valid.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (!r.listOrder)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // Successful rows come before failed ones. Two failed rows compare as equal both ways,
            // and the stable sort then leaves them in the list's order, as it does rows of equal
            // difference.
            const bool okA = rows[a].status.ok(), okB = rows[b].status.ok();
            if (okA != okB) return okA;
            return okA && rows[a].quality.perceivedDeltaE < rows[b].quality.perceivedDeltaE;
        });
    std::vector<QStringList> cells{head};
    for (const size_t i : order) {
        const Compare::Row& row = rows[i];
        if (!row.status.ok()) {
            // Two cells instead of a full row: the shorter length is what tells the width and
            // print loops below that this way failed.
            cells.push_back(
                {row.method, QStringLiteral("failed: ") + ErrorText::Reason(row.status)});
            continue;
        }
        cells.push_back({row.method, QString::number(row.colorsUsed), Fixed(row.paletteMs, 1),
                         Fixed(row.remapMs, 1), PsnrText(row.quality.psnr),
                         Fixed(row.quality.meanDeltaE00, 3), Fixed(row.quality.perceivedDeltaE, 3),
                         GifText(row.gifBytes), QString::number(row.bmpBytes),
                         row.pngBytes < 0 ? QStringLiteral("-") : QString::number(row.pngBytes)});
        if (r.maxDifference)
            cells.back() << (i == within.smallest ? QStringLiteral("smallest")
                             : within.meets[i]    ? QStringLiteral("yes")
                                                  : QStringLiteral("no"));
    }
    // Only complete lines are measured, so a long failure message does not push the figures apart.
    std::vector<qsizetype> width(size_t(head.size()), 0);
    for (const QStringList& line : cells)
        if (line.size() == head.size())
            for (qsizetype c = 0; c < line.size(); ++c)
                width[size_t(c)] = std::max(width[size_t(c)], line[c].size());
    for (const QStringList& line : cells) {
        // leftJustified pads but does not cut, so the longer name of a failed way is still printed
        // whole.
        QString text = line[0].leftJustified(width[0]);
        if (line.size() != head.size()) {
            Out(text + QStringLiteral("  ") + line[1]);
            continue;
        }
        // Names to the left, figures to the right, so that digits line up.
        for (qsizetype c = 1; c < line.size(); ++c)
            text += QStringLiteral("  ") + line[c].rightJustified(width[size_t(c)]);
        Out(text);
    }
    // Said also when no way qualifies, so that an empty result can be told from a limit that was
    // not given.
    if (r.maxDifference)
        Out(within.smallest < rows.size()
                ? QStringLiteral("Smallest within perceived difference %1: %2")
                      .arg(Fixed(*r.maxDifference, 3), rows[within.smallest].method)
                : QStringLiteral("No way is within perceived difference %1")
                      .arg(Fixed(*r.maxDifference, 3)));
}

// Builds the whole document in memory and writes it in one go. The rows keep the list's order
// whatever --list-order says, so a reader can match them to the methods it asked for.
void PrintJson(const Request& r, const QString& input, const cDIB& picture,
               const std::vector<Compare::Row>& rows) {
    const Within within = RowsWithin(rows, r.maxDifference);
    QJsonArray list;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Compare::Row& row = rows[i];
        QJsonObject o;
        o[QStringLiteral("method")] = row.method;
        if (!row.status.ok()) {
            // A failed row has its method and this reason and none of the figures. Readers should
            // look for "error" before they use any other key.
            o[QStringLiteral("error")] = ErrorText::Reason(row.status);
            list.append(o);
            continue;
        }
        o[QStringLiteral("colorsUsed")] = row.colorsUsed;
        o[QStringLiteral("paletteMs")] = row.paletteMs;
        o[QStringLiteral("remapMs")] = row.remapMs;
        // JSON has no infinity: a result equal to its source has psnr null and the flag set.
        const bool infinite = std::isinf(row.quality.psnr);
        o[QStringLiteral("psnr")] = infinite ? QJsonValue() : QJsonValue(row.quality.psnr);
        o[QStringLiteral("psnrInfinite")] = infinite;
        o[QStringLiteral("meanDeltaE00")] = row.quality.meanDeltaE00;
        // The cast picks QJsonValue's 64-bit integer constructor. A plain long, for one, would
        // match several constructors equally well and not compile.
        o[QStringLiteral("deltaESamples")] = qint64(row.quality.deltaESamples);
        o[QStringLiteral("perceivedDeltaE")] = row.quality.perceivedDeltaE;
        o[QStringLiteral("perceivedDeltaE95")] = row.quality.perceivedDeltaE95;
        // std::vector<bool> stores packed bits, so the cast makes sure that a plain bool is handed
        // over.
        if (r.maxDifference) o[QStringLiteral("withinMaxDifference")] = bool(within.meets[i]);
        // null, and the reason beside it, for a picture too large for a GIF.
        o[QStringLiteral("gifBytes")] =
            row.gifBytes < 0 ? QJsonValue() : QJsonValue(qint64(row.gifBytes));
        if (row.gifBytes < 0) o[QStringLiteral("gif")] = QLatin1String(Compare::kTooLargeForGif);
        o[QStringLiteral("bmpBytes")] = qint64(row.bmpBytes);
        // null when left out (--no-png).
        o[QStringLiteral("pngBytes")] =
            row.pngBytes < 0 ? QJsonValue() : QJsonValue(qint64(row.pngBytes));
        list.append(o);
    }
    QJsonObject doc;
    doc[QStringLiteral("input")] = input;
    doc[QStringLiteral("width")] = picture.Width();
    doc[QStringLiteral("height")] = picture.Height();
    doc[QStringLiteral("colors")] = r.colors;
    doc[QStringLiteral("jobs")] = r.jobs;
    doc[QStringLiteral("viewingPpd")] = r.viewingPpd;
    // The two keys are absent when no limit was given, while a null "smallestWithin" means that
    // there was a limit and no way met it.
    if (r.maxDifference) {
        doc[QStringLiteral("maxDifference")] = *r.maxDifference;
        doc[QStringLiteral("smallestWithin")] =
            within.smallest < rows.size() ? QJsonValue(rows[within.smallest].method) : QJsonValue();
    }
    doc[QStringLiteral("pngCompression")] = QLatin1String(PngCompressionName(r.pngCompression));
    if (HasAlpha(picture)) doc[QStringLiteral("alpha")] = true;
    doc[QStringLiteral("rows")] = list;
    const QByteArray text = QJsonDocument(doc).toJson(QJsonDocument::Indented);
    // Written by length, as the UTF-8 bytes Qt produced, and flushed so that the document is out
    // before a failure line may follow on standard error.
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

// Taken from the table the parser reads, so a row added to kOptions shows up here without further
// work.
QStringList OptionNames() {
    QStringList names;
    for (const OptionTable::Row& o : kTable.Rows()) names << QLatin1String(o.name);
    return names;
}

// Each step returns at once on failure, up to the reductions. After them the results are printed
// first, and only then does a failed way or an unwritable report decide the status.
int Run(const QStringList& args) {
    Request r;
    if (const std::optional<int> stop = Parse(args, r)) return *stop;

    // Usage errors first, then the files, and only then any work.
    Result<std::vector<Compare::Method>> parsed =
        r.methodsGiven ? Compare::ParseMethods(r.methods, r.colors)
                       : Result<std::vector<Compare::Method>>(Compare::DefaultMethods(r.colors));
    if (!parsed.ok())
        return Fail(parsed.status, ExitStatus::Stage::Request,
                    ErrorText::Reason(parsed.status) + kSeeHelp);
    std::vector<Compare::Method> methods = std::move(parsed.value);
    // The viewing condition travels in the settings of each method and not in RunOptions, so it
    // has to be set on every one before Compare::Run.
    for (Compare::Method& m : methods) m.settings.viewingPpd = r.viewingPpd;

    // The folder is made and the page tested before anything is read or reduced, so a bad path
    // does not cost a full run. mkpath also succeeds when the folder exists already.
    if (!r.reportDir.isEmpty()) {
        if (!QDir().mkpath(r.reportDir))
            return Fail(ErrorCode::Io, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(r.reportDir,
                                               QStringLiteral("the folder cannot be created")));
        const QString page = QDir(r.reportDir).filePath(QStringLiteral("index.html"));
        if (const std::optional<QString> reason = CannotWrite(page))
            return Fail(ErrorCode::Io, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(page, *reason));
    }

    // Comes before the first file is read: a palette may itself be a picture, so the limit has to
    // be in place for those files as well as for INPUT.
    PictureFile::SetLimitFromMachineMemory();
    {
        QString path;
        // The lambda ends the silencing before the result is examined. If `quiet` were still alive
        // at the Fail below, our own message would go nowhere too.
        const Status read = [&] {
            const DecoderNoiseSilenced quiet;  // before any thread starts: it is process-wide
            return Compare::ReadPaletteFiles(methods, &path);
        }();
        if (!read.ok())
            return Fail(read, ExitStatus::Stage::Work, ErrorText::CannotRead(path, read));
    }

    PictureFile::Loaded loaded;
    {
        // The block closes before the status is checked, for the same reason: standard error must
        // be back for the message.
        const DecoderNoiseSilenced quiet;
        loaded = PictureFile::Load(r.input, true, true);
    }
    if (!loaded.value)
        return Fail(loaded.status, ExitStatus::Stage::Work,
                    ErrorText::CannotRead(r.input, loaded.status));
    // The checks from here on all concern INPUT after it was loaded, and share the wording and the
    // stage of a failed read.
    const auto cannotRead = [&r](const Status& why) {
        return Fail(why, ExitStatus::Stage::Work, ErrorText::CannotRead(r.input, why));
    };
    // Used only until loaded.value is reset below. Width and height are copied out because a later
    // message still needs them.
    const Bitmap* bitmap = loaded.value->Handle();
    if (!bitmap) return cannotRead({ErrorCode::Unsupported, "not a bitmap picture"});
    const int32_t width = bitmap->width(), height = bitmap->height();
    // Also protects the estimate below, where a negative side turned into uint64_t would become a
    // huge number.
    if (width <= 0 || height <= 0)
        return cannotRead({ErrorCode::InvalidArgument, "the picture has a side of 0 pixels"});

    // What the run holds at once: the 32-bpp picture, and per reduction under way its 8-bpp
    // result and about as much again in working copies (the refined palette's histogram, the
    // GIF and PNG encoders); with a report every result is kept until the page is written.
    const int32_t workers = std::min<int32_t>(r.jobs, int32_t(methods.size()));
    // 64-bit from the first factor on, so large sides do not overflow. An 8-bpp row is rounded up
    // to a multiple of 4 bytes: a width of 10 gives (10 + 3) / 4 * 4 = 12, beside 40 bytes at 32
    // bpp.
    const uint64_t row32 = uint64_t(width) * 4, row8 = (uint64_t(width) + 3) / 4 * 4;
    const uint64_t kept = r.reportDir.isEmpty() ? 0 : uint64_t(methods.size());
    // A picture with alpha adds two copies of itself: laid over the matte, and as a GIF shows it.
    const uint64_t copies32 = bitmap->hasAlpha() ? 3 : 1;
    // For 4000 x 3000 without alpha, two workers and no report: 3000 * (16000 + 4000 * 4) =
    // 96,000,000 bytes, shown as 91 MB. A report on ten ways adds 3000 * 4000 * 20 = 240,000,000
    // bytes, which makes 320 MB.
    const uint64_t need =
        uint64_t(height) * (copies32 * row32 + row8 * (2 * uint64_t(workers) + 2 * kept));
    const uint64_t machine = MachineMemoryBytes();
    // A machine size of 0 means the system did not say, and the check is then skipped instead of
    // refusing every picture.
    if (machine && need > machine / 2)
        return cannotRead({ErrorCode::TooLarge,
                           QStringLiteral("comparing %1 ways on a %2 x %3 picture needs %4 MB, "
                                          "more than half of this machine's memory (%5 MB)")
                               .arg(methods.size())
                               .arg(width)
                               .arg(height)
                               .arg(need >> 20)
                               .arg(machine >> 20)
                               .toStdString()});

    cDIB picture;
    const uint8_t imported = picture.AdoptStdPicture(*loaded.value, true);
    // Let go as soon as the import has returned, whether it worked or not, so the loaded picture
    // does not stay in memory through the whole run.
    loaded.value.reset();
    if (!imported || picture.bpp() != 32)
        return cannotRead(
            {ErrorCode::OutOfMemory, QStringLiteral("not enough memory for a %1 x %2 picture")
                                         .arg(width)
                                         .arg(height)
                                         .toStdString()});

    Compare::RunOptions options;
    options.jobs = r.jobs;
    // Results and their PNG files are kept on the same condition that sets `kept` in the memory
    // estimate. Change one and the other has to follow.
    options.keepResults = !r.reportDir.isEmpty();
    options.keepPng = !r.reportDir.isEmpty();
    options.pngSizes = !r.noPng;
    options.pngCompression = r.pngCompression;
    options.alphaThreshold = r.alphaThreshold;
    options.matte = r.matte;
    // Failures come back inside the rows, one status per way, which is why nothing is checked
    // here.
    std::vector<Compare::Row> rows = Compare::Run(picture, methods, options);

    // The output names the file without its folder; error messages use the path as it was given.
    const QString inputName = QFileInfo(r.input).fileName();
    if (r.json)
        PrintJson(r, inputName, picture, rows);
    else
        PrintTable(r, inputName, picture, rows);

    // Runs after the printing, so the figures of the other ways are not lost. The first failed way
    // in the list's order gives the message and the status, and no report is written in that case.
    for (const Compare::Row& row : rows)
        if (!row.status.ok())
            return Fail(row.status, ExitStatus::Stage::Work,
                        ErrorText::Failed(row.method, row.status));

    if (!r.reportDir.isEmpty()) {
        CompareReport::Page page;
        page.inputName = inputName;
        page.colors = r.colors;
        page.viewingPpd = r.viewingPpd;
        page.pngCompression = r.pngCompression;
        // Filled in by Write, since the file that failed need not be the page itself.
        QString failedPath;
        Status written = CompareReport::Write(r.reportDir, page, picture, rows, &failedPath);
        if (!written.ok())
            return Fail(written, ExitStatus::Stage::Work,
                        ErrorText::CannotWrite(failedPath, written));
    }
    return kExitOk;
}

}  // namespace CompareCommand
