// `compare` on a picture with alpha: the ways with alpha keep it, the others see the picture over
// black, every file is the one `dither` writes for the same settings, every figure is the worse
// of the black and white composites, and the report shows a checkerboard under clear pixels only
// for such a picture.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

#include "app/ProgramRun.h"
#include "app/compare/CompareReport.h"
#include "support/AlphaPictures.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"
#include "support/TempDir.h"

namespace {

// c over the matte m at alpha a, rounded halves up: the composites the figures compare.
int Over(int c, int a, int m) {
    return (c * a + m * (255 - a) + 127) / 255;
}

// PSNR over RGB of two RGBA pictures (4 bytes a pixel, red first) both laid over the matte.
double PsnrOver(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int matte) {
    double squared = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const double d = Over(a[i + c], a[i + 3], matte) - Over(b[i + c], b[i + 3], matte);
            squared += d * d;
        }
    if (squared == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (squared / double(a.size() / 4 * 3)));
}

class CompareCommandAlpha : public testing::Test {
  protected:
    void SetUp() override {
        const AlphaTestPicture icon = MakeAlphaIcon(48, 7);
        QImage rgba(icon.width, icon.height, QImage::Format_ARGB32);
        QImage opaque(icon.width, icon.height, QImage::Format_ARGB32);
        QImage rgb(icon.width, icon.height, QImage::Format_RGB32);
        for (int32_t y = 0; y < icon.height; ++y)
            for (int32_t x = 0; x < icon.width; ++x) {
                const uint8_t* p = icon.at(x, y);
                rgba.setPixel(x, y, qRgba(p[2], p[1], p[0], p[3]));
                opaque.setPixel(x, y, qRgba(p[2], p[1], p[0], 255));
                rgb.setPixel(x, y, qRgb(p[2], p[1], p[0]));
                source.insert(source.end(), {p[2], p[1], p[0], p[3]});
            }
        ASSERT_TRUE(rgba.save(Path("icon.png"), "PNG"));
        // The same colours declaring alpha but all opaque, and without alpha at all, under one
        // name (the report's title shows it).
        for (const char* folder : {"opaque", "rgb"}) ASSERT_TRUE(QDir().mkpath(Path(folder)));
        ASSERT_TRUE(opaque.save(Path("opaque/pic.png"), "PNG"));
        ASSERT_TRUE(rgb.save(Path("rgb/pic.png"), "PNG"));
    }
    QString Path(const std::string& name) const { return QString::fromStdString(dir.File(name)); }

    TempDir dir;
    QString scratch = QString::fromStdString(dir.path().string());
    std::vector<uint8_t> source;  // the icon's RGBA
};

}  // namespace

TEST_F(CompareCommandAlpha, WaysKeepOrFlattenAlphaAsDitherDoes) {
    struct Case {
        const char* method;
        QStringList dither;
        bool keepsAlpha;
    };
    const Case cases[] = {
        {"refined", {"--palette", "refined", "--dither", "none"}, true},
        {"refined+floyd-steinberg", {"--palette", "refined", "--dither", "floyd-steinberg"}, true},
        {"refined+blue-noise+preserve",
         {"--palette", "refined", "--dither", "blue-noise", "--preserve-exact-colors"},
         true},
        {"refined+atkinson", {"--palette", "refined", "--dither", "atkinson"}, false},
        {"refined+perceptual", {"--palette", "refined", "--distance", "perceptual"}, false},
        {"optimal", {"--palette", "optimal"}, false},
        {"halftone-6", {"--levels", "6"}, false},
    };
    QStringList methods;
    for (const Case& c : cases) methods << QString::fromLatin1(c.method);
    const QString report = Path("report");
    const CliRun compared = RunCli({"compare", Path("icon.png"), "--colors", "24", "--methods",
                                    methods.join(','), "--json", "--report", report},
                                   scratch);
    ASSERT_EQ(compared.status, 0) << compared.err.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(compared.out.toUtf8()).object();
    EXPECT_TRUE(doc[QStringLiteral("alpha")].toBool());
    const QJsonArray rows = doc[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.method);
        const QJsonObject row = rows[qsizetype(i)].toObject();
        // The files `dither` writes for the same settings (the PNG at compare's setting).
        const CliRun dithered =
            RunCli(QStringList{"dither", Path("icon.png"), "--colors", "24"} + c.dither +
                       QStringList{"--png-compression", "fast", "--png", Path("d.png"), "--gif",
                                   Path("d.gif"), "--bmp", Path("d.bmp")},
                   scratch);
        ASSERT_EQ(dithered.status, 0) << dithered.err.toStdString();
        const QString whole =
            report + '/' + CompareReport::PictureName(i, QString::fromLatin1(c.method), false);
        EXPECT_EQ(FileBytes::ReadAll(whole), FileBytes::ReadAll(Path("d.png")));
        EXPECT_EQ(row[QStringLiteral("pngBytes")].toInteger(), QFileInfo(Path("d.png")).size());
        EXPECT_EQ(row[QStringLiteral("gifBytes")].toInteger(), QFileInfo(Path("d.gif")).size());
        EXPECT_EQ(row[QStringLiteral("bmpBytes")].toInteger(), QFileInfo(Path("d.bmp")).size());

        // Read back by Pillow with alpha: the ways with alpha keep clear and opaque pixels
        // exactly, the others are opaque.
        const PillowDecode::Image png = PillowDecode::DecodeRgba(whole.toStdString());
        ASSERT_TRUE(png.ok()) << png.error;
        ASSERT_EQ(png.rgb.size(), source.size());
        int partial = 0;
        for (size_t p = 3; p < source.size(); p += 4) {
            if (!c.keepsAlpha) {
                ASSERT_EQ(png.rgb[p], 255) << p / 4;
            } else if (source[p] == 0 || source[p] == 255) {
                ASSERT_EQ(png.rgb[p], source[p]) << p / 4;
            } else {
                partial += png.rgb[p] != 0 && png.rgb[p] != 255;
            }
        }
        if (c.keepsAlpha) {
            EXPECT_GT(partial, 0);
        }

        // The figures: the worse of the result and the icon laid over black and over white.
        const double overBlack = PsnrOver(png.rgb, source, 0);
        const double overWhite = PsnrOver(png.rgb, source, 255);
        EXPECT_NEAR(row[QStringLiteral("psnr")].toDouble(), std::min(overBlack, overWhite), 1e-9)
            << overBlack << " over black, " << overWhite << " over white";
        // Flattening loses the clear background: over white it shows as a dark one.
        if (!c.keepsAlpha) {
            EXPECT_LT(overWhite + 5, overBlack);
        }
    }
}

