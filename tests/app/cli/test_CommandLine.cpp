// The command line runs as its own process, with no display, and must write exactly what the
// workspace and the save commands write when driven directly with the same settings.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <set>
#include <vector>

#include "app/ProgramRun.h"
#include "app/files/PictureFile.h"
#include "app/workspace/DitherWorkspace.h"
#include "app/workspace/SaveCommands.h"
#include "codec/gif/mGIFSave.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"

namespace {

using FileBytes::ReadAll;
using FileBytes::WriteAll;

// A 24-bpp BMP header claiming w x h, with no pixels after it.
QByteArray BmpHeaderOnly(int32_t w, int32_t h) {
    // The result is exactly 54 bytes: a 14-byte file header and a 40-byte info header. Since the
    // pixel offset is also 54, a reader that believes the sizes finds the end of the file where
    // the first row should start.
    QByteArray b("BM");
    // BMP fields are little-endian, so the low byte goes out first whatever the host's order: 54
    // becomes 36 00 00 00 in hexadecimal.
    auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i)));
    };
    auto u16 = [&b](uint16_t v) { b.append(char(v)), b.append(char(v >> 8)); };
    // The two letters and these three fields make the 14-byte file header. The size given is that
    // of the headers alone, so it agrees with the bytes really present, not with the picture
    // claimed.
    u32(54), u32(0), u32(54);                     // file size, reserved, pixel offset
    u32(40), u32(uint32_t(w)), u32(uint32_t(h));  // info header size, width, height
    u16(1), u16(24);                              // planes, bits per pixel
    // Six more fields of four bytes complete the info header: 12 + 4 + 24 = 40, the size it states
    // for itself.
    for (int i = 0; i < 6; ++i) u32(0);           // compression .. important colours
    return b;
}

// Owns the DIB that the workspace works on. Resizing and repainting do nothing because there is no
// window, so the workspace can be driven without a display. It must outlive the calls that are
// given it, since DIB() hands out a reference to its member.
class FakeCanvas final : public CanvasLink {
  public:
    cDIB& DIB() override { return dib; }
    void Resize() override {}
    void Repaint() override {}
    cDIB dib;
};

// Takes the place of the window's controls while dithering. A warning is stored, each one
// replacing the last, where a window would have to show it.
class SilentView final : public WorkspaceView {
  public:
    void SetBusy(bool) override {}
    void ShowWarning(const QString& text) override { warning = text; }
    void FocusColorsSelectAll() override {}
    QString warning;
};

// What the window writes for a picture and settings: load, import, take in, dither, save.
struct Reference {
    // Both stay empty when loading, importing or dithering fails, and each stays empty when its
    // own save fails. Callers therefore check for emptiness before comparing, or two failures
    // could look like a match.
    QByteArray dib, gif;
};
// Makes the expected bytes inside the test process, through the same workspace and save commands
// but without the command line's parsing. A difference from the program's files then points at how
// an option was turned into a setting or how the files were written.
Reference DriveWorkspace(const QString& input, const DitherSettings& settings,
                         const SaveCommands::GifOptions& gifOptions, const QString& scratch) {
    Reference ref;
    PictureFile::Loaded loaded = PictureFile::Load(input, true);
    if (!loaded.value) return ref;
    FakeCanvas canvas;
    // The picture must be in the canvas before AfterLoadSetup, which takes its state from the
    // canvas, and that setup must come before Dither.
    if (!canvas.dib.CreateFromStdPicture(loaded.value.get(), true)) return ref;
    DitherWorkspace ws;
    ws.AfterLoadSetup(canvas);
    SilentView view;
    if (!ws.Dither(settings, canvas, view)) return ref;
    const QString dibPath = scratch + "/ref.bmp", gifPath = scratch + "/ref.gif";
    // The two saves are independent: a DIB that cannot be written does not stop the GIF. Both go
    // through files because the save commands take paths, and both files are removed below so that
    // the caller's folder is left as it was.
    if (SaveCommands::SaveDIB(ws, dibPath).ok()) ref.dib = ReadAll(dibPath);
    if (SaveCommands::SaveGIF(ws, gifPath, gifOptions).ok()) ref.gif = ReadAll(gifPath);
    QFile::remove(dibPath);
    QFile::remove(gifPath);
    return ref;
}

// 37 x 29 (odd width: padded rows): smooth ramps, so that every setting changes the result, below
// a band of three flat colours that an Optimal palette holds exactly, for the preserve flag.
QImage TestPicture() {
    // At 8 bits a pixel a row of 37 is padded to 40 bytes, and at 24 bits its 111 bytes become
    // 112, so an error in the row stride shows in either depth.
    QImage img(37, 29, QImage::Format_RGB32);
    const QRgb flat[3] = {qRgb(200, 30, 90), qRgb(20, 160, 70), qRgb(120, 120, 230)};
    // The band is cut by x * 3 / 37: columns 0 to 12 give 0, 13 to 24 give 1 and 25 to 36 give 2.
    // Below it the red and green ramps end at 36 * 7 = 252 and 28 * 9 = 252, so neither wraps;
    // only blue needs the modulo, as x * y reaches 1008.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y,
                         y < 8 ? flat[x * 3 / img.width()] : qRgb(x * 7, y * 9, (x * y) % 256));
    return img;
}

// Each test gets a folder of its own with a fresh in.png, removed with the fixture. Files left by
// one test can't be seen by another, but runs within one test share the folder, so a test that
// reuses an output name must clear or overwrite it.
class CommandLineTest : public ::testing::Test {
  protected:
    // The input is a PNG because it is lossless: the program and DriveWorkspace both start from
    // the exact colours of TestPicture.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        input = dir.filePath("in.png");
        ASSERT_TRUE(TestPicture().save(input, "PNG"));
    }
    QString Path(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    QString input;
};

