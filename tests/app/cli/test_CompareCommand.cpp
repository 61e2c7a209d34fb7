// `palettelab compare` as a process: its rows hold exactly what `palettelab dither` prints and
// writes for the same settings, its JSON holds every row, its usage errors stop before any file
// is read, and its report's pictures exist and show the same crop of each picture.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>
#include <set>

#include "app/ProgramRun.h"
#include "support/BmpBytes.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

namespace {

// A photograph-like picture: gradients, a textured square, a flat corner, noise.
BmpBytes::Rgb PhotoLike(int x, int y) {
    // Both products wrap modulo 2^32, so the noise is a pure function of the position: every run
    // draws the same picture, and figures from separate runs can be compared.
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    // Folds the high bits into the low ones, so that neighbouring pixels get unrelated remainders
    // below.
    h ^= h >> 13;
    // The remainder is 0 to 8, so the noise runs from -4 to 4.
    const int noise = int(h % 9) - 4;
    // Returns before the noise is added, so this 20 x 16 corner stays one exact colour.
    if (x < 20 && y < 16) return {200, 200, 40};
    // Halving both coordinates makes checks of 2 x 2 pixels. At (60, 30) the sum is 30 + 15 = 45,
    // which is odd, so the pixel is {230, 25, 90}; two columns on it is 46, giving {30, 225, 90}.
    if (x >= 60 && x < 84 && y >= 30 && y < 54) {
        const uint8_t v = ((x / 2 + y / 2) & 1) ? 230 : 30;
        return {v, uint8_t(255 - v), 90};
    }
    // The clamp matters at the dark edge: at x = 0 the red ramp is 0, and noise of -4 would wrap
    // to 252 as a byte, a bright speck instead of black.
    const auto c = [&](int v) { return uint8_t(std::clamp(v + noise, 0, 255)); };
    return {c(x * 2), c(40 + y * 3), c(180 - x - y)};
}

// Writes the picture that a function of the position describes into the test's folder and returns
// its full path. The parameter is a plain function pointer, so a lambda passed here must capture
// nothing.
QString WriteBmp(const TempDir& dir, const char* name, int w, int h,
                 BmpBytes::Rgb (*pixel)(int, int)) {
    BmpBytes::Layout layout;
    layout.width = w;
    layout.height = h;
    // Each pixel goes to the builder as 0x00RRGGBB: {200, 200, 40} becomes 0xC8C828.
    const std::vector<uint8_t> bytes = BmpBytes::Build(layout, [pixel](int x, int y) {
        const BmpBytes::Rgb c = pixel(x, y);
        return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    });
    const QString path = QString::fromStdString(dir.File(name));
    // The length is passed explicitly because a BMP is full of zero bytes, at which a conversion
    // from a C string would stop.
    FileBytes::WriteAll(
        path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return path;
}

// Takes the whole standard output as one JSON object, so any stray text before or after it is a
// parse error. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value. After a failure the caller gets an empty object and reads default values from it, so
// later failures in the same test may only follow from this one.
QJsonObject ParseJson(const CliRun& run) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

// The distinct palette indices of an 8-bpp BMP's pixels (its row padding left out).
int IndicesUsed(const QByteArray& bmp) {
    // Reads a little-endian 32-bit field. Each byte passes through uint8_t first, since a signed
    // char such as 0x80 would otherwise widen to 0xFFFFFF80 and overwrite the bytes above it.
    const auto u32 = [&bmp](int at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
               uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    // The BMP header holds the start of the pixels at byte 10, the width at 18 and the height at
    // 22. A negative height only means that rows run from the top down, which does not matter to a
    // set of indices, so its sign is dropped.
    const int offset = int(u32(10)), w = int(u32(18)), h = std::abs(int32_t(u32(22)));
    // BMP rows are padded to a multiple of four bytes: a width of 9 gives (9 + 3) / 4 * 4 = 12.
    // Counting the three padding bytes could add an index that no pixel has.
    const int stride = (w + 3) / 4 * 4;
    std::set<uint8_t> used;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) used.insert(uint8_t(bmp[offset + y * stride + x]));
    return int(used.size());
}

// GoogleTest builds a new fixture for each test, so each has a folder of its own and file names
// such as photo.bmp can be reused between tests. Within one test, a second file of the same name
// takes the place of the first.
class CompareCommand : public testing::Test {
  protected:
    TempDir dir;
    // Must stay declared after dir: members are initialised in the order of declaration, and this
    // one reads the folder's path.
    QString scratch = QString::fromStdString(dir.path().string());
    QString Path(const char* name) const { return QString::fromStdString(dir.File(name)); }
};

// Each case states one setting twice, as a method name for compare and as separate options for
// dither. Both commands run on the same input, and every figure in compare's JSON row is held
// against dither's printed lines or the files it wrote.
TEST_F(CompareCommand, RowsEqualWhatDitherPrintsAndWrites) {
    const QString photo = WriteBmp(dir, "photo.bmp", 96, 64, PhotoLike);
    // Nine pixels across leaves three bytes of padding in each BMP row, which the count of used
    // indices has to skip.
    const QString flat = WriteBmp(dir, "flat.bmp", 9, 7, [](int, int) {
        return BmpBytes::Rgb{12, 150, 99};
    });
    // Six colours, far fewer than the photo has, so the two cases that use this file depend on
    // their dithering.
    FileBytes::WriteAll(Path("pal.gpl"),
                        "GIMP Palette\nName: t\n#\n0 0 0\n255 255 255\n"
                        "200 30 30\n30 200 30\n30 30 200\n220 220 40\n");
    struct Case {
        QString input, method;
        QStringList dither;
        // When present, this is an option followed by its value; the checks below read the value
        // as both[1].
        QStringList both = {};  // given to compare and to dither alike
    };
    const Case cases[] = {
        {photo, "halftone-4+ordered", {"--levels", "4", "--ordered-dither"}},
        {photo, "optimal", {"--palette", "optimal", "--colors", "64"}},
        {photo,
         "optimal-weighted+preserve",
         {"--palette", "optimal", "--colors", "64", "--weight-channels",
          "--preserve-exact-colors"}},
        {photo,
         "refined+floyd-steinberg",
         {"--palette", "refined", "--colors", "64", "--dither", "floyd-steinberg"}},
        {photo,
         "refined+floyd-steinberg",
         {"--palette", "refined", "--colors", "64", "--dither", "floyd-steinberg"},
         {"--png-compression", "max"}},
        {photo,
         "optimal",
         {"--palette", "optimal", "--colors", "64"},
         {"--png-compression", "default"}},
        {photo,
         "file:" + Path("pal.gpl") + "+blue-noise",
         {"--palette-file", Path("pal.gpl"), "--dither", "blue-noise"}},
        {photo,
         "median-cut+pattern",
         {"--palette", "median-cut", "--colors", "64", "--dither", "pattern"}},
        {photo,
         "neuquant-5+stucki+no-limit",
         {"--palette", "neuquant", "--neuquant-sample", "5", "--colors", "64", "--dither", "stucki",
          "--no-error-limit"}},
        {photo, "wu+riemersma", {"--palette", "wu", "--colors", "64", "--dither", "riemersma"}},
        {photo,
         "file:" + Path("pal.gpl") + "+atkinson",
         {"--palette-file", Path("pal.gpl"), "--dither", "atkinson"}},
        // One colour: the octree's palette has one entry, which the GIF save widens to two.
        {flat, "optimal", {"--palette", "optimal", "--colors", "64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " on " + c.input.toStdString());
        // The viewing condition is 25 rather than the default of 40, so a command that ignored the
        // option would give a different perceived figure or report the wrong condition.
        const CliRun compared = RunCli(QStringList{"compare", c.input, "--json", "--colors", "64",
                                                   "--methods", c.method, "--viewing", "25"} +
                                           c.both,
                                       scratch);
        ASSERT_EQ(compared.status, 0) << compared.err.toStdString();
        // Compare's PNG column is at the fast setting unless told otherwise; dither's file at the
        // same setting has the column's length.
        EXPECT_EQ(ParseJson(compared)["pngCompression"].toString(),
                  c.both.empty() ? QStringLiteral("fast") : c.both[1]);
        // Dither is told the fast setting only when the case does not name one; otherwise c.both
        // already carries the option, and it would be given twice.
        const QStringList setting =
            c.both.empty() ? QStringList{"--png-compression", "fast"} : QStringList{};
        const QJsonArray rows = ParseJson(compared)["rows"].toArray();
        ASSERT_EQ(rows.size(), 1);
        const QJsonObject row = rows[0].toObject();
        EXPECT_EQ(row["method"].toString(), c.method);

        // All cases write to the same three names, so the status check that follows must stay
        // fatal: after a failed run the sizes read would be those of the previous case's files.
        const CliRun dithered =
            RunCli(QStringList{"dither", c.input, "--measure", "--viewing", "25", "--bmp",
                               Path("d.bmp"), "--gif", Path("d.gif"), "--png", Path("d.png")} +
                       c.dither + c.both + setting,
                   scratch);
        ASSERT_EQ(dithered.status, 0) << dithered.err.toStdString();
        EXPECT_EQ(row["bmpBytes"].toInteger(), QFile(Path("d.bmp")).size());
        EXPECT_EQ(row["gifBytes"].toInteger(), QFile(Path("d.gif")).size());
        EXPECT_EQ(row["pngBytes"].toInteger(), QFile(Path("d.png")).size());
        // Counted from the pixels of the file dither wrote, not from its colour table, so palette
        // entries that no pixel uses do not count.
        EXPECT_EQ(row["colorsUsed"].toInt(), IndicesUsed(FileBytes::ReadAll(Path("d.bmp"))));
        // JSON has no infinity, so an exact result is marked by a flag of its own, while dither
        // prints the word inf. Other values are rounded to two decimals here, as in the printed
        // line.
        const QString psnr = row["psnrInfinite"].toBool()
                                 ? QStringLiteral("inf")
                                 : QString::number(row["psnr"].toDouble(), 'f', 2);
        EXPECT_TRUE(dithered.out.contains(QStringLiteral("PSNR: %1 dB").arg(psnr)))
            << dithered.out.toStdString();
        // The figure in the JSON is rounded to the three decimals of the printed line before the
        // comparison; the raw double would rarely match the text.
        EXPECT_TRUE(dithered.out.contains(QStringLiteral("Mean color difference (CIEDE2000): %1")
                                              .arg(row["meanDeltaE00"].toDouble(), 0, 'f', 3)))
            << dithered.out.toStdString();
        // The third figure, its line right after the mean's, at the same viewing condition.
        EXPECT_TRUE(dithered.out.contains(
            QStringLiteral("(CIEDE2000): %1\nPerceived color difference (S-CIELAB): %2\n")
                .arg(row["meanDeltaE00"].toDouble(), 0, 'f', 3)
                .arg(row["perceivedDeltaE"].toDouble(), 0, 'f', 3)))
            << dithered.out.toStdString();
        EXPECT_GE(row["perceivedDeltaE95"].toDouble(), row["perceivedDeltaE"].toDouble());
        EXPECT_EQ(ParseJson(compared)["viewingPpd"].toDouble(), 25.0);
    }
}

// The table lists the lowest perceived difference first (--list-order keeps the list's), the
// JSON keeps the list's order, and --max-difference marks the rows within it and names the
// smallest PNG among them.
TEST_F(CompareCommand, PerceivedDifferenceSortsTheTableAndMarksRowsWithinTheTarget) {
    // The expected order, marks and smallest file are all worked out here from the JSON of a first
    // run, not written down as constants, so the test still holds when an algorithm's figures
    // shift.
    const QString photo = WriteBmp(dir, "photo.bmp", 96, 64, PhotoLike);
    const QString list = "halftone-3,refined+floyd-steinberg,optimal,refined";
    const CliRun json = RunCli({"compare", photo, "--json", "--methods", list}, scratch);
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonObject doc = ParseJson(json);
    EXPECT_EQ(doc["viewingPpd"].toDouble(), 40.0);
    // Without a target the key is left out altogether, and so is the mark in each row below.
    EXPECT_FALSE(doc.contains("maxDifference"));
    const QJsonArray rows = doc["rows"].toArray();
    ASSERT_EQ(rows.size(), 4);
    std::vector<std::pair<double, QString>> seen;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows[i].toObject();
        EXPECT_EQ(row["method"].toString(), list.split(',')[i]);
        ASSERT_TRUE(row["perceivedDeltaE"].isDouble());
        ASSERT_TRUE(row["perceivedDeltaE95"].isDouble());
        EXPECT_FALSE(row.contains("withinMaxDifference"));
        seen.emplace_back(row["perceivedDeltaE"].toDouble(), row["method"].toString());
    }
    // Compares the figures alone and is stable, so methods with equal figures stay in the list's
    // order. Plain comparison of the pairs would break such ties by name.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Takes the method names from a printed table: the first two lines are headings, and the
    // closing remark about the target is skipped. Trimming first matters, as the final newline
    // would otherwise yield one empty name. The name ends at the first space, so this suits only
    // methods without spaces in them.
    const auto methodsOf = [](const CliRun& run) {
        QStringList names;
        const QStringList lines = run.out.trimmed().split('\n');
        for (qsizetype i = 2; i < lines.size(); ++i)
            if (!lines[i].startsWith("Smallest") && !lines[i].startsWith("No way"))
                names << lines[i].section(' ', 0, 0);
        return names;
    };
    QStringList sorted;
    for (const auto& [value, method] : seen) sorted << method;
    const CliRun table = RunCli({"compare", photo, "--methods", list}, scratch);
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    EXPECT_TRUE(table.out.contains("perceived dE")) << table.out.toStdString();
    EXPECT_EQ(methodsOf(table), sorted) << table.out.toStdString();
    const CliRun inList = RunCli({"compare", photo, "--methods", list, "--list-order"}, scratch);
    EXPECT_EQ(methodsOf(inList), list.split(','));

    // A target between the second and third lowest: two rows within it.
    const double target = (seen[1].first + seen[2].first) / 2;
    // Seventeen significant digits bring a double back exactly from text. With fewer, the program
    // would get a slightly different target and the equality check on maxDifference below would
    // fail.
    const CliRun marked = RunCli({"compare", photo, "--json", "--methods", list, "--max-difference",
                                  QString::number(target, 'g', 17)},
                                 scratch);
    ASSERT_EQ(marked.status, 0) << marked.err.toStdString();
    const QJsonObject m = ParseJson(marked);
    EXPECT_EQ(m["maxDifference"].toDouble(), target);
    QString smallest;
    qint64 smallestBytes = 0;
    for (const QJsonValue& v : m["rows"].toArray()) {
        const QJsonObject row = v.toObject();
        // The limit is inclusive: a row exactly at the target counts as within it.
        const bool within = row["perceivedDeltaE"].toDouble() <= target;
        EXPECT_EQ(row["withinMaxDifference"].toBool(), within)
            << row["method"].toString().toStdString();
        // The strict comparison keeps the earlier row when two PNGs have the same size, so a tie
        // goes to the method that comes first in the list.
        if (within && (smallest.isEmpty() || row["pngBytes"].toInteger() < smallestBytes))
            smallest = row["method"].toString(), smallestBytes = row["pngBytes"].toInteger();
    }
    EXPECT_EQ(m["smallestWithin"].toString(), smallest);
    const CliRun markedTable = RunCli(
        {"compare", photo, "--methods", list, "--max-difference", QString::number(target, 'g', 17)},
        scratch);
    EXPECT_TRUE(markedTable.out.contains("Smallest within perceived difference " +
                                         QString::number(target, 'f', 3) + ": " + smallest))
        << markedTable.out.toStdString();
    // None of the four ways reproduces the noisy photo exactly, so a target of 0 leaves no row
    // within it and there is no method to name.
    const CliRun none =
        RunCli({"compare", photo, "--json", "--methods", list, "--max-difference", "0"}, scratch);
    EXPECT_TRUE(ParseJson(none)["smallestWithin"].isNull());
}

TEST_F(CompareCommand, JsonHoldsEveryRowAndTheSameFiguresForAnyJobs) {
    const QString photo = WriteBmp(dir, "photo.bmp", 96, 64, PhotoLike);
    // The two runs differ in the number of workers and also in how the option is written, with a
    // space here and with an equals sign below, so both forms are covered.
    const CliRun one = RunCli({"compare", photo, "--json", "--jobs", "1"}, scratch);
    const CliRun two = RunCli({"compare", photo, "--json", "--jobs=2"}, scratch);
    ASSERT_EQ(one.status, 0) << one.err.toStdString();
    ASSERT_EQ(two.status, 0) << two.err.toStdString();
    const QJsonObject a = ParseJson(one), b = ParseJson(two);
    // Only the file's name is given, though the command got the full path.
    EXPECT_EQ(a["input"].toString(), "photo.bmp");
    EXPECT_EQ(a["width"].toInt(), 96);
    EXPECT_EQ(a["height"].toInt(), 64);
    EXPECT_EQ(a["colors"].toInt(), 256);
    const QJsonArray ra = a["rows"].toArray(), rb = b["rows"].toArray();
    ASSERT_EQ(ra.size(), rb.size());
    // A lower bound, so the default list can grow without a change here.
    ASSERT_GE(ra.size(), 8);
    QSet<QString> methods;
    for (qsizetype i = 0; i < ra.size(); ++i) {
        // These are copies, so removing keys from them leaves the arrays whole for the later
        // loops.
        QJsonObject x = ra[i].toObject(), y = rb[i].toObject();
        methods.insert(x["method"].toString());
        // Checked key by key because the comparison of the two rows below would also pass if both
        // lacked the same key.
        for (const char* key : {"colorsUsed", "psnr", "psnrInfinite", "meanDeltaE00",
                                "deltaESamples", "perceivedDeltaE", "perceivedDeltaE95", "gifBytes",
                                "bmpBytes", "pngBytes", "paletteMs", "remapMs"})
            EXPECT_TRUE(x.contains(key)) << key;
        EXPECT_GT(x["gifBytes"].toInteger(), 0);
        // Only the times may differ between runs.
        for (QJsonObject* o : {&x, &y}) o->remove("paletteMs"), o->remove("remapMs");
        EXPECT_EQ(x, y) << x["method"].toString().toStdString();
    }
    // A set as large as the array means that no method is listed twice.
    EXPECT_EQ(methods.size(), ra.size());
    // --no-png leaves only the PNG sizes out (null).
    const CliRun noPng = RunCli({"compare", photo, "--json", "--no-png"}, scratch);
    ASSERT_EQ(noPng.status, 0) << noPng.err.toStdString();
    const QJsonArray rn = ParseJson(noPng)["rows"].toArray();
    ASSERT_EQ(rn.size(), ra.size());
    for (qsizetype i = 0; i < ra.size(); ++i) {
        QJsonObject x = ra[i].toObject(), y = rn[i].toObject();
        EXPECT_TRUE(y["pngBytes"].isNull());
        // The PNG size must go from both rows: x holds a number there and y holds null, so they
        // could never be equal with it.
        for (QJsonObject* o : {&x, &y})
            o->remove("paletteMs"), o->remove("remapMs"), o->remove("pngBytes");
        EXPECT_EQ(x, y);
    }
    // The table in the list's order: a heading line, a header line and one line per row.
    const CliRun table = RunCli({"compare", photo, "--list-order"}, scratch);
    ASSERT_EQ(table.status, 0);
    const QStringList lines = table.out.trimmed().split('\n');
    // The exact count also shows that no closing line is printed when no target was given.
    ASSERT_EQ(lines.size(), ra.size() + 2);
    // The space after the name makes the match a whole one; without it, refined would also accept
    // a line that starts with refined+floyd-steinberg.
    for (qsizetype i = 0; i < ra.size(); ++i)
        EXPECT_TRUE(lines[i + 2].startsWith(ra[i].toObject()["method"].toString() + ' '));
}

TEST_F(CompareCommand, AnExactResultHasAnInfinitePsnrThatStaysValidJson) {
    // Blocks of 4 x 4 pixels in pure red and pure blue: (0, 0) is red, (4, 0) gives 1 and is blue,
    // (12, 0) gives 3 and is red again. Both colours have only the channel values 0 and 255, so
    // even a halftone palette of two levels holds them exactly.
    const QString few = WriteBmp(dir, "few.bmp", 16, 16, [](int x, int y) {
        return (x / 4 + y / 4) % 3 == 0 ? BmpBytes::Rgb{255, 0, 0} : BmpBytes::Rgb{0, 0, 255};
    });
    const CliRun run =
        RunCli({"compare", few, "--json", "--methods", "refined,halftone-2"}, scratch);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonArray rows = ParseJson(run)["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        // The row is const, so looking up an absent key gives an undefined value, for which isNull
        // is false. The key must therefore be there and hold null.
        EXPECT_TRUE(row["psnr"].isNull());
        EXPECT_TRUE(row["psnrInfinite"].toBool());
        EXPECT_EQ(row["meanDeltaE00"].toDouble(), 0.0);
        EXPECT_EQ(row["colorsUsed"].toInt(), 2);
    }
    // The table has no such limit on its values, so it shows inf, followed by a mean difference of
    // zero.
    const CliRun table = RunCli({"compare", few, "--methods", "refined"}, scratch);
    EXPECT_TRUE(table.out.contains(QRegularExpression(" inf +0\\.000 ")))
        << table.out.toStdString();
}

TEST_F(CompareCommand, UsageErrorsStopBeforeAnyFileIsRead) {
    // The input does not exist: each of these must fail on its arguments alone, with status 2.
    const QString missing = Path("missing.bmp");
    // Many of these sit just past a limit or are near misses of valid input: 257 colours where 256
    // is the default, an empty item inside a list, a dither given twice, or a method repeated.
    const QStringList cases[] = {
        {"--bogus"},
        {"--colors", "1"},
        {"--colors", "257"},
        {"--colors", "64.5"},
        {"--jobs", "0"},
        {"--jobs", "17"},
        {"--viewing", "4.9"},
        {"--viewing", "201"},
        {"--viewing", "near"},
        {"--max-difference", "-0.5"},
        {"--max-difference", "inf"},
        {"--list-order=yes"},
        {"--json=yes"},
        {"--methods"},
        {"--methods", ""},
        {"--methods", "optimal,,refined"},
        {"--methods", "optimal,"},
        {"--methods", "median"},  // (median-cut is a palette now)
        {"--methods", "halftone-7"},
        {"--methods", "halftone-1"},
        {"--methods", "halftone"},
        {"--methods", "refined+ordered"},
        {"--methods", "file:x.gpl+ordered"},
        {"--methods", "optimal+ordered+blue-noise"},
        {"--methods", "optimal+preserve+preserve"},
        {"--methods", "optimal+sparkle"},
        {"--methods", "optimal,optimal"},
        {"--methods", "file:"},
        {"--colors", "4", "--methods", "optimal"},
        {"--report", ""},
        {"--png-compression", "best"},
        {missing},  // a second INPUT
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // An input that cannot be read ends with status 1, as the next test shows. Getting 2 with
        // a missing file therefore proves that the arguments were judged before the file was
        // opened.
        const CliRun run = RunCli(QStringList{"compare", missing} + args, scratch);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.startsWith("palettelab: ")) << run.err.toStdString();
        // One newline means one line of message, with no usage text after it.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
    EXPECT_EQ(RunCli({"compare"}, scratch).status, 2);
    const CliRun help = RunCli({"compare", "--help"}, scratch);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--methods LIST"));
    // The space after wu keeps the match from being satisfied by a longer word that starts with
    // the same letters.
    for (const char* name : {"median-cut", "wu ", "neuquant-N", "+pattern", "+atkinson", "+burkes",
                             "+jarvis-judice-ninke", "+stucki", "+sierra-3", "+sierra-2",
                             "+sierra-lite", "+riemersma", "+no-limit", "or all"})
        EXPECT_TRUE(help.out.contains(name)) << name;
    // With fewer than 8 colours the default list leaves the octree's palettes out.
    const QString photo = WriteBmp(dir, "photo.bmp", 40, 30, PhotoLike);
    // Asking for optimal by name with 4 colours is an error in the list above, whereas the default
    // list just drops it and the command succeeds.
    const CliRun few = RunCli({"compare", photo, "--colors", "4", "--json"}, scratch);
    ASSERT_EQ(few.status, 0) << few.err.toStdString();
    for (const QJsonValue& v : ParseJson(few)["rows"].toArray())
        EXPECT_FALSE(v.toObject()["method"].toString().startsWith("optimal"));
}

TEST_F(CompareCommand, UnreadableInputsAndUnwritableReportsFailWithStatusOne) {
    const QString photo = WriteBmp(dir, "photo.bmp", 40, 30, PhotoLike);
    // Serves two cases: as an input it is no picture, and as a parent folder it makes the report
    // impossible to create, since nothing can be placed beneath a regular file.
    FileBytes::WriteAll(Path("not-a-folder"), "x");
    struct Case {
        QStringList args;
        const char* says;
    };
    const Case cases[] = {
        {{"compare", Path("missing.bmp")}, "cannot read"},
        {{"compare", Path("not-a-folder")}, "cannot read"},
        // Palette files are read before any work: nothing is printed.
        {{"compare", photo, "--methods", "optimal,file:" + Path("none.gpl")}, "none.gpl"},
        {{"compare", photo, "--report", Path("not-a-folder") + "/report"}, "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun run = RunCli(c.args, scratch);
        EXPECT_EQ(run.status, 1);
        // This holds for the report case too: its input is valid, yet no table may appear when the
        // report cannot be written.
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith("palettelab: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1);
    }
}

TEST_F(CompareCommand, ReportPicturesExistDecodeAndShowTheSameCrop) {
    // Larger than the crop, so the crop is a window of it; the textured square is where it must
    // land.
    const QString photo = WriteBmp(dir, "photo.bmp", 400, 300, [](int x, int y) {
        // The square has checks of single pixels, the strongest detail in the picture. Around it
        // the colour moves by one level every 8 pixels, up to 60 + 399 / 8 = 109 in red and 90 +
        // 299 / 8 = 127 in green, so nothing overflows a byte.
        if (x >= 300 && x < 360 && y >= 200 && y < 260) {
            const uint8_t v = ((x + y) & 1) ? 250 : 10;
            return BmpBytes::Rgb{v, v, uint8_t(255 - v)};
        }
        return BmpBytes::Rgb{uint8_t(60 + x / 8), uint8_t(90 + y / 8), 140};
    });
    const QString report = Path("report/sub");  // created, parents too
    const CliRun run = RunCli({"compare", photo, "--report", report, "--methods",
                               "optimal+ordered,refined+blue-noise,halftone-3"},
                              scratch);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString html = QString::fromUtf8(FileBytes::ReadAll(report + "/index.html"));
    ASSERT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("<svg"));
    // Self-contained and inert: no script, and no address but the SVG namespace's name.
    EXPECT_FALSE(html.contains("<script", Qt::CaseInsensitive));
    // The namespace name itself contains a scheme separator, so it is cut out before searching;
    // anything left that looks like an address fails the test.
    QString addresses = html;
    addresses.remove(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_FALSE(addresses.contains("://")) << addresses.toStdString();
    EXPECT_FALSE(html.contains("<link"));

    QStringList referenced;
    const QRegularExpression ref("(?:src|href)=\"([^\"]+)\"");
    // Collects the targets of both src and href. A picture can be shown and also linked, hence the
    // removal of duplicates before counting.
    for (auto it = ref.globalMatch(html); it.hasNext();) referenced << it.next().captured(1);
    referenced.removeDuplicates();
    // The original and three results, each whole and in two crops.
    EXPECT_EQ(referenced.size(), 12) << referenced.join(' ').toStdString();
    for (const QString& name : referenced) {
        // Bare file names only, so the report still works after its folder is moved.
        EXPECT_FALSE(name.contains(':') || name.contains('/')) << name.toStdString();
        EXPECT_TRUE(QFile::exists(report + '/' + name)) << name.toStdString();
    }
    // Each crop is the same 256 x 256 window of its whole picture, and holds the textured square.
    const QRegularExpression where("region at 1:1 \\(x (\\d+), y (\\d+)\\)");
    // Takes the first region named in the page, which must be the one on the detail; the smooth
    // region is found below by its own longer wording.
    const QRegularExpressionMatch m = where.match(html);
    ASSERT_TRUE(m.hasMatch());
    const int cx = m.captured(1).toInt(), cy = m.captured(2).toInt();
    // These four checks say that the window covers the whole square, from 300 to 360 across and
    // 200 to 260 down. In a 400 x 300 picture that leaves cx between 104 and 144 and cy between 4
    // and 44.
    EXPECT_LE(cx, 300);
    EXPECT_LE(cy, 200);
    EXPECT_GE(cx + 256, 360);
    EXPECT_GE(cy + 256, 260);
    // The second crop, on the smoothest gradient: away from the textured square.
    const QRegularExpression smoothWhere(
        "smoothest gradient \\(where banding shows first\\): 256 × 256 region at 1:1 \\(x "
        "(\\d+), y (\\d+)\\)");
    const QRegularExpressionMatch sm = smoothWhere.match(html);
    ASSERT_TRUE(sm.hasMatch());
    const int sx = sm.captured(1).toInt(), sy = sm.captured(2).toInt();
    // Either the window ends to the left of the square or it ends above it. A window 256 high
    // cannot end by row 200, so with these sizes it is the first condition that decides, and sx is
    // at most 44.
    EXPECT_TRUE(sx + 256 <= 300 || sy + 256 <= 200) << sx << "," << sy;
    // Wording: decimal kilobytes, "up to" the colours asked for, the one run the times rest on.
    EXPECT_FALSE(html.contains("KB"));
    EXPECT_TRUE(html.contains(" kB"));
    EXPECT_TRUE(html.contains("adaptive palettes of up to 256 colours"));
    EXPECT_TRUE(html.contains("Fastest (one run)"));
    for (const QString& name : referenced) {
        const bool smooth = name.endsWith("-smooth.png");
        if (!name.endsWith("-crop.png") && !smooth) continue;
        SCOPED_TRACE(name.toStdString());
        const int ox = smooth ? sx : cx, oy = smooth ? sy : cy;
        // The suffixes -smooth.png and -crop.png are 11 and 9 characters long, so
        // 01-optimal-ordered-crop.png leads back to 01-optimal-ordered.png. A new suffix needs its
        // own length here.
        const QString wholeName = name.chopped(smooth ? 11 : 9) + ".png";
        ASSERT_TRUE(referenced.contains(wholeName));
        const PillowDecode::Image crop = PillowDecode::Decode((report + '/' + name).toStdString());
        const PillowDecode::Image whole =
            PillowDecode::Decode((report + '/' + wholeName).toStdString());
        ASSERT_TRUE(crop.ok()) << crop.error;
        ASSERT_TRUE(whole.ok()) << whole.error;
        EXPECT_EQ(whole.width, 400);
        EXPECT_EQ(whole.height, 300);
        ASSERT_EQ(crop.width, 256);
        ASSERT_EQ(crop.height, 256);
        // A sample of 52 rows by 86 columns keeps this quick for eight crops. Both steps are odd,
        // so the samples fall on light and dark pixels of the one-pixel checks alike, and a crop
        // shifted by one pixel would show.
        for (int y = 0; y < 256; y += 5)
            for (int x = 0; x < 256; x += 3)
                ASSERT_EQ(crop.At(x, y), whole.At(ox + x, oy + y)) << x << "," << y;
    }
    // The original is the input itself.
    const PillowDecode::Image original =
        PillowDecode::Decode((report + "/original.png").toStdString());
    const PillowDecode::Image input = PillowDecode::Decode(photo.toStdString());
    ASSERT_TRUE(original.ok() && input.ok());
    // Compared as decoded pixels, because one file is a PNG and the other a BMP.
    EXPECT_EQ(original.rgb, input.rgb);
    // The whole results are the bytes `dither --png` writes at compare's PNG setting (fast).
    const CliRun dithered = RunCli({"dither", photo, "--palette", "optimal", "--ordered-dither",
                                    "--png-compression", "fast", "--png", Path("d.png")},
                                   scratch);
    ASSERT_EQ(dithered.status, 0);
    // The report names a result by its place in the list and its method, with the plus sign turned
    // into a hyphen. Here the bytes can be compared, as both files are PNGs made at the same
    // setting.
    EXPECT_EQ(FileBytes::ReadAll(report + "/01-optimal-ordered.png"),
              FileBytes::ReadAll(Path("d.png")));
}

// Names are shown as they are: a '%' followed by a digit in the input's name or in a palette
// file's path is text, never a place for a later figure.
TEST_F(CompareCommand, PercentSignsInNamesStayAsWritten) {
    // The name holds %2 and %1, and the palette file below %3, which are the markers that
    // QString::arg fills in. If a name were put into a text before a later arg call, that call
    // would replace part of the name.
    const QString photo = WriteBmp(dir, "a%2b%1.bmp", 40, 30, PhotoLike);
    FileBytes::WriteAll(Path("p%3.gpl"), "GIMP Palette\n0 0 0\n255 255 255\n200 30 30\n");
    const QString method = "file:" + Path("p%3.gpl");
    const QString report = Path("report");
    const CliRun run = RunCli(
        {"compare", photo, "--methods", method + ",halftone-3", "--report", report}, scratch);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("a%2b%1.bmp: 40 x 30, adaptive palettes of"))
        << run.out.toStdString();
    // The method contains a path, whose dots are special in a regular expression, so it is escaped
    // to match literally.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("\\n" + QRegularExpression::escape(method) + " +[0-9]+  ")))
        << run.out.toStdString();
    const QString html = QString::fromUtf8(FileBytes::ReadAll(report + "/index.html"));
    EXPECT_TRUE(html.contains("<title>PaletteLab comparison: a%2b%1.bmp</title>"));
    EXPECT_TRUE(html.contains("<h1>a%2b%1.bmp</h1>\n<p class=\"sub\">40 × 30 pixels · 2 ways"))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QRegularExpression(
        "<td class=\"m\">" + QRegularExpression::escape(method) + "</td><td>[0-9]+</td>")))
        << html.toStdString();
    // The chart's tooltip: the name, then its three figures.
    EXPECT_TRUE(html.contains(QRegularExpression(
        "<title>" + QRegularExpression::escape(method) +
        ": perceived ΔE [0-9]+\\.[0-9]{3}, GIF [0-9.]+ [kM]?B, [0-9.]+ m?s</title>")))
        << html.toStdString();
}

// A picture wider than a GIF can be has no GIF size; every other figure, the table and the
// report are still made, and the GIF column says why.
TEST_F(CompareCommand, PictureTooWideForGifStillCompares) {
    // GIF stores its width in 16 bits, so 65535 is the limit and this is one pixel more. Red and
    // green hold the low and high byte of x and blue differs between the rows, so all 131072
    // pixels have different colours and no palette of 256 can be exact.
    const QString wide = WriteBmp(dir, "wide.bmp", 65536, 2, [](int x, int y) {
        return BmpBytes::Rgb{uint8_t(x), uint8_t(x >> 8), uint8_t(y * 90)};
    });
    const QString methods = QStringLiteral("halftone-3,optimal+ordered");
    const CliRun json = RunCli({"compare", wide, "--json", "--methods", methods}, scratch);
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    const QJsonArray rows = ParseJson(json)["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        SCOPED_TRACE(row["method"].toString().toStdString());
        EXPECT_FALSE(row.contains("error")) << QJsonDocument(row).toJson().toStdString();
        // The size is present as null and the reason stands under a key of its own, so a reader
        // can tell this from a method that failed, which would carry an error.
        EXPECT_TRUE(row["gifBytes"].isNull());
        EXPECT_EQ(row["gif"].toString(), "too large for GIF");
        // One byte for each of the 131072 pixels, plus the headers and the colour table, so the
        // size must be strictly greater.
        EXPECT_GT(row["bmpBytes"].toInteger(), 65536 * 2);
        EXPECT_GT(row["pngBytes"].toInteger(), 0);
        EXPECT_GT(row["colorsUsed"].toInt(), 1);
        EXPECT_GT(row["meanDeltaE00"].toDouble(), 0.0);
    }

    const QString report = Path("report");
    const CliRun table =
        RunCli({"compare", wide, "--methods", methods, "--report", report}, scratch);
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    // Once for each of the two methods, so the wording appears in the rows and nowhere else in the
    // output.
    EXPECT_EQ(table.out.count("too large for GIF"), 2) << table.out.toStdString();
    const QString html = QString::fromUtf8(FileBytes::ReadAll(report + "/index.html"));
    EXPECT_TRUE(html.contains("<td class=\"m\">halftone-3</td>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<td class=\"m\">optimal+ordered</td>"));
    EXPECT_EQ(html.count("<td>too large for GIF</td>"), 2) << html.toStdString();
    // The second result's picture is written as well, so the missing GIF size did not cut the
    // report short.
    EXPECT_TRUE(QFile::exists(report + "/02-optimal-ordered.png"));
}

}  // namespace
