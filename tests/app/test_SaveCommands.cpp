/*
 * Runs SaveCommands against a temporary folder. One test saves a small known result over a longer
 * file and compares the bytes on disk with the in-memory encoding and with what Qt decodes from
 * them. The other makes both the DIB and the GIF save fail, and checks that the outcome carries an
 * error only and that the folder is unchanged.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/HostServices.h"
#include "app/SaveCommands.h"
#include "imaging/FileOutput.h"

namespace {

// A file that cannot be opened reads as empty, so a comparison only means something against
// contents that are not empty.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Must return void for the ASSERT macros; a failed one leaves this helper only, and the calling
// test goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A 3 x 2 result (rows of 4 bytes, one fill byte) using entries 0..2 of a red/green/blue table.
void FillResult(DitherWorkspace& ws) {
    cDIB& r = ws.Result();
    ASSERT_TRUE(r.Create(3, 2, 8));
    // Entries are stored blue, green, red, fill, so the first four bytes are red.
    const uint8_t table[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    r.SetPalette(table);
    const uint8_t rows[2][3] = {{0, 1, 2}, {2, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) r.lpBits()[y * r.BytesPerScanline() + x] = rows[y][x];
    // The workspace keeps its palette apart from the result's own table, so the same three colours
    // are set a second time.
    cPal8bpp& p = ws.Palette();
    p.Initialize(3);
    p.rgbR(0, 255);
    p.rgbG(1, 255);
    p.rgbB(2, 255);
}

TEST(SaveCommands, SaveDIBWritesTheResultAndReportsTheLengthOnDisk) {
    QTemporaryDir dir;
    DitherWorkspace ws;
    FillResult(ws);
    const QString path = dir.filePath("out.bmp");
    WriteAll(path, QByteArray(5000, 'x'));  // a longer file is replaced, not overwritten in place

    const SaveCommands::Outcome out = SaveCommands::SaveDIB(ws, path);
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    // 14 + 40 header bytes, 256 table entries, 2 rows of 4 bytes.
    EXPECT_EQ(out.length, 1086);
    EXPECT_EQ(out.sizeText, "Last saved DIB size: " + HostServices::FormatBytes(1086));
    MemorySink expected;
    ASSERT_TRUE(ws.Result().EncodeDIB(expected));
    const QByteArray bytes = ReadAll(path);
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(expected.bytes.data()),
                                qsizetype(expected.bytes.size())));

    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(back.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(back.pixel(2, 0), qRgb(0, 0, 255));
    // The second row starts with index 2, so blue here shows that the rows did not change places.
    EXPECT_EQ(back.pixel(0, 1), qRgb(0, 0, 255));
}

TEST(SaveCommands, FailedSavesNameTheFileAndTouchNothing) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("keep.bmp");
    const QByteArray old("old contents");
    WriteAll(existing, old);
    DitherWorkspace filled;
    FillResult(filled);
    DitherWorkspace empty;  // never dithered: nothing to write

    struct Case {
        const char* what;
        DitherWorkspace* ws;
        QString path;
        // Number of bytes after which writing is made to fail; -1 forces no failure. 30 falls
        // inside the 54 header bytes of the BMP.
        long long failAfter;
    };
    const Case cases[] = {
        {"missing folder", &filled, dir.filePath("no/such/folder/out.bmp"), -1},
        {"directory as target", &filled, dir.path(), -1},
        {"disk full midway", &filled, existing, 30},
        {"empty result", &empty, existing, -1},
    };
    for (const Case& c : cases) {
        AtomicFile::FailAfterBytesForTesting(c.failAfter);
        const SaveCommands::Outcome dib = SaveCommands::SaveDIB(*c.ws, c.path);
        const SaveCommands::Outcome gif = SaveCommands::SaveGIF(*c.ws, c.path, {});
        // The limit is static state that outlasts the saves, so it is lifted before anything else
        // can write a file.
        AtomicFile::FailAfterBytesForTesting(-1);
        for (const SaveCommands::Outcome& out : {dib, gif}) {
            EXPECT_FALSE(out.ok) << c.what;
            EXPECT_FALSE(out.length) << c.what;
            EXPECT_TRUE(out.sizeText.isEmpty()) << c.what;
            EXPECT_TRUE(out.error.startsWith("cannot write " + c.path + ": ")) << c.what;
            EXPECT_FALSE(out.error.contains('\n')) << c.what;
        }
        EXPECT_EQ(ReadAll(existing), old) << c.what;
        // Listing the folder also catches a partial or temporary file left behind by a failed
        // save.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.bmp"}) << c.what;
    }
}

}  // namespace
