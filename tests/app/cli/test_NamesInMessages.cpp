// A file name goes into the command line's messages as it is: a '%' followed by a digit in it
// is not a placeholder of the message's own figures.

#include <gtest/gtest.h>

#include <QFile>

#include "app/ProgramRun.h"
#include "support/BmpBytes.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

// A 2 x 2 true-colour BMP: any 8-bit DIB of it (its 1 KB colour table) is larger.
QString WriteTinyBmp(const TempDir& dir, const char* name) {
    BmpBytes::Layout layout;
    layout.width = 2;
    layout.height = 2;
    const std::vector<uint8_t> bytes =
        BmpBytes::Build(layout, [](int x, int y) { return uint32_t(x * 0x804020 + y * 0x102030); });
    const QString path = QString::fromStdString(dir.File(name));
    FileBytes::WriteAll(
        path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return path;
}

// --skip-if-larger names the input (single picture) or the input and its output (batch) in a
// message whose later figures were once filled in after the name, so a "%4" or "%3" in the name
// took a figure's place.
TEST(NamesInMessages, SkipIfLargerKeepsPercentSignsInNames) {
    const TempDir dir;
    const QString scratch = QString::fromStdString(dir.path().string());
    const QString single = WriteTinyBmp(dir, "a%4b.bmp");
    const qint64 inputBytes = QFile(single).size();
    const CliRun one = RunCli(
        {"dither", single, "--bmp", QString::fromStdString(dir.File("o.bmp")), "--skip-if-larger"},
        scratch);
    EXPECT_EQ(one.status, 98);
    EXPECT_TRUE(one.err.contains(QStringLiteral("larger than %1 (%2 bytes; --skip-if-larger)")
                                     .arg(single, QString::number(inputBytes))))
        << one.err.toStdString();

    const QString batch = WriteTinyBmp(dir, "c%3.bmp");
    const QString out = QString::fromStdString(dir.File("out"));
    const CliRun many =
        RunCli({"dither", batch, "--out-dir", out, "--format", "bmp", "--skip-if-larger"}, scratch);
    EXPECT_EQ(many.status, 0);
    EXPECT_TRUE(many.err.contains(QStringLiteral("skipped ") + batch + QStringLiteral(": ") + out +
                                  QStringLiteral("/c%3.bmp would be ")))
        << many.err.toStdString();
    EXPECT_TRUE(many.err.contains(QStringLiteral("larger than the input (%1)").arg(inputBytes)))
        << many.err.toStdString();
}

}  // namespace