// Without alpha the page is the page it was; with it, the crops of the same page lie over a
// checkerboard, the original keeps its alpha and the crops of the ways with alpha keep theirs.
TEST_F(CompareCommandAlpha, ReportCheckerboardOnlyForAlpha) {
    const QStringList methods = {"--methods", "refined,optimal", "--colors", "16"};
    for (const char* name : {"icon", "opaque", "rgb"}) {
        const std::string input =
            std::string(name) == "icon" ? "icon.png" : name + std::string("/pic.png");
        const CliRun run = RunCli(
            QStringList{"compare", Path(input), "--report", Path(name + std::string("/report"))} +
                methods,
            scratch);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err.toStdString();
        EXPECT_EQ(run.out.contains("with alpha"), std::string(name) == "icon") << name;
    }
    const auto read = [&](const char* folder, const char* file) {
        return FileBytes::ReadAll(Path(folder) + "/report/" + QString::fromLatin1(file));
    };
    // An opaque picture declaring alpha and one without it make the same page and pictures.
    const QStringList files = QDir(Path("rgb/report")).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(QDir(Path("opaque/report")).entryList(QDir::Files, QDir::Name), files);
    for (const QString& f : files) {
        if (f == "index.html") continue;  // below: it holds the times of one run
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(read("opaque", f.toLatin1().constData()), read("rgb", f.toLatin1().constData()));
    }
    // The pages: the same style and the same crops, times and what follows from them aside.
    const auto steady = [&](const char* folder) {
        QString page = QString::fromUtf8(read(folder, "index.html"));
        const qsizetype crops = page.indexOf("<h2>The most detailed");
        EXPECT_GT(crops, 0);
        page = page.left(page.indexOf("</style>")) + page.mid(crops);
        page.remove("<span class=\"tag tf\">fastest</span>");
        return page;
    };
    EXPECT_EQ(steady("opaque"), steady("rgb"));
    const QString opaquePage = QString::fromUtf8(read("rgb", "index.html"));
    const QString alphaPage = QString::fromUtf8(read("icon", "index.html"));
    for (const char* mark : {"conic-gradient", "crops alpha", "checkerboard"}) {
        EXPECT_FALSE(opaquePage.contains(mark)) << mark;
        EXPECT_TRUE(alphaPage.contains(mark)) << mark;
    }
    // The original and its crops keep the icon's alpha; the crop of the way with alpha keeps
    // its clear pixels, the flattened way's crop has none.
    const PillowDecode::Image original =
        PillowDecode::DecodeRgba((Path("icon/report") + "/original.png").toStdString());
    ASSERT_TRUE(original.ok()) << original.error;
    EXPECT_EQ(original.rgb, source);
    const auto clearPixels = [&](const QString& file) {
        const PillowDecode::Image crop =
            PillowDecode::DecodeRgba((Path("icon/report") + '/' + file).toStdString());
        EXPECT_TRUE(crop.ok()) << crop.error;
        int clear = 0;
        for (size_t p = 3; p < crop.rgb.size(); p += 4) clear += crop.rgb[p] == 0;
        return clear;
    };
    EXPECT_GT(clearPixels(CompareReport::PictureName(0, QString(), true)), 0);
    EXPECT_GT(clearPixels(CompareReport::PictureName(0, "refined", true)), 0);
    EXPECT_EQ(clearPixels(CompareReport::PictureName(1, "optimal", true)), 0);
}