// Runs every row twice, once through DriveWorkspace and once as a process, and compares both files
// byte for byte. A second comparison, with an earlier row, proves that the option had an effect at
// all.
TEST_F(CommandLineTest, EachFlagWritesWhatTheWorkspaceWritesWithThatSetting) {
    struct Case {
        QStringList args;
        // Applies to default settings what the arguments should mean. Being a plain function
        // pointer, it accepts only lambdas that capture nothing. Row 0 changes nothing, so it also
        // pins the defaults to the six-level cube; the level position counts from 0 at two levels,
        // which makes four levels position 2.
        void (*apply)(DitherSettings&, SaveCommands::GifOptions&);
        // Must be smaller than the row's own index, because only the rows already run have a
        // stored reference. Inserting a row in the middle shifts the numbers of those after it,
        // and their baselines with them.
        int baseline;  // the row whose output this one must differ from; -1 for none
    };
    using S = DitherSettings;
    using G = SaveCommands::GifOptions;
    // clang-format off
    const Case cases[] = {
        /* 0 */ {{"--levels", "6"}, [](S&, G&) {}, -1},
        /* 1 */ {{"--palette", "halftone", "--levels", "2"}, [](S& s, G&) { s.halftoneLevelsPosition = 0; }, 0},
        /* 2 */ {{"--levels=4"}, [](S& s, G&) { s.halftoneLevelsPosition = 2; }, 0},
        /* 3 */ {{"--palette", "optimal"}, [](S& s, G&) { s.optimal = true; }, 0},
        /* 4 */ {{"--palette", "optimal", "--colors", "8.5"}, [](S& s, G&) { s.optimal = true, s.colorsText = "8.5"; }, 3},
        /* 5 */ {{"--palette=optimal", "--weight-channels"}, [](S& s, G&) { s.optimal = true, s.weightChannels = true; }, 3},
        /* 6 */ {{"--ordered-dither"}, [](S& s, G&) { s.orderedDither = true; }, 0},
        /* 7 */ {{"--palette", "optimal", "--ordered-dither"}, [](S& s, G&) { s.optimal = true, s.orderedDither = true; }, 3},
        /* 8 */ {{"--palette", "optimal", "--ordered-dither", "--preserve-exact-colors"},
                 [](S& s, G&) { s.optimal = true, s.orderedDither = true, s.preserveExactColors = true; }, 7},
        /* 9 */ {{"--levels", "6", "--optimize-gif-palette"}, [](S&, G& g) { g.optimizePalette = true; }, 0},
        /* 10 */ {{"--levels", "6", "--interlaced"}, [](S&, G& g) { g.interlaced = true; }, 0},
        /* 11 */ {{"--levels", "6", "--comment", "made by a test"}, [](S&, G& g) { g.comment = "made by a test"; }, 0},
        /* 12 */ {{"--levels", "6", "--transparent", "3"}, [](S&, G& g) { g.transparentIndex = 3; }, 0},
    };
    // clang-format on
    std::vector<Reference> refs;
    // A failed ASSERT leaves the whole test, not just the row, so the index of an entry in `refs`
    // always equals the index of its row.
    for (const Case& c : cases) {
        const QString what = c.args.join(' ');
        SCOPED_TRACE(what.toStdString());
        DitherSettings settings;
        SaveCommands::GifOptions gifOptions;
        c.apply(settings, gifOptions);
        const Reference ref = DriveWorkspace(input, settings, gifOptions, dir.path());
        // Without these two checks a reference that failed to build would be compared as if it
        // were a result.
        ASSERT_FALSE(ref.dib.isEmpty());
        ASSERT_FALSE(ref.gif.isEmpty());

        // The names are the same for every row. Removing the files first means that a run which
        // exits with 0 but writes nothing can't pass on the files of the row before.
        QFile::remove(Path("out.bmp"));
        QFile::remove(Path("out.gif"));
        const CliRun r = RunCli(
            QStringList{"dither", input, "--bmp", Path("out.bmp"), "--gif", Path("out.gif")} +
                c.args,
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // A successful run that writes its files has nothing to say on standard error; a stray
        // warning from the program or a library fails the row.
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(ReadAll(Path("out.bmp")), ref.dib);
        EXPECT_EQ(ReadAll(Path("out.gif")), ref.gif);
        // The setting must show in the output, or this row would prove nothing.
        if (c.baseline >= 0) {
            // One differing file is enough. Rows such as --interlaced change only the GIF options,
            // which the DIB save is not given, so their DIB equals the baseline's.
            const Reference& base = refs[size_t(c.baseline)];
            EXPECT_TRUE(ref.dib != base.dib || ref.gif != base.gif);
        }
        refs.push_back(ref);
    }
}

// Checks standard output line by line: the two times first, then one size line for each file.
// Scripts may depend on both the wording and the order.
TEST_F(CommandLineTest, PrintsTheWindowsTextsInOrder) {
    const CliRun r =
        RunCli({"dither", input, "--levels", "6", "--gif", Path("o.gif"), "--bmp", Path("o.bmp")},
               dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Skipping empty parts drops the piece after the final newline, which would otherwise count as
    // a fifth line.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    // The times differ from run to run, so only their form is fixed: whole milliseconds, with
    // nothing else on the line.
    EXPECT_TRUE(
        QRegularExpression("^Palette extraction time: \\d+ ms$").match(lines[0]).hasMatch());
    EXPECT_TRUE(QRegularExpression("^Remap time: \\d+ ms$").match(lines[1]).hasMatch());
    // The DIB comes first even when --gif is given first; 54 + 1024 + 40 x 29 bytes.
    EXPECT_EQ(lines[2], "Last saved DIB size: 2,238 bytes");
    // %L1 groups the digits, as in the 2,238 of the line above. The GIF's size depends on its
    // compression, so it is taken from the file and not written here as a number.
    EXPECT_EQ(lines[3],
              QStringLiteral("Last saved GIF size: %L1 bytes").arg(ReadAll(Path("o.gif")).size()));
    // Both files read back with an independent decoder as the picture's size.
    for (const char* name : {"o.bmp", "o.gif"}) {
        const QImage back(Path(name));
        EXPECT_EQ(back.size(), QSize(37, 29)) << name;
    }

    // The options are chosen to make every stage take place: an Optimal palette to build, a GIF to
    // encode and write, and a palette to compact. The times go to standard error, apart from the
    // texts checked above.
    const CliRun timed = RunCli({"dither", input, "--timings", "--palette", "optimal", "--gif",
                                 Path("o.gif"), "--optimize-gif-palette"},
                                dir.path());
    ASSERT_EQ(timed.status, 0) << timed.err.toStdString();
    // Without the multiline option ^ matches only at the start of the whole text, hence the
    // alternative of a newline before the stage name. It ties the name to the beginning of a line.
    for (const char* stage :
         {"decode", "import", "palette", "remap", "compaction", "GIF encode", "GIF write"})
        EXPECT_TRUE(timed.err.contains(
            QRegularExpression(QStringLiteral("(^|\\n)%1 +[0-9.]+ ms\\n").arg(stage))))
            << stage << "\n"
            << timed.err.toStdString();
}

// Each row must fail with its own status, print exactly one line on standard error and nothing on
// standard output, and leave the folder as it found it.
TEST_F(CommandLineTest, FailuresExitWithTheirStatusAndWriteNothing) {
    // Most rows name this file as their output. Its contents are known, so a failing run that
    // opened it for writing too early, and so truncated it, is caught.
    const QString existing = Path("keep.bmp");
    const QByteArray old("old contents");
    WriteAll(existing, old);
    // The file opens with the bytes of a JPEG and then goes wrong, so looking at the first bytes
    // alone is not enough to refuse it.
    WriteAll(Path("corrupt.jpg"), QByteArray("\xFF\xD8\xFF\xE0") + " not really a JPEG");
    // Half the PNG is kept: the header with a valid size is intact and the data stops partway. The
    // program must refuse it and not go on with the part of the picture it could decode.
    QByteArray truncated = ReadAll(input);
    truncated.chop(truncated.size() / 2);
    WriteAll(Path("truncated.png"), truncated);
    const QString missingFolder = Path("no/such/folder/out.gif");
    WriteAll(Path("huge.bmp"), BmpHeaderOnly(200000, 200000));  // 120 GB of pixels
    // A width of zero leaves no pixels to reduce; it must be refused as unreadable, not turned
    // into an empty output.
    WriteAll(Path("empty-side.bmp"), BmpHeaderOnly(0, 10));
    // 300 is over the 255 a colour component can hold, and it stands on the second line, which the
    // message in the last row has to name.
    WriteAll(Path("bad.gpl"), QByteArray("GIMP Palette\n0 0 300\n"));

    struct Case {
        QStringList args;
        int status;
        // Compared with contains, so a row may give just the part that matters. The common
        // "palettelab: " start is checked separately in the loop.
        QString message;  // a line of standard error starts with it, or contains it
    };
    // The status tells the kinds of failure apart: 1 for a file that can't be read or written, 2
    // for a wrong command line, and 99 for a --max-difference target that no reduction meets. A
    // new row should keep to this division.
    const Case cases[] = {
        {{"dither", Path("missing.png"), "--bmp", existing},
         1,
         "cannot read " + Path("missing.png")},
        {{"dither", Path("corrupt.jpg"), "--bmp", existing},
         1,
         "cannot read " + Path("corrupt.jpg")},
        {{"dither", Path("huge.bmp"), "--bmp", existing}, 1, "cannot read " + Path("huge.bmp")},
        {{"dither", Path("empty-side.bmp"), "--bmp", existing},
         1,
         "cannot read " + Path("empty-side.bmp")},
        {{"dither", Path("truncated.png"), "--bmp", existing},
         1,
         "cannot read " + Path("truncated.png")},
        // The PNG cannot be written, so neither the DIB nor the GIF is written.
        {{"dither", input, "--bmp", existing, "--gif", Path("new.gif"), "--png",
          Path("no/such/folder/out.png")},
         1,
         "cannot write " + Path("no/such/folder/out.png") + ": No such file or directory"},
        // The GIF cannot be written, so the DIB is not written either.
        {{"dither", input, "--bmp", existing, "--gif", missingFolder},
         1,
         "cannot write " + missingFolder + ": No such file or directory"},
        {{"dither", input, "--bmp", dir.path()}, 1, "cannot write " + dir.path() + ": "},
        {{"dither", input, "--palette", "optimal", "--colors", "7.9", "--bmp", existing},
         2,
         "Enter a valid number of colors [8-256]"},
        {{"dither", input, "--palette", "optimal", "--colors", "abc", "--bmp", existing},
         2,
         "Enter a valid number of colors [8-256]"},
        // Within 8..256 as the window reads it, 8000 once converted.
        {{"dither", input, "--palette", "optimal", "--colors", "8,000", "--bmp", existing},
         2,
         "Enter a valid number of colors [8-256]"},
        {{"dither", input, "--palette", "optimal", "--colors", "256.5", "--bmp", existing},
         2,
         "Enter a valid number of colors [8-256]"},
        {{"dither", input, "--frobnicate", "--bmp", existing}, 2, "unknown option '--frobnicate'"},
        {{"dither", input, "--levels", "7", "--bmp", existing}, 2, "--levels"},
        {{"dither", input, "--palette", "octree", "--bmp", existing}, 2, "--palette"},
        {{"dither", input, "--transparent", "256", "--gif", existing}, 2, "--transparent"},
        {{"dither", input, "--ordered-dither=1", "--bmp", existing}, 2, "--ordered-dither"},
        {{"dither", input, "--bmp"}, 2, "--bmp"},
        {{"dither", "--bmp", existing}, 2, "INPUT"},
        {{"dither", input, input}, 2, "INPUT"},
        {{"smooth", input}, 2, "unknown command 'smooth'"},
        {{"dither", input, "--palette", "refined", "--dither", "ordered", "--gif", existing},
         2,
         "--dither ordered"},
        {{"dither", input, "--dither", "sierra", "--gif", existing}, 2, "--dither must be"},
        {{"dither", input, "--palette", "wu", "--dither", "pattern", "--no-error-limit", "--gif",
          existing},
         2,
         "--no-error-limit applies"},
        {{"dither", input, "--palette", "refined", "--neuquant-sample", "3", "--gif", existing},
         2,
         "--neuquant-sample applies"},
        {{"dither", input, "--palette", "neuquant", "--neuquant-sample", "31", "--gif", existing},
         2,
         "--neuquant-sample must be"},
        {{"dither", input, "--palette", "median", "--gif", existing}, 2, "--palette must be"},
        {{"dither", input, "--palette", "median-cut", "--dither", "ordered", "--gif", existing},
         2,
         "(use pattern)"},
        {{"dither", input, "--png-compression", "best", "--png", existing},
         2,
         "--png-compression must be default, max or fast"},
        {{"dither", input, "--dither", "floyd-steinberg", "--dither-strength", "1.5", "--gif",
          existing},
         2,
         "--dither-strength"},
        {{"dither", input, "--levels", "6", "--dither-strength", "0.5", "--gif", existing},
         2,
         "--dither-strength"},
        {{"dither", input, "--distance", "lab", "--gif", existing}, 2, "--distance"},
        {{"dither", input, "--levels", "4", "--dither", "ordered", "--distance", "perceptual",
          "--gif", existing},
         2,
         "--dither ordered"},
        {{"dither", input, "--dither", "none", "--dither-strength", "0.5", "--gif", existing},
         2,
         "--dither-strength"},
        {{"dither", input, "--palette", "optimal", "--palette-file", Path("p.gpl"), "--gif",
          existing},
         2,
         "--palette-file"},
        {{"dither", input, "--measure", "--viewing", "4.99", "--bmp", existing}, 2, "--viewing"},
        {{"dither", input, "--measure", "--viewing", "200.5", "--bmp", existing}, 2, "--viewing"},
        {{"dither", input, "--measure", "--viewing=", "--bmp", existing}, 2, "--viewing"},
        {{"dither", input, "--viewing", "40", "--bmp", existing}, 2, "--viewing applies"},
        {{"dither", input, "--max-difference", "-1", "--png", existing}, 2, "--max-difference"},
        {{"dither", input, "--max-difference", "1"}, 2, "--max-difference needs"},
        {{"dither", input, "--max-difference", "1", "--dither", "none", "--png", existing},
         2,
         "not with --dither"},
        // Nothing within 0 for a picture of more colours than a palette holds: status 99, and
        // neither the PNG nor the DIB written.
        {{"dither", input, "--max-difference", "0", "--png", Path("target.png"), "--bmp", existing},
         99,
         "no reduction is within a perceived difference of 0.000"},
        {{"dither", input, "--palette-file", Path("missing.gpl"), "--gif", existing},
         1,
         "cannot read " + Path("missing.gpl")},
        {{"dither", input, "--palette-file", Path("bad.gpl"), "--gif", existing},
         1,
         "cannot read " + Path("bad.gpl") + ": line 2"},
    };
    // The rows share one folder and nothing is reset between them. That works because no row may
    // change anything, which the check on `existing` confirms after every run, so that the row at
    // fault is the one named.
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const CliRun r = RunCli(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << what << "\n" << r.out.toStdString();
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 1) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("palettelab: ")) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << what << "\n" << r.err.toStdString();
        EXPECT_EQ(ReadAll(existing), old) << what;
    }
    // Nothing but the fixtures in the folder: no output, no temporary file left over.
    QStringList names = QDir(dir.path()).entryList(QDir::Files);
    // Sorted by character code, so that the comparison doesn't depend on the order in which QDir
    // lists names.
    names.sort();
    // A fixture added at the top of this test must be added here too. RunCli has already removed
    // its own stderr.txt, so that name must not appear.
    EXPECT_EQ(names, (QStringList{"bad.gpl", "corrupt.jpg", "empty-side.bmp", "huge.bmp", "in.png",
                                  "keep.bmp", "truncated.png"}));
}

