// The report page ranks by the perceived difference: its "Best quality" card, its table's order
// and its note follow that figure, whatever the per-pixel figures say.
#include "app/compare/CompareReport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

Compare::Row RowOf(const char* method, double meanDeltaE00, double perceived, double psnr) {
    Compare::Row row;
    row.method = QString::fromLatin1(method);
    row.colorsUsed = 64;
    row.quality.meanDeltaE00 = meanDeltaE00;
    row.quality.perceivedDeltaE = perceived;
    row.quality.perceivedDeltaE95 = 2 * perceived;
    row.quality.psnr = psnr;
    row.quality.viewingPpd = 40;
    row.gifBytes = 1000 + int64_t(perceived * 100);
    row.bmpBytes = 5000;
    row.pngBytes = 900;
    return row;
}

TEST(CompareReport, BestQualityCardFollowsTheLowestPerceivedDifference) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    cDIB picture;
    ASSERT_TRUE(picture.Create(40, 30, 32));
    for (int32_t y = 0; y < picture.Height(); ++y)
        for (int32_t x = 0; x < picture.Width() * 4; ++x)
            picture.lpBits()[y * picture.BytesPerScanline() + x] = uint8_t(x * 3 + y);
    // The plain way is best per pixel (mean ΔE00 and PSNR); the diffused one is best as seen.
    struct Case {
        double plainSeen, diffusedSeen;
        const char* best;
    };
    for (const Case& c :
         {Case{1.28, 0.37, "refined+floyd-steinberg"}, Case{0.30, 0.37, "refined"}}) {
        const std::vector<Compare::Row> rows = {
            RowOf("halftone-6", 4.0, 7.13, 28.0),
            RowOf("refined", 1.83, c.plainSeen, 41.0),
            RowOf("refined+floyd-steinberg", 2.48, c.diffusedSeen, 36.0),
        };
        CompareReport::Page page;
        page.inputName = "gradient.png";
        page.viewingPpd = 25;
        page.cropWidth = page.cropHeight = 16;
        QString failed;
        ASSERT_TRUE(CompareReport::Write(dir.path(), page, picture, rows, &failed).ok())
            << failed.toStdString();
        QFile file(dir.filePath("index.html"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        const QRegularExpressionMatch card =
            QRegularExpression("Best quality</div><div class=\"v\">([^<]+)</div>").match(html);
        ASSERT_TRUE(card.hasMatch());
        EXPECT_EQ(card.captured(1), QString::fromLatin1(c.best));
        // The table lists it first, and the page says at which viewing condition.
        const qsizetype table = html.indexOf("<tbody>");
        ASSERT_GT(table, 0);
        EXPECT_EQ(html.indexOf(QRegularExpression("<td class=\"m\">[^<]+</td>"), table),
                  html.indexOf(QStringLiteral("<td class=\"m\">%1</td>").arg(c.best), table));
        EXPECT_TRUE(html.contains("viewed at 25 pixels per degree")) << "the note";
        EXPECT_TRUE(html.contains("perceived ΔE (lower is better)")) << "the chart's axis";
    }
}

}  // namespace
