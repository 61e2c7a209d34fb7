#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTransform>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// After <cstdio>: jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "app/ErrorText.h"
#include "app/files/PictureFile.h"
#include "app/workspace/DitherWorkspace.h"
#include "gui/PictureFileQt.h"
#include "imaging/AlphaPicture.h"
#include "imaging/Bitmap.h"
#include "imaging/cDIB.h"
#include "support/BmpBytes.h"
#include "support/PillowDecode.h"
#include "support/PythonScript.h"

using BmpBytes::Rgb;

static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class PictureFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { PictureFile::SetLimitFromMachineMemory(); }

    QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("picture")) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    PictureFile::Loaded LoadBytes(const QByteArray& bytes, bool to32bpp = true) {
        return PictureFile::Load(Write(bytes), to32bpp);
    }

    QTemporaryDir dir_;
};

Rgb ColorAt(const Bitmap& bm, int x, int y) {
    const uint8_t* row = bm.row(y);
    if (bm.bpp() == 8) {
        const RgbQuad& q = bm.colorTable()[row[x]];
        return {q.r, q.g, q.b};
    }
    if (bm.bpp() == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
}

int Distance(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The largest channel difference between a decoded bitmap and a Qt image of the same size.
int MaxDifference(const Bitmap& bm, const QImage& img) {
    EXPECT_EQ(bm.width(), img.width());
    EXPECT_EQ(bm.height(), img.height());
    if (bm.width() != img.width() || bm.height() != img.height()) return 255;
    int worst = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            worst = std::max(worst,
                             Distance(ColorAt(bm, x, y),
                                      {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))}));
        }
    return worst;
}

QImage FImage(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = BmpBytes::FColor(x, y, w, h);
            img.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    return img;
}

// The F at 16 pixels a cell, on a background flat within each cell, so that JPEG's smoothing
// stays away from the cell centres.
QImage FCells() {
    QImage img(80, 112, QImage::Format_RGB32);
    for (int y = 0; y < 112; ++y)
        for (int x = 0; x < 80; ++x) {
            const Rgb c = BmpBytes::FColor(x / 16 * 16, y / 16 * 16, 80, 112);
            img.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    return img;
}

QByteArray Jpeg(const QImage& img, int quality = 95) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, "JPEG", quality));
    return bytes;
}

QByteArray ProgressiveJpeg(const QImage& img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(img));
    return bytes;
}

// A flat CMYK JPEG written with libjpeg, which marks it as Adobe's and so as inverted inks: the
// stored values are 255 minus the ink.
QByteArray CmykJpeg(int w, int h, const uint8_t stored[4]) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(w), cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int x = 0; x < w; ++x) std::copy(stored, stored + 4, row.begin() + 4 * x);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

QImage QtDecode(const QByteArray& bytes, bool autoTransform = false) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(autoTransform);
    return reader.read();
}

// An APP1 "Exif" segment holding IFD0 with the one orientation entry, put right after SOI.
QByteArray WithOrientation(const QByteArray& jpeg, int orientation, bool bigEndian) {
    auto u16 = [&](uint16_t v) {
        const char hi = char(v >> 8), lo = char(v);
        return QByteArray().append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    };
    auto u32 = [&](uint32_t v) {
        return bigEndian ? u16(uint16_t(v >> 16)) + u16(uint16_t(v))
                         : u16(uint16_t(v)) + u16(uint16_t(v >> 16));
    };
    QByteArray tiff = bigEndian ? QByteArray("MM") : QByteArray("II");
    tiff += u16(42) + u32(8);                        // IFD0 right after the 8-byte header
    tiff += u16(2);                                  // two entries
    tiff += u16(0x011A) + u16(5) + u32(1) + u32(0);  // x resolution, a decoy before ours
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(uint16_t(orientation)) + u16(0);
    tiff += u32(0);  // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1");
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xFF);
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The upright picture for a stored picture and its orientation tag, made with Qt's transforms.
QImage Upright(const QImage& stored, int orientation) {
    const QImage cw = stored.transformed(QTransform().rotate(90));
    switch (orientation) {
        case 2:
            return stored.mirrored(true, false);
        case 3:
            return stored.mirrored(true, true);
        case 4:
            return stored.mirrored(false, true);
        case 5:
            return cw.mirrored(true, false);
        case 6:
            return cw;
        case 7:
            return cw.mirrored(false, true);
        case 8:
            return stored.transformed(QTransform().rotate(270));
        default:
            return stored;
    }
}