// --max-difference writes the reduction it names: the same bytes as asking for that reduction,
// within the target, and its figures are the ones --measure prints.
TEST_F(CommandLineTest, MaxDifferenceWritesTheReductionItNames) {
    // The first run lets the program choose, and the second asks for that choice by name. Equal
    // bytes show that the search has no reduction path of its own that could drift from the
    // ordinary one.
    const CliRun r = RunCli({"dither", input, "--max-difference", "3", "--png", Path("m.png"),
                             "--gif", Path("m.gif"), "--measure"},
                            dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Captures the number of colours, the dither and the difference. ^ ties the line to the very
    // start of the output, so it must come before the times and sizes. The dithers listed are the
    // ones the choice may name.
    const QRegularExpression chosen(
        "^Chosen: refined (\\d+) colors \\+ (none|blue-noise|floyd-steinberg) \\(perceived "
        "difference (\\d+\\.\\d{3})\\)\n");
    const QRegularExpressionMatch m = chosen.match(r.out);
    ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
    EXPECT_LE(m.captured(3).toDouble(), 3.0);
    // Compared as text, not as numbers: the choice and --measure must print the same three
    // decimals. A difference between the two calculations that rounding doesn't hide fails here.
    EXPECT_TRUE(r.out.contains("Perceived color difference (S-CIELAB): " + m.captured(3) + "\n"))
        << r.out.toStdString();
    // The captured words are passed back unchanged, so the names the program prints must also be
    // names its options accept.
    const CliRun again =
        RunCli({"dither", input, "--palette", "refined", "--colors", m.captured(1), "--dither",
                m.captured(2), "--png", Path("a.png"), "--gif", Path("a.gif")},
               dir.path());
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(ReadAll(Path("m.png")), ReadAll(Path("a.png")));
    EXPECT_EQ(ReadAll(Path("m.gif")), ReadAll(Path("a.gif")));
}

TEST_F(CommandLineTest, HelpAndVersion) {
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"dither", "--help"},
                                    QStringList{"dither", input, "--help"}}) {
        // Help wins in each position: without a command, after the command, and after an input
        // with no output. It goes to standard output with status 0, since it was asked for and is
        // not an error.
        const CliRun r = RunCli(args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.contains("palettelab dither INPUT [options]"));
        // Which default applies, and what is not carried over.
        EXPECT_TRUE(r.out.contains("refined 256 with --dither floyd-steinberg"));
        EXPECT_TRUE(r.out.contains("metadata")) << r.out.toStdString();
        // An option added to the program is not checked until it is listed here. The plain words
        // among the flags are values and phrases that the help has to mention as well.
        for (const char* flag : {"--palette",
                                 "--levels",
                                 "--colors",
                                 "--weight-channels",
                                 "--ordered-dither",
                                 "--preserve-exact-colors",
                                 "--viewing",
                                 "--max-difference",
                                 "--bmp",
                                 "--gif",
                                 "--png",
                                 "--out-dir",
                                 "--format",
                                 "--jobs",
                                 "--force",
                                 "FILE... --out-dir DIR",
                                 "--optimize-gif-palette",
                                 "--interlaced",
                                 "--comment",
                                 "--transparent",
                                 "--timings",
                                 "--palette-file",
                                 "--dither",
                                 "--dither-strength",
                                 "--measure",
                                 "--suffix",
                                 "--skip-if-larger",
                                 "refined",
                                 "blue-noise",
                                 "floyd-steinberg",
                                 "median-cut",
                                 "wu",
                                 "neuquant",
                                 "--neuquant-sample",
                                 "--no-error-limit",
                                 "pattern",
                                 "atkinson",
                                 "burkes",
                                 "jarvis-judice-ninke",
                                 "stucki",
                                 "sierra-3",
                                 "sierra-2",
                                 "sierra-lite",
                                 "riemersma"})
            EXPECT_TRUE(r.out.contains(flag)) << flag;
    }
    const CliRun v = RunCli({"--version"}, dir.path());
    EXPECT_EQ(v.status, 0);
    // The macro has to be a string literal, because it is joined to its neighbours at compile
    // time. Equality allows no other text before or after the version line.
    EXPECT_EQ(v.out, "palettelab " PALETTELAB_VERSION "\n");
}

