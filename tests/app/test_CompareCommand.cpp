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

#include "ProgramRun.h"
#include "support/BmpBytes.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

namespace {

// A photograph-like picture: gradients, a textured square, a flat corner, noise.
BmpBytes::Rgb PhotoLike(int x, int y) {
    // The noise is a hash of the position, not a random number, so every run draws the same
    // picture. The unsigned products wrap by design, and h % 9 - 4 gives -4 to 4.
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 13;
    const int noise = int(h % 9) - 4;
    // The corner and the square return before the noise is added, so they keep exact colours: 20 x
    // 16 pixels of one colour, then 24 x 24 pixels in 2 x 2 blocks. At (60, 30) the sum 30 + 15 is
    // odd and v is 230; at (62, 30) it is 46 and v is 30.
    if (x < 20 && y < 16) return {200, 200, 40};
    if (x >= 60 && x < 84 && y >= 30 && y < 54) {
        const uint8_t v = ((x / 2 + y / 2) & 1) ? 230 : 30;
        return {v, uint8_t(255 - v), 90};
    }
    // The clamp matters at the dark end: at x = 0 a noise of -4 would otherwise wrap to 252 in the
    // cast, a bright red speck on a dark edge.
    const auto c = [&](int v) { return uint8_t(std::clamp(v + noise, 0, 255)); };
    return {c(x * 2), c(40 + y * 3), c(180 - x - y)};
}

// Draws a w x h picture with pixel, saves it in dir and returns its full path. pixel is a plain
// function pointer, so a lambda given here can't capture anything.
QString WriteBmp(const TempDir& dir, const char* name, int w, int h,
                 BmpBytes::Rgb (*pixel)(int, int)) {
    BmpBytes::Layout layout;
    layout.width = w;
    layout.height = h;
    const std::vector<uint8_t> bytes = BmpBytes::Build(layout, [pixel](int x, int y) {
        const BmpBytes::Rgb c = pixel(x, y);
        // The builder takes a pixel as one number with red on top: {200, 200, 40} becomes
        // 0xC8C828.
        return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    });
    const QString path = QString::fromStdString(dir.File(name));
    FileBytes::WriteAll(
        path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return path;
}

// Takes the whole standard output as one JSON object, so any stray text printed beside it fails
// the test. The checks are EXPECT because an ASSERT can't be used in a function that returns a
// value; after a failure the caller gets an empty object and its own row checks fail too.
QJsonObject ParseJson(const CliRun& run) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

// The distinct palette indices of an 8-bpp BMP's pixels (its row padding left out).
int IndicesUsed(const QByteArray& bmp) {
    // Reads a little-endian number. Each char goes through uint8_t first: where char is signed, a
    // byte of 0x80 or more would otherwise spread its sign over the higher bytes.
    const auto u32 = [&bmp](int at) {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
               uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
    };
    // The BMP header holds the start of the pixels at byte 10, the width at 18 and the height at
    // 22. A negative height means rows stored top down; abs is enough here, as the order of rows
    // doesn't change which indices occur.
    const int offset = int(u32(10)), w = int(u32(18)), h = std::abs(int32_t(u32(22)));
    // Rows are padded to a multiple of 4 bytes: a width of 9 takes 12, and the 3 spare bytes must
    // not be counted as indices.
    const int stride = (w + 3) / 4 * 4;
    std::set<uint8_t> used;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) used.insert(uint8_t(bmp[offset + y * stride + x]));
    return int(used.size());
}

// Each test gets a fixture of its own, so files never carry over from one test to the next.
// scratch is set from dir and must stay declared after it, since members are initialised in the
// order of declaration.
class CompareCommand : public testing::Test {
  protected:
    TempDir dir;
    QString scratch = QString::fromStdString(dir.path().string());
    QString Path(const char* name) const { return QString::fromStdString(dir.File(name)); }
};

// Runs each setting twice, once as a compare method and once spelled out as dither options, then
// holds the compare row against the files and figures of dither. The two spellings in a case must
// mean the same settings, or the case fails for no fault of the program.
TEST_F(CompareCommand, RowsEqualWhatDitherPrintsAndWrites) {
    const QString photo = WriteBmp(dir, "photo.bmp", 96, 64, PhotoLike);
    const QString flat = WriteBmp(dir, "flat.bmp", 9, 7, [](int, int) {
        return BmpBytes::Rgb{12, 150, 99};
    });
    FileBytes::WriteAll(Path("pal.gpl"),
                        "GIMP Palette\nName: t\n#\n0 0 0\n255 255 255\n"
                        "200 30 30\n30 200 30\n30 30 200\n220 220 40\n");
    // input and method go to compare, dither to the other command. An option that must change both
    // runs alike belongs in both, or the sizes would differ.
    struct Case {
        QString input, method;
        QStringList dither;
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
         "file:" + Path("pal.gpl") + "+blue-noise",
         {"--palette-file", Path("pal.gpl"), "--dither", "blue-noise"}},
        // One colour: the octree's palette has one entry, which the GIF save widens to two.
        {flat, "optimal", {"--palette", "optimal", "--colors", "64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " on " + c.input.toStdString());
        // One method is asked for, so exactly one row must come back. compare is given 64 colours
        // in every case, while the dither lists name a count only for the optimal and refined
        // palettes.
        const CliRun compared = RunCli(
            QStringList{"compare", c.input, "--json", "--colors", "64", "--methods", c.method} +
                c.both,
            scratch);
        ASSERT_EQ(compared.status, 0) << compared.err.toStdString();
        EXPECT_EQ(ParseJson(compared)["pngCompression"].toString(),
                  c.both.empty() ? "default" : "max");
        const QJsonArray rows = ParseJson(compared)["rows"].toArray();
        ASSERT_EQ(rows.size(), 1);
        const QJsonObject row = rows[0].toObject();
        EXPECT_EQ(row["method"].toString(), c.method);

        // One run writes all three formats and measures the result, so the sizes and figures below
        // describe the same picture. The d.* files are written again for each case, so they must
        // be read before the next one starts.
        const CliRun dithered =
            RunCli(QStringList{"dither", c.input, "--measure", "--bmp", Path("d.bmp"), "--gif",
                               Path("d.gif"), "--png", Path("d.png")} +
                       c.dither + c.both,
                   scratch);
        ASSERT_EQ(dithered.status, 0) << dithered.err.toStdString();
        EXPECT_EQ(row["bmpBytes"].toInteger(), QFile(Path("d.bmp")).size());
        EXPECT_EQ(row["gifBytes"].toInteger(), QFile(Path("d.gif")).size());
        EXPECT_EQ(row["pngBytes"].toInteger(), QFile(Path("d.png")).size());
        // The count comes from the pixels, not from the length of the palette: an entry that no
        // pixel uses doesn't count.
        EXPECT_EQ(row["colorsUsed"].toInt(), IndicesUsed(FileBytes::ReadAll(Path("d.bmp"))));
        // JSON has no infinity, so an exact result carries null and a flag. Reading the null as a
        // number would give 0.00, hence the flag is asked first. Otherwise the full value is
        // rounded as dither prints it: 34.567 becomes 34.57.
        const QString psnr = row["psnrInfinite"].toBool()
                                 ? QStringLiteral("inf")
                                 : QString::number(row["psnr"].toDouble(), 'f', 2);
        EXPECT_TRUE(dithered.out.contains(QStringLiteral("PSNR: %1 dB").arg(psnr)))
            << dithered.out.toStdString();
        EXPECT_TRUE(dithered.out.contains(QStringLiteral("Mean color difference (CIEDE2000): %1")
                                              .arg(row["meanDeltaE00"].toDouble(), 0, 'f', 3)))
            << dithered.out.toStdString();
    }
}

// Runs the default list of methods with one job and with two and expects equal rows in equal
// order. The two runs also cover both ways to write an option, --jobs 1 and --jobs=2.
TEST_F(CompareCommand, JsonHoldsEveryRowAndTheSameFiguresForAnyJobs) {
    const QString photo = WriteBmp(dir, "photo.bmp", 96, 64, PhotoLike);
    const CliRun one = RunCli({"compare", photo, "--json", "--jobs", "1"}, scratch);
    const CliRun two = RunCli({"compare", photo, "--json", "--jobs=2"}, scratch);
    ASSERT_EQ(one.status, 0) << one.err.toStdString();
    ASSERT_EQ(two.status, 0) << two.err.toStdString();
    const QJsonObject a = ParseJson(one), b = ParseJson(two);
    EXPECT_EQ(a["input"].toString(), "photo.bmp");
    EXPECT_EQ(a["width"].toInt(), 96);
    EXPECT_EQ(a["height"].toInt(), 64);
    EXPECT_EQ(a["colors"].toInt(), 256);
    const QJsonArray ra = a["rows"].toArray(), rb = b["rows"].toArray();
    ASSERT_EQ(ra.size(), rb.size());
    // A lower bound on the rows, so that the loops below can't pass by having nothing to look at.
    ASSERT_GE(ra.size(), 8);
    QSet<QString> methods;
    for (qsizetype i = 0; i < ra.size(); ++i) {
        // These are copies: removing keys from them below leaves ra and rb whole for the later
        // comparisons.
        QJsonObject x = ra[i].toObject(), y = rb[i].toObject();
        methods.insert(x["method"].toString());
        // Only the presence of the key is checked, so a null psnr beside a true psnrInfinite
        // passes.
        for (const char* key :
             {"colorsUsed", "psnr", "psnrInfinite", "meanDeltaE00", "deltaESamples", "gifBytes",
              "bmpBytes", "pngBytes", "paletteMs", "remapMs"})
            EXPECT_TRUE(x.contains(key)) << key;
        EXPECT_GT(x["gifBytes"].toInteger(), 0);
        // Only the times may differ between runs.
        for (QJsonObject* o : {&x, &y}) o->remove("paletteMs"), o->remove("remapMs");
        EXPECT_EQ(x, y) << x["method"].toString().toStdString();
    }
    // A method listed twice would leave the set smaller than the rows.
    EXPECT_EQ(methods.size(), ra.size());
    // --no-png leaves only the PNG sizes out (null).
    const CliRun noPng = RunCli({"compare", photo, "--json", "--no-png"}, scratch);
    ASSERT_EQ(noPng.status, 0) << noPng.err.toStdString();
    const QJsonArray rn = ParseJson(noPng)["rows"].toArray();
    ASSERT_EQ(rn.size(), ra.size());
    for (qsizetype i = 0; i < ra.size(); ++i) {
        QJsonObject x = ra[i].toObject(), y = rn[i].toObject();
        EXPECT_TRUE(y["pngBytes"].isNull());
        for (QJsonObject* o : {&x, &y})
            o->remove("paletteMs"), o->remove("remapMs"), o->remove("pngBytes");
        EXPECT_EQ(x, y);
    }
    // The table: a heading line, a header line and one line per row, in the same order.
    const CliRun table = RunCli({"compare", photo}, scratch);
    ASSERT_EQ(table.status, 0);
    // Without trimmed the final newline would add an empty last line and spoil the count. Row i
    // stands on line i + 2, and the space after the name keeps "optimal" from matching a line for
    // "optimal-weighted".
    const QStringList lines = table.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), ra.size() + 2);
    for (qsizetype i = 0; i < ra.size(); ++i)
        EXPECT_TRUE(lines[i + 2].startsWith(ra[i].toObject()["method"].toString() + ' '));
}