struct GifLayout {
    int screenW = 0, screenH = 0, left = 0, top = 0, w = 0, h = 0;
    bool interlace = false;
    int transparent = -1;
    int background = 0;
    int globalEntries = 256;  // the table is cut to this size after encoding
    std::function<uint8_t(int, int)> index;
};

GifLayout Frame(int screenW, int screenH, int left, int top, int w, int h,
                std::function<uint8_t(int, int)> index) {
    GifLayout s;
    s.screenW = screenW, s.screenH = screenH, s.left = left, s.top = top, s.w = w, s.h = h;
    s.index = std::move(index);
    return s;
}

Rgb GifEntry(int i) {
    return {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5)};
}

int WriteToArray(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}

// A GIF written by giflib with a 256-entry global table, which is then cut to globalEntries
// while the image data keeps its 8-bit codes: the only way to get indices past the table.
QByteArray MakeGif(const GifLayout& s) {
    QByteArray out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteToArray, &err);
    EXPECT_TRUE(gif);
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        const Rgb c = GifEntry(i);
        colors[i] = {c.r, c.g, c.b};
    }
    ColorMapObject* map = GifMakeMapObject(256, colors);
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, s.screenW, s.screenH, 8, s.background, map), GIF_OK);
    if (s.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = s.transparent;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, s.left, s.top, s.w, s.h, s.interlace, nullptr), GIF_OK);
    std::vector<int> order;
    if (s.interlace) {
        for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = first; y < s.h; y += step) order.push_back(y);
    } else {
        for (int y = 0; y < s.h; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(size_t(s.w));
    for (int y : order) {
        for (int x = 0; x < s.w; ++x) line[size_t(x)] = s.index(x, y);
        EXPECT_EQ(EGifPutLine(gif, line.data(), s.w), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
    GifFreeMapObject(map);
    if (s.globalEntries < 256) {
        const int bits = std::countr_zero(unsigned(s.globalEntries));
        out[10] = char((uchar(out[10]) & 0xF8) | (bits - 1));
        out.remove(13 + 3 * s.globalEntries, 3 * (256 - s.globalEntries));
    }
    return out;
}

TEST_F(PictureFileTest, BmpIsRecognisedByContent) {
    BmpBytes::Layout s;
    s.width = 7, s.height = 9;
    const auto file = BmpBytes::Build(s, [](int x, int y) {
        const Rgb c = BmpBytes::FColor(x, y, 7, 9);
        return uint32_t(c.r) << 16 | c.g << 8 | c.b;
    });
    const QByteArray bytes(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    const QString path = Write(bytes, QStringLiteral("looks-like.jpg"));
    for (bool to32 : {false, true}) {
        const PictureFile::Loaded r = PictureFile::Load(path, to32);
        ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
        const Bitmap& bm = *r.value->Handle();
        EXPECT_EQ(bm.bpp(), to32 ? 32 : 24);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(ColorAt(bm, x, y), BmpBytes::FColor(x, y, 7, 9));
    }
}

TEST_F(PictureFileTest, JpegMatchesQtsDecoding) {
    const QImage f = FCells();
    const QByteArray bytes = Jpeg(f);
    const PictureFile::Loaded r = LoadBytes(bytes);
    ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
    const Bitmap& bm = *r.value->Handle();
    EXPECT_EQ(bm.bpp(), 32);
    EXPECT_LE(MaxDifference(bm, QtDecode(bytes)), 2);
    for (int y = 8; y < 112; y += 16)
        for (int x = 8; x < 80; x += 16) {
            const QRgb p = f.pixel(x, y);
            EXPECT_LE(Distance(ColorAt(bm, x, y),
                               {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))}),
                      12)
                << x << "," << y;
        }
    // Stray bytes between two segments, as some cameras write them, are skipped: same picture.
    QByteArray stray = bytes;
    const qsizetype dqt = stray.indexOf(QByteArray("\xFF\xDB", 2));
    ASSERT_GT(dqt, 0);
    stray.insert(dqt, QByteArray("\x12\x34\x56", 3));
    const PictureFile::Loaded s = LoadBytes(stray);
    ASSERT_TRUE(s.value) << ErrorText::Reason(s.status).toStdString();
    EXPECT_EQ(MaxDifference(*s.value->Handle(), QtDecode(bytes)),
              MaxDifference(bm, QtDecode(bytes)));
    // Progressive scans read the same.
    const QByteArray progressive = ProgressiveJpeg(f);
    const PictureFile::Loaded p = LoadBytes(progressive);
    ASSERT_TRUE(p.value) << ErrorText::Reason(p.status).toStdString();
    EXPECT_LE(MaxDifference(*p.value->Handle(), QtDecode(progressive)), 2);
    // CMYK: no cyan, half magenta, full yellow, no black is orange.
    const uint8_t orange[4] = {255, 127, 0, 255};
    const PictureFile::Loaded c = LoadBytes(CmykJpeg(9, 5, orange));
    ASSERT_TRUE(c.value) << ErrorText::Reason(c.status).toStdString();
    EXPECT_LE(Distance(ColorAt(*c.value->Handle(), 4, 2), {255, 127, 0}), 2);
    // A grey JPEG comes out as grey 32-bpp pixels.
    QImage grey(9, 5, QImage::Format_Grayscale8);
    grey.fill(140);
    const PictureFile::Loaded g = LoadBytes(Jpeg(grey));
    ASSERT_TRUE(g.value) << ErrorText::Reason(g.status).toStdString();
    EXPECT_LE(Distance(ColorAt(*g.value->Handle(), 4, 2), {140, 140, 140}), 1);
}

TEST_F(PictureFileTest, JpegOrientationTag) {
    const QImage f = FCells();
    const QByteArray plain = Jpeg(f);
    const QImage stored = QtDecode(plain);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "orientation " << orientation << (bigEndian ? " MM" : " II"));
            const QByteArray tagged = WithOrientation(plain, orientation, bigEndian);
            const QImage expected = Upright(stored, orientation);
            // Qt reads the tag the same way: the segment is well formed.
            ASSERT_EQ(QtDecode(tagged, true), expected);
            const PictureFile::Loaded r = LoadBytes(tagged);
            ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
            EXPECT_EQ(MaxDifference(*r.value->Handle(), expected), 0);
        }
    }
    // Orientation 6 by hand: the F's top-left cell (red) lands top right, its bottom-left cell
    // (red, the stem's foot) top left, and the top bar runs down the right-hand side.
    const PictureFile::Loaded r = LoadBytes(WithOrientation(plain, 6, false));
    ASSERT_TRUE(r.value);
    const Bitmap& bm = *r.value->Handle();
    ASSERT_EQ(bm.width(), 112);
    ASSERT_EQ(bm.height(), 80);
    const Rgb red{230, 30, 20};
    EXPECT_LE(Distance(ColorAt(bm, 104, 8), red), 12);
    EXPECT_LE(Distance(ColorAt(bm, 8, 8), red), 12);
    EXPECT_LE(Distance(ColorAt(bm, 104, 56), red), 12);
    EXPECT_GT(Distance(ColorAt(bm, 8, 56), red), 100);
}