// With no palette option and none of the window's, the refined palette of 256 colours with
// Floyd-Steinberg; any of the window's options brings back all of the window's defaults (the
// halftone cube of 6 levels, no dither) and their bytes.
TEST_F(CommandLineTest, DefaultsToTheRefinedPaletteWithDiffusionUnlessAClassicOptionIsGiven) {
    // Runs the program with the given options and returns the GIF's bytes. The old file goes
    // first, so that a run that writes none can't return the last one's. The status is checked
    // with EXPECT because ASSERT returns without a value, which a lambda that returns bytes
    // doesn't allow.
    const auto gif = [this](const QStringList& options) {
        QFile::remove(Path("d.gif"));
        const CliRun r =
            RunCli(QStringList{"dither", input, "--gif", Path("d.gif")} + options, dir.path());
        EXPECT_EQ(r.status, 0) << options.join(' ').toStdString() << "\n" << r.err.toStdString();
        return ReadAll(Path("d.gif"));
    };
    const QByteArray refinedFs =
        gif({"--palette", "refined", "--colors", "256", "--dither", "floyd-steinberg"});
    const QByteArray classic = gif({"--palette", "halftone", "--levels", "6"});
    // The comparisons below tell the two defaults apart only if their files exist and differ, so
    // the test stops here otherwise.
    ASSERT_FALSE(refinedFs.isEmpty());
    ASSERT_NE(refinedFs, classic);
    EXPECT_EQ(gif({}), refinedFs);
    // --transparent is a setting for the file, not for the reduction, so it doesn't bring back the
    // window's defaults. Index 0 is used on both sides, and both must therefore have the same
    // palette order.
    EXPECT_EQ(gif({"--transparent", "0"}),
              gif({"--palette", "refined", "--dither", "floyd-steinberg", "--transparent", "0"}));
    // --colors and --dither keep the default palette; --dither then replaces its diffusion.
    EXPECT_EQ(gif({"--colors", "64"}),
              gif({"--palette", "refined", "--colors", "64", "--dither", "floyd-steinberg"}));
    EXPECT_EQ(gif({"--dither", "blue-noise"}),
              gif({"--palette", "refined", "--dither", "blue-noise"}));
    EXPECT_EQ(
        gif({"--dither-strength", "0.5"}),
        gif({"--palette", "refined", "--dither", "floyd-steinberg", "--dither-strength", "0.5"}));
    // An explicit palette keeps its own default of no dither.
    EXPECT_EQ(gif({"--palette", "refined"}), gif({"--palette", "refined", "--dither", "none"}));
    // --distance rgb is the default and keeps its bytes; perceptual builds another palette, and
    // takes the halftone cube off the window's path.
    EXPECT_EQ(gif({"--distance", "rgb"}), refinedFs);
    EXPECT_NE(gif({"--distance", "perceptual"}), refinedFs);
    EXPECT_NE(gif({"--palette", "halftone", "--distance", "perceptual"}), classic);

    struct Classic {
        QStringList option;
        DitherSettings settings;
    };
    // Each starts from the window's defaults and changes one field, so a match also shows that the
    // option left the other fields alone. Position 1 stands for three levels, as the table row for
    // --levels 3 expects.
    DitherSettings levels, optimal, ordered, preserve, weight;
    levels.halftoneLevelsPosition = 1;
    optimal.optimal = true;
    ordered.orderedDither = true;
    preserve.preserveExactColors = true;
    weight.weightChannels = true;
    // --palette halftone pairs with untouched settings because it only names the default.
    // --ordered-dither and --dither ordered share one entry: they are two spellings of the same
    // setting.
    const Classic classics[] = {
        {{"--levels", "3"}, levels},         {{"--palette", "halftone"}, {}},
        {{"--palette", "optimal"}, optimal}, {{"--ordered-dither"}, ordered},
        {{"--dither", "ordered"}, ordered},  {{"--preserve-exact-colors"}, preserve},
        {{"--weight-channels"}, weight},
    };
    for (const Classic& c : classics) {
        SCOPED_TRACE(c.option.join(' ').toStdString());
        EXPECT_EQ(gif(c.option), DriveWorkspace(input, c.settings, {}, dir.path()).gif);
    }
}

