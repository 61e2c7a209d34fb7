// `dither` on pictures with alpha: the PNG keeps it, the GIF gets one transparent index by the
// threshold (and the matte), and the settings without a way with alpha, the classic ones above
// all, see the picture laid over black exactly as before.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <set>

#include "app/ProgramRun.h"
#include "app/files/PictureFile.h"
#include "imaging/StdPicture.h"
#include "support/AlphaPictures.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"

namespace {

class CommandLineAlpha : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const AlphaTestPicture icon = MakeAlphaIcon(64, 5);
        QImage rgba(icon.width, icon.height, QImage::Format_ARGB32);
        QImage black(icon.width, icon.height, QImage::Format_RGB32);
        for (int32_t y = 0; y < icon.height; ++y)
            for (int32_t x = 0; x < icon.width; ++x) {
                const uint8_t* p = icon.at(x, y);
                rgba.setPixel(x, y, qRgba(p[2], p[1], p[0], p[3]));
                // Over black as the readers made it: c * a / 255, rounded.
                auto over = [&](int c) { return (p[c] * p[3] + 127) / 255; };
                black.setPixel(x, y, qRgb(over(2), over(1), over(0)));
            }
        ASSERT_TRUE(rgba.save(Path("icon.png"), "PNG"));
        ASSERT_TRUE(black.save(Path("flat.png"), "PNG"));
        source_ = rgba;
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    CliRun Run(QStringList args) { return RunCli(QStringList{"dither"} + args, dir_.path()); }

    QTemporaryDir dir_;
    QImage source_;
};

}  // namespace