TEST_F(PictureFileTest, GifFirstFrame) {
    const int w = 15, h = 21;
    auto fIndex = [](int x, int y) {
        return BmpBytes::InF(x, y, 15, 21) ? uint8_t(1) : uint8_t(2 + (x + 2 * y) % 30);
    };
    GifLayout plain = Frame(w, h, 0, 0, w, h, fIndex);
    plain.globalEntries = 16;  // indices 16 to 31 have no colour: black
    const QByteArray bytes = MakeGif(plain);
    for (bool to32 : {false, true}) {
        const PictureFile::Loaded r = LoadBytes(bytes, to32);
        ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
        const Bitmap& bm = *r.value->Handle();
        EXPECT_EQ(bm.bpp(), to32 ? 32 : 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = fIndex(x, y);
                ASSERT_EQ(ColorAt(bm, x, y), (i < 16 ? GifEntry(i) : Rgb{0, 0, 0}))
                    << x << "," << y;
            }
    }
    // Interlaced, with a transparent index, a frame offset on a larger screen: the screen's
    // background colour shows around the frame and through it.
    GifLayout framed = Frame(20, 24, 3, 2, w, h, fIndex);
    framed.interlace = true;
    framed.transparent = 5;
    framed.background = 9;
    const QByteArray framedBytes = MakeGif(framed);
    for (bool to32 : {false, true}) {
        const PictureFile::Loaded r = LoadBytes(framedBytes, to32);
        ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
        const Bitmap& bm = *r.value->Handle();
        ASSERT_EQ(bm.width(), 20);
        ASSERT_EQ(bm.height(), 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 3 && x < 3 + w && y >= 2 && y < 2 + h;
                const int i = inside ? fIndex(x - 3, y - 2) : 5;
                ASSERT_EQ(ColorAt(bm, x, y), GifEntry(i == 5 ? 9 : i)) << x << "," << y;
            }
    }
    // Qt agrees with the plain picture's colours inside the table.
    GifLayout full = plain;
    full.globalEntries = 256;
    const QByteArray fullBytes = MakeGif(full);
    const PictureFile::Loaded r = LoadBytes(fullBytes);
    ASSERT_TRUE(r.value);
    EXPECT_EQ(MaxDifference(*r.value->Handle(), QtDecode(fullBytes)), 0);
}