// A run without an output is legitimate (its times, its figures) but says on standard error
// that nothing was written and which options write; a run with one does not.
TEST_F(CommandLineTest, SaysWhenNothingIsWritten) {
    // The whole of standard error is compared with this, newline included, so a second message
    // beside it would fail too.
    const QString note =
        "palettelab: nothing written (--bmp FILE, --gif FILE, --png FILE or "
        "--out-dir DIR write the result)\n";
    struct Case {
        QStringList options;
        bool writes;
    };
    const Case cases[] = {
        {{}, false},
        {{"--measure", "--levels", "3"}, false},
        {{"--png", Path("o.png")}, true},
        {{"--bmp", Path("o.bmp"), "--palette", "optimal"}, true},
    };
    // Every row exits with 0 and prints its times, whether it writes or not: leaving out the
    // output changes the note and not the work done.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CliRun r = RunCli(QStringList{"dither", input} + c.options, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.startsWith("Palette extraction time: ")) << r.out.toStdString();
        EXPECT_EQ(r.err, c.writes ? QString() : note);
    }
}

// --skip-if-larger: when any file asked for would be larger than the input, none is written
// (an existing one keeps its contents) and the status is 98; otherwise the files are those of
// the same run without it.
TEST_F(CommandLineTest, SkipIfLargerWritesNothingWhenAFileWouldGrow) {
    // Sets the limits for the rows. At 8 bits the same picture is a DIB of 2,238 bytes, well under
    // this file, so the rows that start from it may write.
    ASSERT_TRUE(TestPicture().save(Path("in.bmp"), "BMP"));  // 24 bpp: 3,302 bytes
    QImage flat(40, 40, QImage::Format_RGB32);
    flat.fill(qRgb(10, 20, 30));
    // As an 8-bit DIB this needs 1,600 bytes for its pixels alone, many times the PNG, so the row
    // that starts from it has to be refused.
    ASSERT_TRUE(flat.save(Path("flat.png"), "PNG"));  // about a hundred bytes
    struct Case {
        QString input;
        QStringList outputs;
        int status;
    };
    // The refused row asks for a GIF as well, and names it first. One file over the limit is
    // enough to hold back both, and the message speaks of the DIB.
    const Case cases[] = {
        {Path("in.bmp"), {"--bmp", Path("o.bmp"), "--gif", Path("o.gif")}, 0},
        {Path("flat.png"), {"--gif", Path("o.gif"), "--bmp", Path("o.bmp")}, 98},
        {Path("in.bmp"), {"--png", Path("o.png"), "--levels", "3", "--transparent", "2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs.join(' ').toStdString());
        // All three names get known contents, including those a row doesn't ask for. A file that
        // still says "old" was not touched.
        for (const char* name : {"o.bmp", "o.gif", "o.png"}) WriteAll(Path(name), "old");
        const CliRun plain = RunCli(QStringList{"dither", c.input} + c.outputs, dir.path());
        ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
        // Filled in the order bmp, gif, png, which the loop after the second run must repeat. For
        // a name the row didn't ask for, the expected contents are simply "old". Each file is set
        // back once read, so the second run can't pass on what the first one wrote.
        QByteArray expected[3];
        int i = 0;
        for (const char* name : {"o.bmp", "o.gif", "o.png"}) {
            expected[i++] = ReadAll(Path(name));
            WriteAll(Path(name), "old");
        }
        // The same arguments with just the one option more, so any difference from the plain run
        // comes from it.
        const CliRun r =
            RunCli(QStringList{"dither", c.input, "--skip-if-larger"} + c.outputs, dir.path());
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // Counts from the start again for the second pass over the names. It advances only in rows
        // with status 0, the only ones that read `expected`.
        i = 0;
        for (const char* name : {"o.bmp", "o.gif", "o.png"})
            EXPECT_EQ(ReadAll(Path(name)), c.status == 0 ? expected[i++] : QByteArray("old"))
                << name;
        if (c.status == 0) {
            // The first two lines are times and vary between runs. From the third on, the size
            // lines must be the same as without the option.
            EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).mid(2),
                      plain.out.split('\n', Qt::SkipEmptyParts).mid(2));
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.startsWith("palettelab: nothing written: the DIB would be "))
                << r.err.toStdString();
            EXPECT_EQ(r.err.count('\n'), 1);
        }
    }
}