TEST_F(CommandLineAlpha, PngKeepsAlphaClearAndOpaqueExactly) {
    for (const char* way : {"none", "floyd-steinberg", "blue-noise"}) {
        SCOPED_TRACE(way);
        const CliRun run = Run({Path("icon.png"), "--palette", "refined", "--colors", "32",
                                "--dither", way, "--png", Path("out.png")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QImage out(Path("out.png"));
        ASSERT_FALSE(out.isNull());
        out = out.convertToFormat(QImage::Format_ARGB32);
        int partial = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const int a = qAlpha(source_.pixel(x, y)), got = qAlpha(out.pixel(x, y));
                if (a == 0 || a == 255)
                    ASSERT_EQ(got, a) << x << "," << y;
                else
                    partial += got != 0 && got != 255;
            }
        EXPECT_GT(partial, 0);
    }
}

// The classic settings and the palettes and dithers without a way with alpha see the picture
// over black: the very files the picture flattened beforehand gives. (The default, refined with
// Floyd-Steinberg, keeps alpha.)
TEST_F(CommandLineAlpha, OtherSettingsSeeThePictureOverBlackAsBefore) {
    const QStringList settings[] = {
        {"--palette", "halftone"},
        {"--palette", "optimal", "--colors", "16"},
        {"--palette", "refined", "--colors", "16", "--dither", "atkinson"},
        {"--palette", "median-cut", "--colors", "16"},
    };
    for (const QStringList& s : settings) {
        SCOPED_TRACE(s.join(' ').toStdString());
        for (const char* in : {"icon", "flat"}) {
            const QString name = QString::fromLatin1(in);
            const CliRun run = Run(
                QStringList{Path(name + ".png")} + s +
                QStringList{"--png", Path(name + ".out.png"), "--gif", Path(name + ".out.gif")});
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
        }
        EXPECT_EQ(FileBytes::ReadAll(Path("icon.out.png")),
                  FileBytes::ReadAll(Path("flat.out.png")));
        EXPECT_EQ(FileBytes::ReadAll(Path("icon.out.gif")),
                  FileBytes::ReadAll(Path("flat.out.gif")));
    }
}

// A GIF with a transparent index, on a screen whose background is not black: every way that
// does not keep alpha (the classic settings, the other palettes and dithers, the BMP beside an
// alpha PNG) gives the files of the picture read without alpha, its background showing through;
// the refined PNG keeps the transparent index clear, as Pillow reads it.
TEST_F(CommandLineAlpha, GifTransparentIndex) {
    ASSERT_EQ(Run({Path("icon.png"), "--palette", "refined", "--colors", "16", "--dither", "none",
                   "--gif", Path("t.gif")})
                  .status,
              0);
    QByteArray gif = FileBytes::ReadAll(Path("t.gif"));
    ASSERT_GT(gif.size(), 13);
    gif[11] = char(3);  // the screen's background: an opaque entry, not black
    FileBytes::WriteAll(Path("t.gif"), gif);
    {
        const PictureFile::Loaded plain = PictureFile::Load(Path("t.gif"), true);
        ASSERT_TRUE(plain.value);
        const Bitmap& b = *plain.value->Handle();
        QImage flat(b.bits(), b.width(), b.height(), b.stride(), QImage::Format_RGB32);
        ASSERT_TRUE(flat.save(Path("tflat.png"), "PNG"));
    }
    const QStringList settings[] = {
        {"--palette", "halftone"},
        {"--palette", "optimal", "--colors", "16"},
        {"--palette", "refined", "--colors", "16", "--dither", "atkinson"},
        {"--palette", "refined", "--colors", "16"},  // keeps alpha: only the BMP is compared
    };
    for (const QStringList& s : settings) {
        SCOPED_TRACE(s.join(' ').toStdString());
        for (const char* in : {"t.gif", "tflat.png"}) {
            const QString out = Path(QString::fromLatin1(in) + ".out");
            const CliRun run = Run(
                QStringList{Path(QString::fromLatin1(in))} + s +
                QStringList{"--png", out + ".png", "--gif", out + ".gif", "--bmp", out + ".bmp"});
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
        }
        const bool keepsAlpha = &s == &settings[3];
        for (const char* ext : {".bmp", ".png", ".gif"}) {
            if (keepsAlpha && ext != std::string(".bmp")) continue;
            EXPECT_EQ(FileBytes::ReadAll(Path(QStringLiteral("t.gif.out") + ext)),
                      FileBytes::ReadAll(Path(QStringLiteral("tflat.png.out") + ext)))
                << ext;
        }
    }
    const PillowDecode::Image in = PillowDecode::DecodeRgba(Path("t.gif").toStdString());
    const PillowDecode::Image out = PillowDecode::DecodeRgba(Path("t.gif.out.png").toStdString());
    ASSERT_TRUE(in.ok() && out.ok()) << in.error << out.error;
    ASSERT_EQ(in.rgb.size(), out.rgb.size());
    int clear = 0;
    for (size_t i = 3; i < in.rgb.size(); i += 4) {
        ASSERT_EQ(out.rgb[i], in.rgb[i]) << i / 4;
        clear += in.rgb[i] == 0;
    }
    EXPECT_GT(clear, 0);
}

// The GIF: alpha below the threshold transparent, the rest opaque in its own colour or over the
// matte.
TEST_F(CommandLineAlpha, GifThresholdAndMatte) {
    struct Case {
        QStringList extra;
        int threshold;
        bool matteWhite;
    };
    const Case cases[] = {{{}, 128, false},
                          {{"--alpha-threshold", "10"}, 10, false},
                          {{"--alpha-threshold", "200", "--matte", "#ffffff"}, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const CliRun run = Run(QStringList{Path("icon.png"), "--palette", "refined", "--colors",
                                           "255", "--gif", Path("out.gif")} +
                               c.extra);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QImage out(Path("out.gif"));
        ASSERT_FALSE(out.isNull());
        out = out.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const QRgb s = source_.pixel(x, y), got = out.pixel(x, y);
                const int a = qAlpha(s);
                ASSERT_EQ(qAlpha(got), a < c.threshold ? 0 : 255) << x << "," << y;
                if (a < c.threshold || a == 255) continue;
                // A partial pixel shown opaque: its own colour, or laid over the matte; the
                // palette holds every colour of this icon within a few levels.
                const int m = c.matteWhite ? 255 : -1;
                auto want = [&](int v) { return m < 0 ? v : (v * a + m * (255 - a) + 127) / 255; };
                EXPECT_NEAR(qGreen(got), want(qGreen(s)), 12) << x << "," << y;
            }
    }
}

TEST_F(CommandLineAlpha, RefusesBadThresholdAndMatte) {
    for (const QStringList& bad :
         {QStringList{"--alpha-threshold", "256"}, QStringList{"--alpha-threshold", "x"},
          QStringList{"--matte", "fff"}, QStringList{"--matte", "#12345g"}}) {
        const CliRun run = Run(QStringList{Path("icon.png"), "--gif", Path("x.gif")} + bad);
        EXPECT_EQ(run.status, 2) << bad.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(Path("x.gif")));
    }
}

