#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>

#include "app/ErrorText.h"
#include "app/HostServices.h"
#include "app/workspace/SaveCommands.h"
#include "io/FileOutput.h"
#include "support/FileBytes.h"
#include "support/PillowDecode.h"

namespace {

using FileBytes::ReadAll;
using FileBytes::WriteAll;

// A 3 x 2 result (rows of 4 bytes, one fill byte) using entries 0..2 of a red/green/blue table.
void FillResult(DitherWorkspace& ws) {
    cDIB& r = ws.Result();
    ASSERT_TRUE(r.Create(3, 2, 8));
    const uint8_t table[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    r.SetPalette(table);
    const uint8_t rows[2][3] = {{0, 1, 2}, {2, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) r.lpBits()[y * r.BytesPerScanline() + x] = rows[y][x];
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
    ASSERT_TRUE(out.ok()) << out.status.message();
    // 14 + 40 header bytes, 256 table entries, 2 rows of 4 bytes.
    EXPECT_EQ(out.value.length, 1086);
    EXPECT_EQ(out.value.sizeText, "Last saved DIB size: " + HostServices::FormatBytes(1086));
    MemorySink expected;
    ASSERT_TRUE(ws.Result().EncodeDIB(expected).ok());
    const QByteArray bytes = ReadAll(path);
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(expected.bytes.data()),
                                qsizetype(expected.bytes.size())));

    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(back.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(back.pixel(2, 0), qRgb(0, 0, 255));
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
        const SaveCommands::Outcome png = SaveCommands::SavePNG(*c.ws, c.path, {});
        AtomicFile::FailAfterBytesForTesting(-1);
        for (const SaveCommands::Outcome& out : {dib, gif, png}) {
            EXPECT_FALSE(out.ok()) << c.what;
            EXPECT_EQ(out.value.length, 0) << c.what;
            EXPECT_TRUE(out.value.sizeText.isEmpty()) << c.what;
            EXPECT_FALSE(out.status.message().empty()) << c.what;
            const QString line = ErrorText::CannotWrite(c.path, out.status);
            EXPECT_TRUE(line.startsWith("cannot write " + c.path + ": ")) << c.what;
            EXPECT_FALSE(line.contains('\n')) << c.what;
        }
        EXPECT_EQ(ReadAll(existing), old) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.bmp"}) << c.what;
    }
}

// The Optimal palette of a one-colour picture has one entry; the GIF still gets written, with a
// black second entry whatever the table held there before.
TEST(SaveCommands, OneEntryPaletteIsWidenedForTheGif) {
    QTemporaryDir dir;
    for (const bool optimize : {false, true}) {
        DitherWorkspace ws;
        ASSERT_TRUE(ws.Result().Create(3, 2, 8));  // every pixel index 0
        cPal8bpp& p = ws.Palette();
        p.Initialize(1);
        p.rgbR(0, 200), p.rgbG(0, 30), p.rgbB(0, 90);
        p.rgbR(1, 255), p.rgbG(1, 255), p.rgbB(1, 255);  // stale, not in use
        const QString path = dir.filePath(optimize ? "opt.gif" : "plain.gif");
        const SaveCommands::Outcome out =
            SaveCommands::SaveGIF(ws, path, {optimize, -1, false, {}});
        ASSERT_TRUE(out.ok()) << out.status.message();
        EXPECT_EQ(p.Entries(), 2);
        const QByteArray bytes = ReadAll(path);
        EXPECT_EQ(out.value.length, bytes.size());
        EXPECT_EQ(out.value.sizeText,
                  "Last saved GIF size: " + HostServices::FormatBytes(bytes.size()));
        // Screen descriptor: a 2-entry global table (size code 0), then that table.
        ASSERT_GE(bytes.size(), 19);
        EXPECT_EQ(uint8_t(bytes[10]), 0xF0);
        EXPECT_EQ(bytes.mid(13, 6), QByteArray("\xC8\x1E\x5A\x00\x00\x00", 6));
        QImage back;
        ASSERT_TRUE(back.loadFromData(bytes, "GIF"));
        ASSERT_EQ(back.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(back.pixel(x, y), qRgb(200, 30, 90));
    }
}

// Compaction changes the workspace's own result and palette, so a DIB saved afterwards holds the
// compacted indices and colours, as the window's does.
TEST(SaveCommands, CompactionBeforeTheGifCarriesIntoTheNextDib) {
    QTemporaryDir dir;
    DitherWorkspace ws;
    FillResult(ws);
    cDIB& r = ws.Result();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)  // only entries 0 and 2 in use
            if (r.lpBits()[y * r.BytesPerScanline() + x] == 1)
                r.lpBits()[y * r.BytesPerScanline() + x] = 2;
    ASSERT_TRUE(SaveCommands::SaveGIF(ws, dir.filePath("o.gif"), {true, -1, false, {}}).ok());
    EXPECT_EQ(ws.Palette().Entries(), 2);
    ASSERT_TRUE(SaveCommands::SaveDIB(ws, dir.filePath("o.bmp")).ok());
    const QByteArray dib = ReadAll(dir.filePath("o.bmp"));
    // Table entries 0 and 1 now red and blue; rows 0 1 0 and 1 1 0 after renumbering.
    EXPECT_EQ(dib.mid(54, 8), QByteArray("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8));
    EXPECT_EQ(dib.mid(1078, 8), QByteArray("\x00\x01\x01\x00\x01\x01\x00\x00", 8));
    for (const char* name : {"o.gif", "o.bmp"}) {
        const QImage back(dir.filePath(name));
        ASSERT_EQ(back.size(), QSize(3, 2)) << name;
        EXPECT_EQ(back.pixel(0, 0), qRgb(255, 0, 0)) << name;
        EXPECT_EQ(back.pixel(1, 0), qRgb(0, 0, 255)) << name;
        EXPECT_EQ(back.pixel(0, 1), qRgb(0, 0, 255)) << name;
    }
}

}  // namespace

namespace {

// A 4 x 1 result over red, white, green, blue where no pixel uses white (entry 1).
void FillWithUnusedEntry(DitherWorkspace& ws) {
    cDIB& r = ws.Result();
    ASSERT_TRUE(r.Create(4, 1, 8));
    const uint8_t row[4] = {0, 2, 3, 2};
    std::memcpy(r.lpBits(), row, 4);
    cPal8bpp& p = ws.Palette();
    p.Initialize(4);
    const uint8_t rgb[4][3] = {{255, 0, 0}, {255, 255, 255}, {0, 255, 0}, {0, 0, 255}};
    for (uint8_t i = 0; i < 4; ++i) {
        p.rgbR(i, rgb[i][0]);
        p.rgbG(i, rgb[i][1]);
        p.rgbB(i, rgb[i][2]);
    }
}

TEST(SaveCommands, TransparentIndexFollowsItsColourThroughCompaction) {
    // Compaction keeps red, green, blue as 0, 1, 2: a global table of 2 bits (the fourth entry
    // black), flags 0x80 | resolution 7 << 4 | size 1.
    const QByteArray table("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00", 12);
    struct Case {
        int16_t transparent;
        QByteArray header;  // everything before the image descriptor
    };
    const Case cases[] = {
        // Green (old 2) is new 1.
        {2, QByteArray("GIF89a\x04\x00\x01\x00\xF1\x00\x00", 13) + table +
                QByteArray("\x21\xF9\x04\x01\x00\x00\x01\x00", 8)},
        // White was dropped: nothing is transparent, and the file needs no 89a feature.
        {1, QByteArray("GIF87a\x04\x00\x01\x00\xF1\x00\x00", 13) + table},
        // Without compaction the index is written as given.
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        DitherWorkspace ws;
        FillWithUnusedEntry(ws);
        SaveCommands::GifOptions options;
        options.optimizePalette = true;
        options.transparentIndex = c.transparent;
        const QString path = dir.filePath("t.gif");
        ASSERT_TRUE(SaveCommands::SaveGIF(ws, path, options).ok());
        const QByteArray gif = ReadAll(path);
        EXPECT_EQ(gif.left(c.header.size()).toHex(), c.header.toHex()) << c.transparent;
        EXPECT_EQ(gif.at(c.header.size()), '\x2C') << c.transparent;  // the image follows
        const QImage back = QImage::fromData(gif);
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.pixel(1, 0), c.transparent == 2 ? 0x0000FF00u : 0xFF00FF00u);
        EXPECT_EQ(back.pixel(2, 0), 0xFF0000FFu);
    }
    // Not compacted: the index is the palette's own.
    QTemporaryDir dir;
    DitherWorkspace ws;
    FillWithUnusedEntry(ws);
    SaveCommands::GifOptions options;
    options.transparentIndex = 1;
    ASSERT_TRUE(SaveCommands::SaveGIF(ws, dir.filePath("u.gif"), options).ok());
    EXPECT_TRUE(
        ReadAll(dir.filePath("u.gif")).contains(QByteArray("\x21\xF9\x04\x01\x00\x00\x01", 7)));
}

}  // namespace

namespace {

// The body of the first chunk of that type in a PNG file; empty when there is none.
QByteArray PngChunk(const QByteArray& png, const char* type) {
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(uint8_t(png[at])) << 24 |
                                uint32_t(uint8_t(png[at + 1])) << 16 |
                                uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
        if (png.mid(at + 4, 4) == type) return png.mid(at + 8, qsizetype(length));
        at += 12 + qsizetype(length);
    }
    return {};
}

// The PNG holds the entries in use, in their order, the transparent one moved to the front; the
// "optimize palette" compaction before it changes none of its bytes.
TEST(SaveCommands, SavePNGWritesTheEntriesInUseAndMarksTheTransparentOne) {
    QTemporaryDir dir;
    struct Case {
        int16_t transparent;
        QByteArray plte, trns;  // the chunks' bodies
    };
    const Case cases[] = {
        {-1, QByteArray("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9), {}},
        // Green (entry 2) goes first, with a one-byte tRNS.
        {2, QByteArray("\x00\xFF\x00\xFF\x00\x00\x00\x00\xFF", 9), QByteArray("\x00", 1)},
        // White is not used: nothing is transparent.
        {1, QByteArray("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transparent);
        DitherWorkspace ws;
        FillWithUnusedEntry(ws);
        const QString path = dir.filePath("t.png");
        WriteAll(path, QByteArray(5000, 'x'));
        const SaveCommands::Outcome out = SaveCommands::SavePNG(ws, path, {c.transparent, 0});
        ASSERT_TRUE(out.ok()) << out.status.message();
        const QByteArray png = ReadAll(path);
        EXPECT_EQ(out.value.length, png.size());
        EXPECT_EQ(out.value.sizeText,
                  "Last saved PNG size: " + HostServices::FormatBytes(png.size()));
        // 4 x 1, 2 bits per index, colour type 3 (palette).
        EXPECT_EQ(PngChunk(png, "IHDR").left(10).toHex(), "00000004000000010203");
        EXPECT_EQ(PngChunk(png, "PLTE").toHex(), c.plte.toHex());
        EXPECT_EQ(PngChunk(png, "tRNS").toHex(), c.trns.toHex());

        // Read back by two decoders: Pillow for the colours, Qt for the transparency.
        const PillowDecode::Image pil = PillowDecode::Decode(path.toStdString());
        ASSERT_TRUE(pil.ok()) << pil.error;
        ASSERT_EQ(pil.width, 4);
        EXPECT_EQ(pil.mode, "P");
        const uint32_t expected[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x00FF00};
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pil.At(x, 0), expected[x]) << x;
        const QImage back(path);
        ASSERT_EQ(back.size(), QSize(4, 1));
        EXPECT_EQ(qAlpha(back.pixel(1, 0)), c.transparent == 2 ? 0 : 255);
        EXPECT_EQ(qAlpha(back.pixel(0, 0)), 255);

        // The GIF's compaction first, its transparent index handed on: the same PNG.
        SaveCommands::GifOptions gif;
        gif.optimizePalette = true;
        gif.transparentIndex = c.transparent;
        const SaveCommands::Outcome compacted =
            SaveCommands::SaveGIF(ws, dir.filePath("t.gif"), gif);
        ASSERT_TRUE(compacted.ok());
        ASSERT_EQ(ws.Palette().Entries(), 3);
        const SaveCommands::Outcome again = SaveCommands::SavePNG(
            ws, dir.filePath("again.png"), {compacted.value.transparentIndex, 1});
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(ReadAll(dir.filePath("again.png")), png);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              (QStringList{"again.png", "t.gif", "t.png"}));
}

}  // namespace