// Qt's GUI libraries load slower than a small picture reduces: the command line loads them
// (with the window's library) only for formats that only Qt reads.
TEST_F(CommandLineTest, LoadsTheGuiLibrariesOnlyForOtherFormats) {
    // One flat colour makes the result easy to predict, and the three files differ only in format.
    // Whatever libraries are loaded therefore depends on the format.
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 90));
    ASSERT_TRUE(picture.save(Path("p.bmp"), "BMP"));
    ASSERT_TRUE(picture.save(Path("p.png"), "PNG"));
    ASSERT_TRUE(picture.save(Path("p.tif"), "TIFF"));
    struct Case {
        const char* file;
        bool loadsGui;
    };
    for (const Case c : {Case{"p.bmp", false}, Case{"p.png", false}, Case{"p.tif", true}}) {
        // LD_DEBUG=libs makes the dynamic loader report on standard error each library it looks
        // for, and RunCli keeps that text. For this reason standard error isn't expected to be
        // empty here.
        const CliRun r = RunCli({"dither", Path(c.file), "--levels", "6", "--bmp", Path("out.bmp")},
                                dir.path(), "LD_DEBUG=libs");
        ASSERT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.err.contains("libQt6Gui"), c.loadsGui) << c.file;
        EXPECT_EQ(r.err.contains("libpalettelab_gui"), c.loadsGui) << c.file;
        // Six levels are 51 apart. The nearest to 10, 200 and 90 are 0, 204 and 102, and --levels
        // brings no dither to disturb them. The value shows that each reader delivered the right
        // colours, with red and blue not exchanged.
        EXPECT_EQ(QImage(Path("out.bmp")).pixel(3, 2), qRgb(0, 204, 102)) << c.file;
    }
    // The batch's own check of its inputs knows the same formats.
    for (const Case c : {Case{"p.bmp", false}, Case{"p.png", false}, Case{"p.tif", true}}) {
        // A folder for each input, such as outp-bmp. All three produce a file called p.bmp, and an
        // existing output is kept unless --force is given, so with a shared folder only the first
        // run would write.
        const QString out = Path("out") + QString::fromLatin1(c.file).replace('.', '-');
        const CliRun r =
            RunCli({"dither", Path(c.file), "--levels", "6", "--out-dir", out, "--format", "bmp"},
                   dir.path(), "LD_DEBUG=libs");
        ASSERT_EQ(r.status, 0) << c.file << r.err.toStdString();
        EXPECT_EQ(r.err.contains("libQt6Gui"), c.loadsGui) << c.file;
        EXPECT_EQ(r.err.contains("libpalettelab_gui"), c.loadsGui) << c.file;
        // The output takes the input's name without its extension, so p.tif ends as p.bmp too. The
        // colour is the one worked out above.
        EXPECT_EQ(QImage(out + "/p.bmp").pixel(3, 2), qRgb(0, 204, 102)) << c.file;
    }
}