// The batch makes of a picture with alpha the very files `dither` makes: alpha kept in the PNG,
// one transparent index in the GIF, the BMP over the matte; and a classic setting flattens it
// there as in `dither`. One and two workers alike.
TEST_F(CommandLineAlpha, BatchWritesTheFilesOfDither) {
    const QStringList settings[] = {
        {"--palette", "refined", "--colors", "24", "--dither", "none"},
        {"--palette", "refined", "--colors", "24", "--dither", "floyd-steinberg",
         "--dither-strength", "0.8", "--alpha-threshold", "60"},
        {"--palette", "refined", "--colors", "40", "--dither", "blue-noise", "--matte", "#3080c0"},
        {"--palette", "optimal", "--colors", "16"},
    };
    int run = 0;
    for (const QStringList& s : settings) {
        SCOPED_TRACE(s.join(' ').toStdString());
        const QString dir = Path(QStringLiteral("batch%1").arg(run));
        const CliRun batch =
            Run(QStringList{Path("icon.png"), Path("flat.png"), "--out-dir", dir, "--format",
                            "bmp,gif,png", "--jobs", run++ % 2 ? "1" : "2"} +
                s);
        ASSERT_EQ(batch.status, 0) << batch.err.toStdString();
        for (const char* ext : {"bmp", "gif", "png"}) {
            const QString single = Path(QStringLiteral("single.") + ext);
            const CliRun one =
                Run(QStringList{Path("icon.png"), QStringLiteral("--") + ext, single} + s);
            ASSERT_EQ(one.status, 0) << one.err.toStdString();
            EXPECT_EQ(FileBytes::ReadAll(dir + "/icon." + ext), FileBytes::ReadAll(single)) << ext;
        }
    }
    // The alpha is there: the refined PNG's clear pixels are those of the icon.
    QImage png(Path("batch0/icon.png"));
    ASSERT_FALSE(png.isNull());
    png = png.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(png.pixel(source_.width() / 2, source_.height() / 2)), 255);
}

// --skip-if-larger weighs the files made with alpha before writing any, in `dither` and in the
// batch; --max-difference, which has no figure for transparency, refuses the picture in one line
// and writes nothing.
TEST_F(CommandLineAlpha, SkipIfLargerAndMaxDifference) {
    // A flat picture, half clear, as a PNG of a few hundred bytes: its 8-bit DIB (a 1 KB colour
    // table) is larger. The icon's PNG, whose clear pixels carry random colours, is larger than
    // its reductions.
    QImage tiny(40, 40, QImage::Format_ARGB32);
    tiny.fill(qRgba(200, 40, 30, 255));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x) tiny.setPixel(x, y, qRgba(0, 0, 0, 0));
    ASSERT_TRUE(tiny.save(Path("tiny.png"), "PNG"));
    CliRun run = Run({Path("tiny.png"), "--colors", "8", "--png", Path("s.png"), "--bmp",
                      Path("s.bmp"), "--skip-if-larger"});
    EXPECT_EQ(run.status, 98) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("nothing written: the DIB would be")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("s.png")) || QFile::exists(Path("s.bmp")));
    run = Run({Path("tiny.png"), "--colors", "8", "--out-dir", Path("sk"), "--format", "png,bmp",
               "--skip-if-larger"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("larger than the input")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("sk/tiny.png")));
    run = Run({Path("icon.png"), "--colors", "8", "--png", Path("s.png"), "--skip-if-larger"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const CliRun plain = Run({Path("icon.png"), "--colors", "8", "--png", Path("p.png")});
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(FileBytes::ReadAll(Path("s.png")), FileBytes::ReadAll(Path("p.png")));

    for (const QStringList& extra : {QStringList{"--png", Path("m.png")},
                                     QStringList{"--out-dir", Path("md"), "--format", "png"}}) {
        run = Run(QStringList{Path("icon.png"), "--max-difference", "2"} + extra);
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("--max-difference does not judge pictures with transparency"))
            << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(Path("m.png")) || QFile::exists(Path("md/icon.png")));
    }
}