// Read with alpha, a GIF's transparent index and the screen its frame leaves uncovered are clear,
// as Pillow reads them, and every other pixel opaque; laid over its backdrop (no matte asked
// for) it is the very picture read without alpha. A GIF without a transparent index reads the
// same either way.
TEST_F(PictureFileTest, GifTransparentIndexKeptAsAlpha) {
    auto index = [](int x, int y) {
        return BmpBytes::InF(x, y, 15, 21) ? uint8_t(1) : uint8_t(2 + (x + 2 * y) % 30);
    };
    GifLayout framed = Frame(20, 24, 3, 2, 15, 21, index);
    framed.interlace = true;
    framed.transparent = 5;
    framed.background = 9;
    GifLayout opaque = Frame(15, 21, 0, 0, 15, 21, index);
    for (const GifLayout& layout : {framed, opaque}) {
        const bool clearAny = layout.transparent >= 0;
        SCOPED_TRACE(clearAny ? "transparent index" : "none");
        const QString path = Write(MakeGif(layout), QStringLiteral("t.gif"));
        for (bool to32 : {false, true}) {
            const PictureFile::Loaded plain = PictureFile::Load(path, to32);
            const PictureFile::Loaded kept = PictureFile::Load(path, to32, true);
            ASSERT_TRUE(plain.value && kept.value);
            Bitmap& a = *kept.value->Handle();
            const Bitmap& p = *plain.value->Handle();
            ASSERT_EQ(a.hasAlpha(), clearAny);
            ASSERT_EQ(a.bpp(), p.bpp());
            if (clearAny) {
                const PillowDecode::Image theirs = PillowDecode::DecodeRgba(path.toStdString());
                ASSERT_TRUE(theirs.ok()) << theirs.error;
                ASSERT_EQ(theirs.width, a.width());
                ASSERT_EQ(theirs.height, a.height());
                for (int y = 0; y < a.height(); ++y)
                    for (int x = 0; x < a.width(); ++x) {
                        const uint8_t* ours = a.row(y) + 4 * x;
                        const uint8_t* pil = &theirs.rgb[(size_t(y) * size_t(a.width()) + x) * 4];
                        const bool inside = x >= 3 && x < 18 && y >= 2 && y < 23;
                        const bool clear = !inside || index(x - 3, y - 2) == 5;
                        ASSERT_EQ(ours[3], clear ? 0 : 255) << x << "," << y;
                        ASSERT_EQ(pil[3], ours[3]) << x << "," << y;
                        if (!clear) {
                            ASSERT_EQ(ColorAt(a, x, y), (Rgb{pil[0], pil[1], pil[2]}));
                        }
                    }
            }
            if (to32) {
                // The window opens the picture with its alpha; the source its Dither reduces is
                // still today's reading, the screen's colour under the clear pixels.
                struct Canvas : CanvasLink {
                    cDIB dib;
                    cDIB& DIB() override { return dib; }
                    void Resize() override {}
                    void Repaint() override {}
                } canvas;
                ASSERT_NE(canvas.dib.CreateFromStdPicture(kept.value.get(), true), 0);
                DitherWorkspace ws;
                ws.AfterLoadSetup(canvas, true);
                ASSERT_EQ(size_t(ws.Source().Size()), p.sizeBytes());
                EXPECT_EQ(std::memcmp(ws.Source().lpBits(), p.bits(), p.sizeBytes()), 0);
            }
            FlattenBitmap(a);
            ASSERT_EQ(a.sizeBytes(), p.sizeBytes());
            EXPECT_EQ(std::memcmp(a.bits(), p.bits(), p.sizeBytes()), 0);
            EXPECT_EQ(std::memcmp(a.colorTable(), p.colorTable(), 1024), 0);
        }
    }
}