// The refined palette takes 2..256 colours, wherever --colors stands; the others keep the
// window's 8..256 and its message.
TEST_F(CommandLineTest, RefinedPaletteTakesTwoToEightColours) {
    struct Accepted {
        const char* colors;
        bool colorsFirst;
    };
    // Covers the lowest count, the highest below the window's minimum of 8, and one with --colors
    // ahead of --palette. In that last order the range can't be judged until the palette is known.
    for (const Accepted c : {Accepted{"2", false}, Accepted{"4", true}, Accepted{"7", false}}) {
        const QStringList palette = {"--palette", "refined"};
        const QStringList count = {"--colors", c.colors};
        const CliRun r = RunCli(QStringList{"dither", input} +
                                    (c.colorsFirst ? count + palette : palette + count) +
                                    QStringList{"--png", Path("r.png")},
                                dir.path());
        ASSERT_EQ(r.status, 0) << c.colors << r.err.toStdString();
        const PillowDecode::Image png = PillowDecode::Decode(Path("r.png").toStdString());
        ASSERT_TRUE(png.ok()) << png.error;
        // Holds each distinct colour once, packed in one number. With an explicit palette and no
        // --dither there is no diffusion, so the set shows the nearest-colour result.
        std::set<uint32_t> used;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x) used.insert(png.At(x, y));
        // At most the count asked for, since a palette entry may go without pixels. At least two,
        // or a picture turned to a single colour would pass as well.
        EXPECT_LE(int(used.size()), QString(c.colors).toInt()) << c.colors;
        EXPECT_GE(int(used.size()), 2) << c.colors;
    }
    struct Refused {
        QStringList args;
        QString message;
    };
    // The wording follows the palette in force: refined names the option, while optimal and the
    // halftone cube use the window's message. The cube refuses 4 although its size comes from
    // --levels.
    const Refused refused[] = {
        {{"--palette", "refined", "--colors", "1"}, "--colors"},
        {{"--colors", "257", "--palette", "refined"}, "--colors"},
        {{"--palette", "refined", "--colors", "abc"}, "--colors"},
        {{"--palette", "optimal", "--colors", "4"}, "Enter a valid number of colors [8-256]"},
        {{"--levels", "6", "--colors", "4"}, "Enter a valid number of colors [8-256]"},
    };
    for (const Refused& c : refused) {
        const CliRun r =
            RunCli(QStringList{"dither", input} + c.args + QStringList{"--png", Path("no.png")},
                   dir.path());
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // One line and no file: the count is refused before anything is written.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(Path("no.png")));
    }
}

// A one-colour picture gets a one-entry Optimal palette; its GIF is still written.
TEST_F(CommandLineTest, OneColourOptimalPictureSavesAsGif) {
    // Fifteen pixels of one colour, saved without loss, so the single palette entry can be that
    // very colour.
    QImage flat(5, 3, QImage::Format_RGB32);
    flat.fill(qRgb(200, 30, 90));
    ASSERT_TRUE(flat.save(Path("flat.bmp"), "BMP"));
    // Run with the palette as it is and with compaction, which has to cope with a palette that
    // can't become any smaller.
    for (const QStringList& extra : {QStringList{}, QStringList{"--optimize-gif-palette"}}) {
        const CliRun r = RunCli(QStringList{"dither", Path("flat.bmp"), "--palette", "optimal",
                                            "--gif", Path("f.gif")} +
                                    extra,
                                dir.path());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QImage back(Path("f.gif"));
        ASSERT_EQ(back.size(), QSize(5, 3));
        // Exact equality holds because the palette has the colour itself; an average or a rounding
        // on the way would show as a shift.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(back.pixel(x, y), qRgb(200, 30, 90));
    }
}