TEST_F(CompareCommand, AnExactResultHasAnInfinitePsnrThatStaysValidJson) {
    // Red and blue in 4 x 4 blocks. Both colours use only the values 0 and 255, which two levels
    // per channel can hold, so halftone-2 is exact as well as the refined palette.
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
        // row is const, so a missing key reads as undefined, not null: the key must be there and
        // hold null.
        EXPECT_TRUE(row["psnr"].isNull());
        EXPECT_TRUE(row["psnrInfinite"].toBool());
        EXPECT_EQ(row["meanDeltaE00"].toDouble(), 0.0);
        EXPECT_EQ(row["colorsUsed"].toInt(), 2);
    }
    const CliRun table = RunCli({"compare", few, "--methods", "refined"}, scratch);
    EXPECT_TRUE(table.out.contains(QRegularExpression(" inf +0\\.000 ")))
        << table.out.toStdString();
}

TEST_F(CompareCommand, UsageErrorsStopBeforeAnyFileIsRead) {
    // The input does not exist: each of these must fail on its arguments alone, with status 2.
    const QString missing = Path("missing.bmp");
    // Bad numbers, malformed lists, unknown names, suffixes a palette doesn't take, repeats and
    // combinations that can't work. The empty entries matter too: "optimal," must be refused, not
    // read as one method.
    const QStringList cases[] = {
        {"--bogus"},
        {"--colors", "1"},
        {"--colors", "257"},
        {"--colors", "64.5"},
        {"--jobs", "0"},
        {"--jobs", "17"},
        {"--json=yes"},
        {"--methods"},
        {"--methods", ""},
        {"--methods", "optimal,,refined"},
        {"--methods", "optimal,"},
        {"--methods", "median-cut"},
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
        {"--png-compression", "fast"},
        {missing},  // a second INPUT
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The status tells the two failures apart: 2 for bad arguments, 1 for a file that can't be
        // read. Had the program opened the missing input first, it would have ended with 1.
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
    // With fewer than 8 colours the default list leaves the octree's palettes out.
    const QString photo = WriteBmp(dir, "photo.bmp", 40, 30, PhotoLike);
    const CliRun few = RunCli({"compare", photo, "--colors", "4", "--json"}, scratch);
    ASSERT_EQ(few.status, 0) << few.err.toStdString();
    for (const QJsonValue& v : ParseJson(few)["rows"].toArray())
        EXPECT_FALSE(v.toObject()["method"].toString().startsWith("optimal"));
}

TEST_F(CompareCommand, UnreadableInputsAndUnwritableReportsFailWithStatusOne) {
    const QString photo = WriteBmp(dir, "photo.bmp", 40, 30, PhotoLike);
    // An ordinary file of one byte serves twice: as an input that is no picture, and as the parent
    // of a report folder, which can't be created below a file whatever the user's permissions.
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
        // This holds for the report case too: the table must not have been printed by the time the
        // folder turns out to be unwritable.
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
        // A checkerboard of single pixels, 60 x 60, on a slow gradient: v is 10 at (300, 200) and
        // 250 at (301, 200). A crop shifted by one pixel would swap the two colours.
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
    EXPECT_FALSE(html.contains("http://") && html.contains("<script"));
    EXPECT_FALSE(html.contains("<link"));

    QStringList referenced;
    // Collects the names in both images and links. A picture may be shown and linked under the
    // same name, so repeats are dropped before counting.
    const QRegularExpression ref("(?:src|href)=\"([^\"]+)\"");
    for (auto it = ref.globalMatch(html); it.hasNext();) referenced << it.next().captured(1);
    referenced.removeDuplicates();
    // The original and three results, each whole and cropped.
    EXPECT_EQ(referenced.size(), 8) << referenced.join(' ').toStdString();
    for (const QString& name : referenced) {
        // Bare file names only, with no scheme and no folder, so the references still work when
        // the report folder is moved as a whole.
        EXPECT_FALSE(name.contains(':') || name.contains('/')) << name.toStdString();
        EXPECT_TRUE(QFile::exists(report + '/' + name)) << name.toStdString();
    }
    // Each crop is the same 256 x 256 window of its whole picture, and holds the textured square.
    const QRegularExpression where("region at 1:1 \\(x (\\d+), y (\\d+)\\)");
    const QRegularExpressionMatch m = where.match(html);
    ASSERT_TRUE(m.hasMatch());
    // The window's corner is taken from the page's own text and then used to check the pictures.
    // To hold the square, x must be from 104 to 300 and y from 4 to 200; to fit in 400 x 300 as
    // well, at most 144 and 44.
    const int cx = m.captured(1).toInt(), cy = m.captured(2).toInt();
    EXPECT_LE(cx, 300);
    EXPECT_LE(cy, 200);
    EXPECT_GE(cx + 256, 360);
    EXPECT_GE(cy + 256, 260);
    for (const QString& name : referenced) {
        if (!name.endsWith("-crop.png")) continue;
        SCOPED_TRACE(name.toStdString());
        // "-crop.png" is 9 characters long, so "01-optimal-ordered-crop.png" gives
        // "01-optimal-ordered.png".
        const QString wholeName = name.chopped(9) + ".png";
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
        // Samples 52 rows of 86 pixels. The steps are odd, so the samples fall on both colours of
        // the checkerboard; even steps both ways would see just one of them.
        for (int y = 0; y < 256; y += 5)
            for (int x = 0; x < 256; x += 3)
                ASSERT_EQ(crop.At(x, y), whole.At(cx + x, cy + y)) << x << "," << y;
    }
    // The original is the input itself.
    const PillowDecode::Image original =
        PillowDecode::Decode((report + "/original.png").toStdString());
    // One file is a PNG and the other a BMP, so the decoded pixels are compared, not the bytes.
    const PillowDecode::Image input = PillowDecode::Decode(photo.toStdString());
    ASSERT_TRUE(original.ok() && input.ok());
    EXPECT_EQ(original.rgb, input.rgb);
    // The whole results are the bytes `dither --png` writes.
    const CliRun dithered = RunCli(
        {"dither", photo, "--palette", "optimal", "--ordered-dither", "--png", Path("d.png")},
        scratch);
    ASSERT_EQ(dithered.status, 0);
    // The name is the method's place in the list, then the method with "+" turned into "-".
    // Neither command is given a colour count or a PNG compression, so equal bytes also need their
    // defaults to agree.
    EXPECT_EQ(FileBytes::ReadAll(report + "/01-optimal-ordered.png"),
              FileBytes::ReadAll(Path("d.png")));
}

}  // namespace