// TIFF and WebP with alpha, made by Pillow, through Qt: read with alpha, each pixel is Pillow's
// straight RGBA (a clear pixel's colour aside: Qt's TIFF reader premultiplies, so the colour of
// a pixel of little alpha comes back only as exactly as its premultiplied value holds it).
// Without alpha they read as before, over black.
TEST_F(PictureFileTest, TiffAndWebpKeepAlphaThroughQt) {
    std::string out;
    ASSERT_TRUE(RunSupportScript("make_rgba_pictures.py", {dir_.path().toStdString()}, &out))
        << out;
    for (const char* name : {"rgba.tiff", "rgba.webp"}) {
        SCOPED_TRACE(name);
        const QString path = dir_.filePath(QString::fromLatin1(name));
        const PillowDecode::Image theirs = PillowDecode::DecodeRgba(path.toStdString());
        ASSERT_TRUE(theirs.ok()) << theirs.error;
        const PictureFile::Loaded kept = PictureFile::Load(path, true, true);
        const PictureFile::Loaded plain = PictureFile::Load(path, true);
        ASSERT_TRUE(kept.value && plain.value) << ErrorText::Reason(kept.status).toStdString();
        const Bitmap& a = *kept.value->Handle();
        const Bitmap& p = *plain.value->Handle();
        ASSERT_TRUE(a.hasAlpha());
        ASSERT_FALSE(p.hasAlpha());
        ASSERT_EQ(a.width(), theirs.width);
        ASSERT_EQ(a.height(), theirs.height);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const uint8_t* ours = a.row(y) + 4 * x;
                const uint8_t* pil = &theirs.rgb[(size_t(y) * size_t(a.width()) + x) * 4];
                const int alpha = pil[3];
                ASSERT_EQ(ours[3], alpha) << x << "," << y;
                for (int c = 0; c < 3; ++c) {
                    const int want = pil[c], got = ours[2 - c];
                    if (alpha == 0) continue;
                    // Within what alpha / 255 of a level can tell apart.
                    EXPECT_LE(std::abs(got - want) * alpha, 255) << x << "," << y << " " << c;
                    // Over black, as the reading without alpha shows it, to a level.
                    EXPECT_NEAR(p.row(y)[4 * x + 2 - c], (want * alpha + 127) / 255, 1)
                        << x << "," << y << " " << c;
                }
            }
    }
}