// A palette file with alpha (a palette PNG with tRNS): a picture with alpha maps onto its entries,
// alpha and all, clear and opaque pixels kept exactly; an opaque picture, and a .gpl palette
// (which has no alpha), take the palette as before, the picture over black.
TEST_F(CommandLineAlpha, PaletteFileWithAlpha) {
    // Four entries: clear, half-transparent grey, opaque red and opaque green; and the same
    // colours as a palette read without alpha would see them.
    QImage pal(4, 1, QImage::Format_Indexed8);
    pal.setColorTable({qRgba(0, 0, 0, 0), qRgba(128, 128, 128, 128), qRgba(220, 40, 30, 255),
                       qRgba(40, 200, 60, 255)});
    for (int x = 0; x < 4; ++x) pal.setPixel(x, 0, uint(x));
    ASSERT_TRUE(pal.save(Path("pal.png"), "PNG"));
    FileBytes::WriteAll(Path("pal.gpl"), "GIMP Palette\n0 0 0\n64 64 64\n220 40 30\n40 200 60\n");

    const CliRun run = Run({Path("icon.png"), "--palette-file", Path("pal.png"), "--dither",
                            "floyd-steinberg", "--png", Path("a.png")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const PillowDecode::Image out = PillowDecode::DecodeRgba(Path("a.png").toStdString());
    ASSERT_TRUE(out.ok()) << out.error;
    std::set<uint32_t> allowed;
    for (int x = 0; x < 4; ++x) {
        const QRgb c = pal.pixel(x, 0);
        allowed.insert(qAlpha(c) == 0 ? 0u : uint32_t(c));
    }
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const uint8_t* p = &out.rgb[(size_t(y) * size_t(out.width) + size_t(x)) * 4];
            const uint32_t argb = p[3] == 0 ? 0u : qRgba(p[0], p[1], p[2], p[3]);
            ASSERT_TRUE(allowed.count(argb)) << x << "," << y;
            const int a = qAlpha(source_.pixel(x, y));
            if (a == 0 || a == 255) {
                ASSERT_EQ(p[3], a) << x << "," << y;
            }
        }

    // Without alpha to keep, the palette is what it always was: its colours over black.
    FileBytes::WriteAll(Path("palflat.gpl"),
                        "GIMP Palette\n0 0 0\n64 64 64\n220 40 30\n40 200 60\n");
    struct Case {
        const char* input;
        const char* palette;
        const char* sameAsInput;
        const char* sameAsPalette;
    };
    for (const Case& c : {Case{"flat.png", "pal.png", "flat.png", "palflat.gpl"},
                          Case{"icon.png", "pal.gpl", "flat.png", "pal.gpl"}}) {
        SCOPED_TRACE(std::string(c.input) + " " + c.palette);
        for (int i = 0; i < 2; ++i) {
            const CliRun r = Run({Path(i ? c.sameAsInput : c.input), "--palette-file",
                                  Path(i ? c.sameAsPalette : c.palette), "--dither", "none",
                                  "--png", Path(QStringLiteral("o%1.png").arg(i)), "--gif",
                                  Path(QStringLiteral("o%1.gif").arg(i))});
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
        }
        EXPECT_EQ(FileBytes::ReadAll(Path("o0.png")), FileBytes::ReadAll(Path("o1.png")));
        EXPECT_EQ(FileBytes::ReadAll(Path("o0.gif")), FileBytes::ReadAll(Path("o1.gif")));
    }
}
