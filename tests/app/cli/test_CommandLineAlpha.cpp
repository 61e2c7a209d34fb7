// `dither` on pictures with alpha: the PNG keeps it, the GIF gets one transparent index by the
// threshold (and the matte), and the settings without a way with alpha, the classic ones above
// all, see the picture laid over black exactly as before.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "app/ProgramRun.h"
#include "support/AlphaPictures.h"
#include "support/FileBytes.h"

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
