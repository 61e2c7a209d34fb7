// Many pictures at once: `palettelab dither FILE... --out-dir DIR`, run as its own process. Its
// files must be byte for byte those of single-file dither with the same options.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/ProgramRun.h"
#include "app/cli/Batch.h"
#include "support/FileBytes.h"

namespace {

using FileBytes::ReadAll;
using FileBytes::WriteAll;

struct CliResult {
    int status = -1;
    QByteArray out;  // raw: it may be a picture
    QString err;
};

class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("in/sub"));
        // Odd widths (padded rows), ramps every setting changes, and a flat band.
        for (int i = 0; i < 3; ++i) {
            QImage img(31 + 2 * i, 23, QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y,
                                 y < 5 ? qRgb(200, 30 * i, 90)
                                       : qRgb(x * 8, y * 11, (x * y * (i + 1)) % 256));
            pictures << img;
        }
        ASSERT_TRUE(pictures[0].save(Path("in/a.png"), "PNG"));
        ASSERT_TRUE(pictures[1].save(Path("in/sub/b.v2.jpg"), "JPEG", 90));
        ASSERT_TRUE(pictures[2].save(Path("in/c"), "BMP"));  // no extension
        inputs = {Path("in/a.png"), Path("in/sub/b.v2.jpg"), Path("in/c")};
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Runs the program with no display; `stdinPath` feeds standard input, `tty` runs it on a
    // pseudo-terminal (standard error then included in `out`).
    CliResult Cli(const QStringList& args, const QString& stdinPath = {}) const {
        QString cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                      Quote(QStringLiteral(PALETTELAB_BINARY));
        for (const QString& a : args) cmd += ' ' + Quote(a);
        cmd += " <" + Quote(stdinPath.isEmpty() ? QStringLiteral("/dev/null") : stdinPath);
        cmd += " >" + Quote(Path("stdout.bin")) + " 2>" + Quote(Path("stderr.txt"));
        CliResult r;
        const int raw = std::system(cmd.toLocal8Bit().constData());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadAll(Path("stdout.bin"));
        r.err = QString::fromLocal8Bit(ReadAll(Path("stderr.txt")));
        QFile::remove(Path("stdout.bin"));
        QFile::remove(Path("stderr.txt"));
        return r;
    }

    // The files single-file dither writes for one input: bmp, gif, png.
    QByteArray Single(const QString& input, const QStringList& options, const char* ext) const {
        const QString out = Path(QStringLiteral("single.") + ext);
        const CliResult r =
            Cli(QStringList{"dither", input, QStringLiteral("--") + ext, out} + options);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QByteArray bytes = ReadAll(out);
        QFile::remove(out);
        return bytes;
    }

    QStringList Files(const QString& folder) const {
        QStringList names =
            QDir(Path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    QTemporaryDir dir;
    QList<QImage> pictures;
    QStringList inputs;
};

// Every format of every picture equals what `dither INPUT --bmp/--gif/--png` writes with the
// same options, for the classic paths (the window's tables) and the others alike, with one
// worker and with several.
TEST_F(BatchTest, WritesTheBytesOfSingleFileDither) {
    WriteAll(Path("pal.gpl"),
             "GIMP Palette\n0 0 0\n255 255 255\n200 30 90\n20 160 70\n90 90 200\n");
    const QStringList settings[] = {
        {},  // the default: refined 256 with Floyd-Steinberg, as single-file dither's
        {"--levels", "6"},
        {"--palette", "optimal", "--colors", "24", "--ordered-dither", "--optimize-gif-palette",
         "--transparent", "2"},
        {"--levels", "3", "--preserve-exact-colors", "--interlaced", "--comment", "batch"},
        {"--palette", "refined", "--colors", "12", "--dither", "floyd-steinberg",
         "--dither-strength", "0.7"},
        {"--palette-file", Path("pal.gpl"), "--dither", "blue-noise", "--png-compression", "max"},
    };
    int run = 0;
    for (const QStringList& s : settings) {
        SCOPED_TRACE(s.join(' ').toStdString());
        const QString out = QStringLiteral("out%1").arg(run);
        const QString jobs = run++ % 2 ? "1" : "2";
        const CliResult r =
            Cli(QStringList{"dither"} + inputs +
                QStringList{"--out-dir", Path(out), "--format", "png,bmp,gif", "--jobs", jobs} + s);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(Files(out), (QStringList{"a.bmp", "a.gif", "a.png", "b.v2.bmp", "b.v2.gif",
                                           "b.v2.png", "c.bmp", "c.gif", "c.png"}));
        const char* names[] = {"a", "b.v2", "c"};
        for (int i = 0; i < 3; ++i)
            for (const char* ext : {"bmp", "gif", "png"}) {
                const QString file = QStringLiteral("%1/%2.%3").arg(out, names[i], ext);
                EXPECT_EQ(ReadAll(Path(file)), Single(inputs[i], s, ext)) << file.toStdString();
            }
    }
}

// --max-difference (a target every picture meets): each picture gets the choice single-file dither
// makes for it (the first format's size decides), named on its line; a target none can meet fails
// every picture.
TEST_F(BatchTest, MaxDifferenceChoosesPerPictureAndAMissedTargetFails) {
    const CliResult r = Cli(QStringList{"dither"} + inputs +
                            QStringList{"--out-dir", Path("out"), "--format", "gif,png",
                                        "--max-difference", "6", "--viewing", "30"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count("; Chosen: refined "), 3) << r.err.toStdString();
    const char* names[] = {"a", "b.v2", "c"};
    for (int i = 0; i < 3; ++i) {
        const CliResult single = Cli({"dither", inputs[i], "--gif", Path("s.gif"), "--png",
                                      Path("s.png"), "--max-difference", "6", "--viewing", "30"});
        ASSERT_EQ(single.status, 0) << single.err.toStdString();
        const QString chosen = QString::fromUtf8(single.out).section('\n', 0, 0);
        EXPECT_TRUE(chosen.startsWith("Chosen: refined ")) << single.out.toStdString();
        EXPECT_TRUE(r.err.contains(chosen)) << chosen.toStdString();
        for (const char* ext : {"gif", "png"})
            EXPECT_EQ(ReadAll(Path(QStringLiteral("out/%1.%2").arg(names[i], ext))),
                      ReadAll(Path(QStringLiteral("s.%1").arg(ext))))
                << names[i] << ext;
    }
    const CliResult missed =
        Cli(QStringList{"dither"} + inputs +
            QStringList{"--out-dir", Path("none"), "--format", "png", "--max-difference", "0"});
    EXPECT_EQ(missed.status, 1);
    EXPECT_EQ(missed.err.count("no reduction is within a perceived difference of 0.000"), 3)
        << missed.err.toStdString();
    EXPECT_TRUE(Files("none").isEmpty());
}

// The lines on standard error when it is not a terminal: one a picture, then the summary.
// A picture that cannot be read or written fails alone; the others are written, nothing is left
// half-written, and the exit status is 1.
TEST_F(BatchTest, AFailingPictureStopsOnlyItself) {
    WriteAll(Path("in/bad.jpg"), QByteArray("\xFF\xD8\xFF\xE0") + " not really a JPEG");
    WriteAll(Path("in/half.png"), ReadAll(Path("in/a.png")).left(60));
    ASSERT_TRUE(QDir(dir.path()).mkpath("out/c.gif"));  // c's output is a folder: unwritable
    const QStringList all = {inputs[0], Path("in/bad.jpg"), inputs[1], Path("in/half.png"),
                             inputs[2]};
    const CliResult r =
        Cli(QStringList{"dither"} + all + QStringList{"--out-dir", Path("out"), "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty());
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6) << r.err.toStdString();
    const QString a = Path("out/a.gif");
    EXPECT_TRUE(lines.contains(
        QStringLiteral("done %1 -> %2 (%L3 bytes)").arg(inputs[0], a).arg(ReadAll(a).size())))
        << r.err.toStdString();
    for (const QString& failed : {Path("in/bad.jpg"), Path("in/half.png")})
        EXPECT_EQ(lines
                      .filter(QRegularExpression("^failed " + QRegularExpression::escape(failed) +
                                                 ": \\S"))
                      .size(),
                  1)
            << failed.toStdString();
    EXPECT_EQ(
        lines
            .filter(
                QStringLiteral("failed %1: cannot write %2: ").arg(inputs[2], Path("out/c.gif")))
            .size(),
        1)
        << r.err.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("2 done, 0 skipped, 3 failed: %1, %2, %3")
                                .arg(Path("in/bad.jpg"), Path("in/half.png"), inputs[2]));
    // The good pictures written, no temporary file anywhere.
    EXPECT_EQ(Files("out"), (QStringList{"a.gif", "b.v2.gif"}));
    EXPECT_TRUE(QFileInfo(Path("out/c.gif")).isDir());
    EXPECT_EQ(QDir(Path("out/c.gif")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{});
    EXPECT_EQ(QImage(Path("out/b.v2.gif")).size(), QSize(33, 23));
}

// Outputs that exist are kept and reported unless --force; a picture with only some of its
// outputs gets the missing ones.
TEST_F(BatchTest, ExistingOutputsAreKeptUnlessForced) {
    const QStringList base = QStringList{"dither"} + inputs.mid(0, 2) +
                             QStringList{"--out-dir", Path("new/deeper"), "--format", "gif,png"};
    CliResult r = Cli(base);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QByteArray bGif = ReadAll(Path("new/deeper/b.v2.gif"));
    WriteAll(Path("new/deeper/a.gif"), "kept");
    WriteAll(Path("new/deeper/a.png"), "kept too");
    QFile::remove(Path("new/deeper/b.v2.png"));

    r = Cli(base + QStringList{"--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("skipped %1: %2 and %3 exist")
                            .arg(inputs[0], Path("new/deeper/a.gif"), Path("new/deeper/a.png")));
    EXPECT_TRUE(lines[1].startsWith(
        QStringLiteral("done %1 -> %2 (").arg(inputs[1], Path("new/deeper/b.v2.png"))));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("; kept %1").arg(Path("new/deeper/b.v2.gif"))));
    EXPECT_EQ(lines[2], "1 done, 1 skipped, 0 failed");
    EXPECT_EQ(ReadAll(Path("new/deeper/a.gif")), "kept");
    EXPECT_EQ(ReadAll(Path("new/deeper/b.v2.gif")), bGif);
    EXPECT_EQ(ReadAll(Path("new/deeper/b.v2.png")), Single(inputs[1], {}, "png"));

    r = Cli(base + QStringList{"--force"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith("2 done, 0 skipped, 0 failed\n")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(Path("new/deeper/a.gif")), Single(inputs[0], {}, "gif"));
    EXPECT_EQ(ReadAll(Path("new/deeper/a.png")), Single(inputs[0], {}, "png"));
}

// "-" reads the picture from standard input (its outputs named stdin); --out-dir - writes the
// one file to standard output, and only it.
TEST_F(BatchTest, StandardInputAndOutput) {
    CliResult r = Cli({"dither", "-", "--out-dir", Path("o"), "--format", "bmp"}, inputs[1]);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(Files("o"), QStringList{"stdin.bmp"});
    EXPECT_EQ(ReadAll(Path("o/stdin.bmp")), Single(inputs[1], {}, "bmp"));

    struct Case {
        QString input, stdinPath, ext;
    };
    const Case cases[] = {
        {inputs[0], {}, "png"},
        {inputs[2], {}, "gif"},
        {"-", inputs[0], "gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.input + " " + c.ext).toStdString());
        r = Cli({"dither", c.input, "--out-dir", "-", "--format", c.ext, "--palette", "optimal"},
                c.stdinPath);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString source = c.input == "-" ? c.stdinPath : c.input;
        EXPECT_EQ(r.out, Single(source, {"--palette", "optimal"}, c.ext.toLatin1().constData()));
        EXPECT_TRUE(r.err.contains(QStringLiteral("done %1 -> standard output (%L2 bytes)")
                                       .arg(c.input)
                                       .arg(r.out.size())))
            << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Path("-")));

    // A picture that cannot be read: nothing on standard output.
    WriteAll(Path("bad.gif"), "GIF89a and nothing else");
    r = Cli({"dither", "-", "--out-dir", "-"}, Path("bad.gif"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("failed -: ")) << r.err.toStdString();
}

// Usage errors are found before any work: exit 2, one line, no folder made, nothing written.
TEST_F(BatchTest, UsageErrorsStopBeforeAnyWork) {
    ASSERT_TRUE(QFile::copy(inputs[1], Path("in/a.jpg")));
    const QString out = Path("never");
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{inputs[0], Path("in/a.jpg"), "--out-dir", out},
         QStringLiteral("%1 and %2 would both write %3/a.*").arg(inputs[0], Path("in/a.jpg"), out)},
        {{inputs[0], inputs[0], "--out-dir", out}, "would both write"},
        {{"-", inputs[0], "--out-dir", out}, "'-' (standard input) must be the only INPUT"},
        {{inputs[0], "--out-dir", "-", "--format", "gif,png"}, "--out-dir - writes one INPUT"},
        {{inputs[0], inputs[1], "--out-dir", "-"}, "--out-dir - writes one INPUT"},
        {{inputs[0], "--out-dir", out, "--format", "gif,tiff"}, "--format must list"},
        {{inputs[0], "--out-dir", out, "--jobs", "0"}, "--jobs must be"},
        {{inputs[0], "--out-dir", out, "--jobs", "65"}, "--jobs must be"},
        {{inputs[0], "--out-dir", out, "--gif", Path("x.gif")}, "--out-dir names the files"},
        {{inputs[0], "--out-dir", out, "--timings"}, "--timings and --measure"},
        {{inputs[0], "--out-dir", out, "--palette", "refined", "--dither", "ordered"},
         "--dither ordered"},
        {{inputs[0], inputs[1], "--gif", Path("x.gif")}, "several need --out-dir"},
        {{inputs[0], "--force", "--gif", Path("x.gif")}, "need --out-dir"},
        {{inputs[0], "--suffix", "-8", "--gif", Path("x.gif")}, "--suffix names the files"},
        {{"-", "--suffix", "-8"}, "'-' (standard input) needs --out-dir"},
        {{inputs[0], "--suffix", "", "--format", "png"}, "would be written over itself"},
        {{"--out-dir", out}, "needs an INPUT"},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const CliResult r = Cli(QStringList{"dither"} + c.args);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
        EXPECT_EQ(r.err.count('\n'), 1) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("palettelab: ")) << what;
        EXPECT_TRUE(r.err.contains(c.message)) << what << "\n" << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(QFileInfo::exists(Path("x.gif")));

    // A folder that cannot be made is a failure (1), found before any picture is read.
    WriteAll(Path("file"), "x");
    const CliResult r = Cli({"dither", inputs[0], "--out-dir", Path("file/sub")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("palettelab: cannot write " + Path("file/sub")))
        << r.err.toStdString();
}

// On a terminal the progress is one line redrawn in place (pictures done of all, the rate, the
// time left), failures above it, the summary last.
TEST_F(BatchTest, ProgressBarOnATerminal) {
    if (!QFileInfo::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) for a terminal";
    WriteAll(Path("in/bad.gif"), "GIF89a and nothing else");
    QString command = Quote(QStringLiteral(PALETTELAB_BINARY)) + " dither";
    for (const QString& a : inputs + QStringList{Path("in/bad.gif"), "--out-dir", Path("t")})
        command += ' ' + Quote(a);
    const QString cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM script -qec " +
                        Quote(command) + " /dev/null >" + Quote(Path("tty.txt")) + " </dev/null";
    const int raw = std::system(cmd.toLocal8Bit().constData());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    const QString text = QString::fromLocal8Bit(ReadAll(Path("tty.txt")));
    EXPECT_TRUE(
        text.contains(QRegularExpression("\\r\\x1b\\[K\\[=+>? *\\] 4/4 pictures +[0-9.]+/s "
                                         "+0:00 left")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("failed " + Path("in/bad.gif") + ": ")) << text.toStdString();
    EXPECT_FALSE(text.contains("done ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("3 done, 0 skipped, 1 failed: " + Path("in/bad.gif") + "\r\n"))
        << text.toStdString();
    // The picture being reduced is named on the bar.
    EXPECT_TRUE(text.contains(QRegularExpression("pictures( .*)?  (a\\.png|b\\.v2\\.jpg|c)\\r")))
        << text.toStdString();

    // A second run skips everything, and says why once.
    std::system(cmd.toLocal8Bit().constData());
    const QString again = QString::fromLocal8Bit(ReadAll(Path("tty.txt")));
    EXPECT_TRUE(
        again.endsWith("0 done, 3 skipped (outputs exist; --force replaces them), 1 "
                       "failed: " +
                       Path("in/bad.gif") + "\r\n"))
        << again.toStdString();
    EXPECT_FALSE(again.contains("skipped " + inputs[0])) << again.toStdString();
}

// --suffix writes each output beside its input, with the bytes of single-file dither;
// --skip-if-larger skips a picture whose file would outgrow its input and writes the others.
TEST_F(BatchTest, SuffixBesideTheInputsAndSkipIfLarger) {
    CliResult r = Cli(QStringList{"dither"} + inputs +
                      QStringList{"--suffix", "-8bit", "--format", "gif,png", "--levels", "4"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString outputs[] = {Path("in/a-8bit.gif"), Path("in/sub/b.v2-8bit.gif"),
                               Path("in/c-8bit.gif")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadAll(outputs[i]), Single(inputs[i], {"--levels", "4"}, "gif")) << i;
        QString png = outputs[i];
        png.replace(".gif", ".png");
        EXPECT_EQ(ReadAll(png), Single(inputs[i], {"--levels", "4"}, "png")) << i;
    }
    EXPECT_EQ(Files("in"),
              (QStringList{"a-8bit.gif", "a-8bit.png", "a.png", "c", "c-8bit.gif", "c-8bit.png"}));

    // A flat picture as a PNG of a few bytes: its 8-bit DIB (a 1 KB colour table) is larger.
    QImage flat(40, 40, QImage::Format_RGB32);
    flat.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(flat.save(Path("in/flat.png"), "PNG"));
    r = Cli({"dither", Path("in/flat.png"), inputs[2], "--out-dir", Path("small"), "--format",
             "bmp", "--skip-if-larger", "--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("skipped %1: %2 would be ")
                                        .arg(Path("in/flat.png"), Path("small/flat.bmp"))))
        << r.err.toStdString();
    EXPECT_TRUE(lines[0].contains("larger than the input")) << r.err.toStdString();
    EXPECT_TRUE(lines[1].startsWith("done " + inputs[2])) << r.err.toStdString();
    EXPECT_EQ(lines[2], "1 done, 1 skipped, 0 failed");
    EXPECT_EQ(Files("small"), QStringList{"c.bmp"});
    EXPECT_EQ(ReadAll(Path("small/c.bmp")), Single(inputs[2], {}, "bmp"));
}

// The time left weighs the pictures by their files' sizes: after a small file, a large one still
// to come is not taken for another small one.
TEST(BatchProgress, SecondsLeftFromTheBytesReduced) {
    struct Case {
        double elapsed;
        int64_t done, left;
        double seconds;
    };
    const Case cases[] = {
        {2.0, 1000, 9000, 18.0},                          // a tenth of the work in 2 s
        {2.0, 9000, 1000, 2.0 / 9}, {5.0, 1000, 0, 0.0},  // nothing left
        {0.0, 0, 1000, -1},                               // nothing to go on yet
        {3.0, 0, 1000, -1},                               // only skipped or failed pictures so far
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Batch::SecondsLeft(c.elapsed, c.done, c.left), c.seconds, 1e-9)
            << c.elapsed << " " << c.done << " " << c.left;
}

TEST(BatchNames, OutputNameDropsTheLastExtensionOnly) {
    const char* cases[][2] = {
        {"photo.jpg", "photo"},   {"a/b/photo.v2.JPG", "photo.v2"}, {"noext", "noext"},
        {"dir.d/noext", "noext"}, {".hidden", ".hidden"},           {"-", "stdin"},
    };
    for (const auto& c : cases) EXPECT_EQ(Batch::OutputName(c[0]), c[1]) << c[0];
}

}  // namespace