TEST_F(PictureFileTest, BrokenFilesFailClearly) {
    const QByteArray jpeg = Jpeg(FCells());
    const GifLayout layout =
        Frame(15, 21, 0, 0, 15, 21, [](int x, int y) { return uint8_t((x * 7 + y * 3) % 256); });
    const QByteArray gif = MakeGif(layout);
    ASSERT_EQ(gif.right(2), QByteArray("\0;", 2)) << "block end, then the trailer";

    struct Bad {
        const char* name;
        QByteArray bytes;
        QString error;  // empty: any message
    };
    const QString truncated = QStringLiteral("file is truncated");
    std::vector<Bad> bad = {
        {"empty", QByteArray(), QStringLiteral("file is empty")},
        {"text", QByteArray("hello, this is no picture\n"), QStringLiteral("not a picture file")},
    };
    for (qsizetype cut :
         {qsizetype(3), qsizetype(30), qsizetype(400), jpeg.size() / 2, jpeg.size() - 3})
        bad.push_back({"jpeg cut", jpeg.left(cut), truncated});
    // A marker in the middle of the compressed data.
    QByteArray marked = jpeg;
    marked.insert(jpeg.size() - 200, "\xFF\xD5", 2);
    bad.push_back({"jpeg marker", marked, {}});
    // The frame header claims 60000 x 60000.
    QByteArray giant = jpeg;
    const qsizetype sof = giant.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    giant[sof + 5] = char(0xEA), giant[sof + 6] = char(0x60);
    giant[sof + 7] = char(0xEA), giant[sof + 8] = char(0x60);
    bad.push_back({"jpeg giant", giant, QStringLiteral("picture too large: 60000 \u00d7 60000")});
    // Cut in the header, the colour table, the image descriptor, the compressed pixels, and
    // before the last data byte.
    for (qsizetype cut : {qsizetype(8), qsizetype(13 + 300), qsizetype(13 + 768 + 5),
                          gif.size() - 40, gif.size() - 3})
        bad.push_back({"gif cut", gif.left(cut), truncated});
    QByteArray gifGiant = gif;
    gifGiant[6] = gifGiant[7] = gifGiant[8] = gifGiant[9] = char(0xFF);
    bad.push_back({"gif giant", gifGiant, QStringLiteral("picture too large: 65535 \u00d7 65535")});
    bad.push_back({"gif without picture", gif.left(13 + 768) + ";", {}});

    for (const Bad& b : bad) {
        const PictureFile::Loaded r = LoadBytes(b.bytes);
        EXPECT_FALSE(r.value) << b.name;
        EXPECT_FALSE(ErrorText::Reason(r.status).isEmpty()) << b.name;
        EXPECT_FALSE(ErrorText::Reason(r.status).contains(QLatin1Char('\n'))) << b.name;
        if (!b.error.isEmpty()) {
            EXPECT_EQ(ErrorText::Reason(r.status), b.error) << b.name << " at " << b.bytes.size();
        }
    }
    // Only the first frame is read: a file cut after it still gives that picture.
    EXPECT_TRUE(LoadBytes(gif.left(gif.size() - 1)).value);

    const PictureFile::Loaded missing =
        PictureFile::Load(dir_.filePath(QStringLiteral("no-such-file.bmp")));
    EXPECT_FALSE(missing.value);
    EXPECT_EQ(missing.status.code(), ErrorCode::NotFound);
}

TEST_F(PictureFileTest, LargePhotoLoads) {
    EXPECT_GE(qint64(PictureFile::LimitBytes()), qint64(6000) * 6000 * 4);
    EXPECT_GE(QImageReader::allocationLimit(), 6000 * 6000 * 4 / (1 << 20));
    QImage big(6000, 6000, QImage::Format_RGB32);
    big.fill(qRgb(30, 160, 220));
    const PictureFile::Loaded r = LoadBytes(Jpeg(big, 50));
    ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
    EXPECT_EQ(r.value->Handle()->width(), 6000);
    EXPECT_LE(Distance(ColorAt(*r.value->Handle(), 5999, 5999), {30, 160, 220}), 2);
}

TEST_F(PictureFileTest, OtherFormatsAndImagesThroughQt) {
    QImage png(4, 3, QImage::Format_ARGB32);
    png.fill(qRgba(200, 100, 50, 255));
    png.setPixel(1, 1, qRgba(200, 100, 50, 0));  // transparent: black
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    const PictureFile::Loaded r = LoadBytes(bytes);
    ASSERT_TRUE(r.value) << ErrorText::Reason(r.status).toStdString();
    EXPECT_EQ(ColorAt(*r.value->Handle(), 0, 0), (Rgb{200, 100, 50}));
    EXPECT_EQ(ColorAt(*r.value->Handle(), 1, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(LoadBytes(bytes.left(bytes.size() / 2)).value, nullptr);

    // Whatever the image's format, the picture is a 32-bpp bitmap of the same colours.
    const QImage f = FImage(7, 9);
    for (QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_Indexed8}) {
        const std::unique_ptr<StdPicture> p =
            PictureFile::FromImage(f.convertToFormat(format, Qt::ThresholdDither));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Handle()->bpp(), 32);
        EXPECT_EQ(MaxDifference(*p->Handle(), f.convertToFormat(format, Qt::ThresholdDither)), 0);
    }
    EXPECT_FALSE(PictureFile::FromImage(QImage()));
}