// A picture over one GIF segment (a million pixels): the classic paths' GIF keeps the bytes of
// one LZW run, the window's; a refined reduction's GIF is written in segments and still reads
// back (Pillow) as the DIB written in the same run.
TEST_F(CommandLineTest, GifsOverOneSegment) {
    // 1,100,000 pixels, just past the million. The ramps are scaled to the size: x * 255 / 1099
    // runs from 0 to 255 across the row without wrapping, and y * 255 / 999 does the same
    // downwards. The exclusive or adds fine detail.
    QImage big(1100, 1000, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x)
            big.setPixel(x, y, qRgb(x * 255 / 1099, y * 255 / 999, (x ^ y) & 0xFF));
    ASSERT_TRUE(big.save(Path("big.bmp"), "BMP"));

    DitherSettings optimal;
    optimal.optimal = true;
    // The reference passes through the window's own save command, so equal bytes below mean that
    // the program did not split this GIF into segments.
    const Reference ref = DriveWorkspace(Path("big.bmp"), optimal, {}, dir.path());
    ASSERT_FALSE(ref.gif.isEmpty());
    CliRun r = RunCli({"dither", Path("big.bmp"), "--palette", "optimal", "--gif", Path("o.gif")},
                      dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(ReadAll(Path("o.gif")), ref.gif);

    // The bytes of a segmented GIF have no reference to be held against. The DIB of the same run
    // serves in its place, as it holds the same reduction without LZW.
    r = RunCli({"dither", Path("big.bmp"), "--palette", "refined", "--colors", "64", "--gif",
                Path("r.gif"), "--bmp", Path("r.bmp")},
               dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const PillowDecode::Image gif = PillowDecode::Decode(Path("r.gif").toStdString());
    const PillowDecode::Image bmp = PillowDecode::Decode(Path("r.bmp").toStdString());
    ASSERT_TRUE(gif.ok()) << gif.error;
    ASSERT_TRUE(bmp.ok()) << bmp.error;
    EXPECT_EQ(gif.width, 1100);
    EXPECT_EQ(gif.height, 1000);
    // Compares every pixel, so a fault where one segment meets the next can't hide. EXPECT_TRUE
    // keeps a failure from printing more than a million values.
    EXPECT_TRUE(gif.rgb == bmp.rgb);
}

// The PNG written beside a DIB in the same run holds the DIB's colours pixel for pixel (read
// back by Pillow), its transparent entry is the DIB's index given to --transparent, the GIF's
// palette compaction before it changes none of its bytes, and its size line comes last.
TEST_F(CommandLineTest, PngHoldsTheColoursOfTheDibWrittenInTheSameRun) {
    // Mixes the window's reductions with the refined ones, and ends with the one row that has a
    // transparent entry. Its index is repeated below as 4, so the two must be changed together.
    const QStringList settings[] = {
        {"--levels", "6"},
        {},
        {"--palette", "optimal", "--colors", "16", "--ordered-dither"},
        {"--palette", "refined", "--colors", "12", "--dither", "floyd-steinberg"},
        {"--levels", "3", "--transparent", "4"},
    };
    for (const QStringList& s : settings) {
        SCOPED_TRACE(s.join(' ').toStdString());
        // Indexed by `optimize`: 0 holds the PNG without GIF compaction and 1 the one with it.
        QByteArray pngs[2];
        for (const bool optimize : {false, true}) {
            // The PNG is named first, yet its size line is expected last: the order of the lines
            // doesn't follow the order of the options.
            QStringList args = QStringList{"dither", input,         "--png", Path("o.png"),
                                           "--bmp",  Path("o.bmp"), "--gif", Path("o.gif")} +
                               s;
            if (optimize) args << "--optimize-gif-palette";
            const CliRun r = RunCli(args, dir.path());
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            pngs[optimize] = ReadAll(Path("o.png"));
            const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
            EXPECT_TRUE(lines[3].startsWith("Last saved GIF size: "));
            EXPECT_EQ(lines[4],
                      QStringLiteral("Last saved PNG size: %L1 bytes").arg(pngs[optimize].size()));
        }
        // Compaction may reorder or drop palette entries for the GIF. If that reached the shared
        // picture, the PNG's indices or palette would change.
        EXPECT_EQ(pngs[0], pngs[1]);

        // These files are from the second run, with compaction on. As the two PNGs have just been
        // compared, the checks below hold for the first run's as well.
        const QImage dib(Path("o.bmp"));
        // pixelIndex works only on an indexed image, so a DIB read back in another format must
        // stop the test here.
        ASSERT_EQ(dib.format(), QImage::Format_Indexed8);
        const PillowDecode::Image png = PillowDecode::Decode(Path("o.png").toStdString());
        ASSERT_TRUE(png.ok()) << png.error;
        ASSERT_EQ(png.width, 37);
        ASSERT_EQ(png.height, 29);
        // Read a second time through Qt for its alpha, while the colours are compared through
        // Pillow.
        const QImage withAlpha(Path("o.png"));
        // -1 matches no palette index, so without the option every pixel has to be opaque.
        const int transparent = s.contains("--transparent") ? 4 : -1;
        int clear = 0;
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 37; ++x) {
                clear += dib.pixelIndex(x, y) == transparent;
                // The mask takes off the alpha byte that QImage puts above red, green and blue,
                // leaving the 24 bits that At returns. It applies to transparent pixels too: they
                // keep their colour under the alpha of 0.
                ASSERT_EQ(png.At(x, y), dib.pixel(x, y) & 0xFFFFFFu) << x << "," << y;
                ASSERT_EQ(qAlpha(withAlpha.pixel(x, y)),
                          dib.pixelIndex(x, y) == transparent ? 0 : 255)
                    << x << "," << y;
            }
        // Holds in both directions: with the option at least one pixel must use index 4, and
        // without it the count must have stayed at 0.
        EXPECT_EQ(clear > 0, transparent >= 0);  // else the transparency would prove nothing
    }
}

}  // namespace