TEST_F(PictureFileTest, SurfaceImportRefusesWhatIsNotABitmap) {
    BmpBytes::Layout s;
    s.width = 5, s.height = 3;
    const auto file = BmpBytes::Build(s, [](int x, int y) { return uint32_t(x * 50 + y); });
    const PictureFile::Loaded r = PictureFile::Load(
        Write(QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()))));
    ASSERT_TRUE(r.value);
    cDIB dib;
    ASSERT_EQ(dib.CreateFromStdPicture(r.value.get(), true), 24);
    ASSERT_EQ(dib.bpp(), 32);
    EXPECT_EQ(ColorAt(*dib.hDIB(), 4, 2), ColorAt(*r.value->Handle(), 4, 2));
    const std::vector<uint8_t> before(dib.lpBits(), dib.lpBits() + dib.Size());

    const StdPicture icon(PictureKind::Icon);
    EXPECT_EQ(dib.CreateFromStdPicture(&icon, true), 0);
    EXPECT_EQ(dib.CreateFromStdPicture(nullptr, true), 0);
    EXPECT_EQ(dib.Width(), 5);
    EXPECT_EQ(dib.Height(), 3);
    EXPECT_EQ(dib.bpp(), 32);
    EXPECT_EQ(std::vector<uint8_t>(dib.lpBits(), dib.lpBits() + dib.Size()), before);
}

}  // namespace

namespace {

// A 64 x 64 grey progressive JPEG written with the given scan script.
QByteArray ProgressiveJpeg(const std::vector<jpeg_scan_info>& scans) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = 64;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    if (scans.empty()) {
        jpeg_simple_progression(&c);
    } else {
        c.scan_info = scans.data();
        c.num_scans = int(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(64);
    while (c.next_scanline < 64) {
        for (int x = 0; x < 64; ++x) row[size_t(x)] = JSAMPLE((x * 4 + c.next_scanline * 3) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

TEST_F(PictureFileTest, ProgressiveJpegWithTooManyScansIsRefused) {
    // The DC scan, then every AC coefficient alone at half precision and again to refine it:
    // 127 scans, more than any encoder writes.
    std::vector<jpeg_scan_info> many;
    many.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int al : {1, 0})
        for (int k = 1; k < 64; ++k) many.push_back({1, {0, 0, 0, 0}, k, k, 1 - al, al});
    ASSERT_EQ(many.size(), 127u);
    const PictureFile::Loaded refused = LoadBytes(ProgressiveJpeg(many));
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(ErrorText::Reason(refused.status), "JPEG file has more than 100 scans");
    // The usual progression of a few scans loads.
    const PictureFile::Loaded usual = LoadBytes(ProgressiveJpeg(std::vector<jpeg_scan_info>{}));
    ASSERT_TRUE(usual.value) << ErrorText::Reason(usual.status).toStdString();
}

// Something that tells no size (a device, a pipe) is read only up to the same cap as a file, and
// the message says the cap: /dev/zero would otherwise grow until the allocation aborts.
TEST_F(PictureFileTest, EndlessInputStopsAtTheFileCap) {
    const size_t limit = Bitmap::MemoryLimit();
    Bitmap::SetMemoryLimit(size_t(1) << 20);  // a cap of 1 + 16 MB, cheap to reach
    const PictureFile::Loaded zero = PictureFile::Load(QStringLiteral("/dev/zero"), true);
    const PictureFile::Loaded many = PictureFile::Load(Write(QByteArray(18 << 20, 'x')), true);
    Bitmap::SetMemoryLimit(limit);
    for (const PictureFile::Loaded* loaded : {&zero, &many}) {
        EXPECT_FALSE(loaded->value);
        EXPECT_EQ(loaded->status.code(), ErrorCode::TooLarge);
        EXPECT_EQ(ErrorText::Reason(loaded->status), QStringLiteral("file larger than 17 MB"));
    }
}

}  // namespace
